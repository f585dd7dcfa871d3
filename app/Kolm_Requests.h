// The session's requests to the Memory Server, followed through the client's
// pipelined calls, and reads of neighbouring bytes gathered into shared
// records.
#ifndef KOLM_REQUESTS_H
#define KOLM_REQUESTS_H

#include "Kolm_Layout.h"
#include "MemoryClient.h"

#include <stdint.h>

// Answered, passed over as a probe, or refused: nothing more will come for it.
bool Finished(const RemoteMemoryRequest& r);
// A read of length bytes at address into destination.
void Track(RemoteMemoryRequest* r, void* destination, unsigned short address, int length);
// A compare and swap of the word at address; *old receives the word as it was.
void Swap(RemoteMemoryRequest* r, uint32_t* old, unsigned short address, uint32_t expected,
          uint32_t desired, bool probe);
// A random non-zero word of this copy's own, unlike other.
uint32_t NewToken(uint32_t other);

// Reads of neighbouring bytes share a record where they fit in its 64 bytes
// (the words of ONE and TWO, those of users 3 to 8, the poses of users 3 to 8).
struct ReadSpan
{
    RemoteMemoryRequest request;
    unsigned short address;
    int length;
    bool shared; // may take further reads that fit
    unsigned char data[MEMORY_MESSAGE_DATA];
};

// Words and poses of every identity, one read each, and the own one.
constexpr int MAX_SPANS = 3 * KOLM_MAX_USERS;

struct SpanSet
{
    ReadSpan spans[MAX_SPANS];
    int count = 0;
};

// Adds a read of length bytes at address: into the newest span when that one
// may share and the union still fits one record, else as a span of its own.
void Need(SpanSet& set, unsigned short address, int length, bool shared);
// Sends every span of the set.
void SendSpans(SpanSet& set);
bool SpansDone(const SpanSet& set);
// The span that holds address; null when none does.
const ReadSpan* SpanOf(const SpanSet& set, unsigned short address);
// Copies what the spans read of [address, address + length); false when none held it.
bool TakeSpan(const SpanSet& set, unsigned short address, int length, void* out);

#endif
