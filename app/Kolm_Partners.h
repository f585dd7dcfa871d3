// The other users as this copy knows them: their words (slot, token,
// heartbeat), whether each is present (its heartbeat moves within a lease),
// and the poses of its present session, which feed Kolm_Smoothing. They come
// from pushes of watched ranges where the server has watches, else from reads
// sent in a window of batches, one a frame. The own words come back the same
// way, which tells when another program has taken the own slot.
#ifndef KOLM_PARTNERS_H
#define KOLM_PARTNERS_H

#include "Kolm_Hands.h"
#include "Kolm_Identities.h"
#include "Kolm_Smoothing.h"

// What this copy knows of another identity: its words as last seen, whether
// its holder is alive, and the poses of its present session.
struct RemoteUser
{
    bool observed = false; // its words have been seen on this connection
    uint32_t slot = 0, token = 0, heartbeat = 0;
    double tokenSeenMs = -1; // when its present token was first seen
    double lastMoveMs = -1;  // when its heartbeat was last seen to move in this session
    // Its pose as the pushes last brought it, and when.
    double pose[4] = {0, 0, 0, 0};
    double poseMs = -1;
    bool poseNew = false; // brought by this frame's pushes
    PartnerPath path;     // the poses of its present session
};

// The own identity, as the session holds it.
struct OwnIdentity
{
    int row = -1;
    uint32_t token = 0;
    double confirmedMs = 0; // when the server was last seen to hold our claim
    bool lost = false;      // the slot or the token is another's now
};

// One frame's reads: the words of ONE and TWO (and, now and then, of users 3 to
// 8), the poses of those present, and now and then the own words.
struct ReadBatch
{
    SpanSet reads;
    RemoteMemoryRequest own;
    uint32_t ownData[3];
    bool askedWords[IDENTITY_COUNT];
    bool askedPose[IDENTITY_COUNT];
    bool askedOwn;
    bool askedHands[KolmLayout::HAND_RECORDS];
};

// Batches of reads in flight at once.
constexpr int MAX_BATCHES = 96;
// Ranges watched at once: the words of every identity, the others' poses and the hands.
constexpr int MAX_WATCHED = 16;

struct WatchedRange
{
    unsigned short address;
    int length;
    RemoteMemoryRequest request;
    unsigned char data[MEMORY_MESSAGE_DATA];
    bool taken; // its first contents (the reply) were taken
};

enum WatchPhase
{
    WATCHES_OFF,     // not asked on this connection
    WATCHES_PROBING, // the first watch is out as a probe
    WATCHES_ON,      // every range is watched: no reads
    WATCHES_NEVER    // polling on this connection
};

struct Partners
{
    RemoteUser remote[IDENTITY_COUNT];
    ReadBatch batches[MAX_BATCHES];
    int firstBatch = 0;
    int batchCount = 0;
    double lastRosterMs = 0;   // the words of users 3 to 8 were last read
    double lastOwnCheckMs = 0; // the own words were last read
    WatchPhase watchPhase = WATCHES_OFF;
    WatchedRange watched[MAX_WATCHED];
    int watchedCount = 0;
    RemoteMemoryRequest ownCheck;
    uint32_t ownCheckData[3];
    bool ownChecking = false;
    HandsSeen hands;
};

// The words (slot, token, heartbeat) of row in the bytes of a range read or
// pushed from address: false when the range does not hold them whole.
bool WordsInRange(const IdentityRow& row, unsigned short address, int length,
                  const unsigned char* data, uint32_t* words);

// Everything known of the others starts afresh on every connection and claim.
void ResetPartners(Partners& p, double now);

enum PartnersEvent
{
    PARTNERS_STEADY,
    PARTNERS_NO_WATCHES // the server passed over the watch: polling from here on
};

// The session's work on the others in one frame of an identity held, never
// waiting: takes what has come (replies, pushes), asks for what is needed
// (the watches once, or a batch of reads a frame), and checks the own words.
// serverWatches: -1 not yet known, 0 none (polling), 1.
PartnersEvent StepPartners(Partners& p, OwnIdentity& own, int& serverWatches, double now);

// Whether the user of row is present with a pose to draw, and that pose at nowMs.
int RowOnLine(const Partners& p, int row, double now);
void PoseOfRow(Partners& p, int row, double now, double* position, double& heading);

#endif
