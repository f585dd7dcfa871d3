// The world's objects as every copy shares them: who carries each (its owner
// word, taken by a swap), where each lies (its world matrix, written by its
// carrier only), and the header that says whose world the session is. The
// words come by watches where the server has them (the header, the owner
// table, and the pose of each object another copy carries), else by reads.
// A copy that finds the region empty on a server it holds an identity on
// (a fresh or restarted server) writes back what it last saw.
#ifndef KOLM_SHAREDOBJECTS_H
#define KOLM_SHAREDOBJECTS_H

#include "MemoryClient.h"
#include "Orla_CGeometricObject.h"

#include <stdint.h>

// The objects to share, top-level nodes under root, in the order every copy
// of this world builds them; names name them in console lines (the first
// object of the default world is "the post"). digest: 32 bytes, all zeros for
// the default world. Carried objects hang on carrier (the pointer).
void SetupSharedObjects(Orla_CGeometricObject* root, Orla_CGeometricObject* carrier,
                        Orla_CGeometricObject* const* objects, const char* const* names, int count,
                        const unsigned char* digest, bool defaultWorld);
// The world's digest and object count, before the session starts (its
// objects follow in SetupSharedObjects, in the same count).
void DeclareSharedWorld(const unsigned char* digest, int count, bool defaultWorld);
// One frame's work after the session's step, never waiting: takes replies,
// asks for what is needed, writes the carried objects' poses and draws the
// others' where they are.
void StepSharedObjects();
// Every push the session takes; those of the world's region are taken here.
void SharedObjectsTakePush(const RemoteMemoryPush& push);
// Whether this copy may write its pose: the session's world is known to be
// this one (or cannot be shared). False while it is being read, and for good
// once another world was found.
bool SharedWorldAgreed();
// Before each claim of an identity, so that a copy of another world writes
// nothing: reads the session's header (first: the claim is about to begin on
// a new connection). 0 while the read is out, 1 to claim, -1 for another
// world's session (said once; this copy runs alone).
int SharedWorldBeforeClaim(bool first);
// The server closed the connection while that read was out: a server of an
// earlier kind whose block ends before the region (remembered: the next
// connection claims without reading it). False when no read was out.
bool SharedWorldClosedOnRead();
// "p": picks object (an index) up, or tells who carries it; -1: nothing.
void PickUpSharedObject(int object);
// "l": drops what this copy carries where it is.
void DropSharedObjects();
// The leave path: drops what this copy carries (the writes are queued ahead
// of the identity's release).
void LeaveSharedObjects();
// Whether this copy carries object (for picking: its own carried objects are skipped).
bool CarriesSharedObject(int object);
// Records per frame are counted by the benchmark: the objects' count.
int SharedObjectCount();

#endif
