// Claiming an identity of the table in Kolm_Layout.h: in one round trip with
// the server's compare and swap (or with a token and a wait on a server
// without it), taking over an identity whose holder has gone silent for a
// lease, and, when every identity is held by a live copy, waiting for the
// first that frees.
#ifndef KOLM_IDENTITIES_H
#define KOLM_IDENTITIES_H

#include "Kolm_Requests.h"

using KolmLayout::IDENTITIES;
using KolmLayout::IDENTITY_COUNT;
using KolmLayout::IdentityRow;

enum ClaimStep
{
    CLAIM_LOOK,    // reading every identity's words (after a probing swap)
    CLAIM_SWAP,    // a swap of a free slot under way
    CLAIM_TAKE,    // a swap of a silent identity's token under way
    CLAIM_WRITTEN, // by token: written, waiting for rivals
    CLAIM_CHECK    // by token: reading it back
};

enum ClaimResult
{
    CLAIM_PENDING, // under way, or waiting for an identity to free
    CLAIM_WON,     // wonRow, wonToken and wonBeat say what was taken
    CLAIM_NONE     // nothing to take now: the claim waits from here on
};

struct Claim
{
    ClaimStep step = CLAIM_LOOK;
    int preferred = 0;
    uint32_t heldToken = 0; // the token of the preferred identity held before, 0 for none
    uint32_t heldBeat = 0;
    bool looking = false;  // the words are being read
    double nextLookMs = 0; // while watching or waiting, the next reading
    bool probing = false;  // a swap sent as a probe of the server
    bool probed = false;   // the probe went out in this claim
    RemoteMemoryRequest probe;
    uint32_t probeOld = 0;
    bool wide = false; // the looks read users 3 to 8 too
    SpanSet words;
    uint32_t wordsData[IDENTITY_COUNT][3];
    int row = -1; // the identity being swapped or written
    uint32_t expected = 0;
    uint32_t newToken = 0;
    RemoteMemoryRequest swap;
    uint32_t swapOld = 0;
    double waitUntilMs = 0;
    RemoteMemoryRequest check;
    uint32_t checkData = 0;
    bool watching = false;
    double watchStartMs = 0;
    uint32_t watchToken[IDENTITY_COUNT];
    uint32_t watchBeat[IDENTITY_COUNT];
    double watchSinceMs[IDENTITY_COUNT];
    bool watchAlive[IDENTITY_COUNT]; // its words moved while watched
    int tries = 0;
    bool waiting = false; // refused once: looking on until an identity frees
    int wonRow = -1;
    uint32_t wonToken = 0;
    uint32_t wonBeat = 0; // the heartbeat as it was found
};

// Starts a claim on the open connection, the preferred row first. serverSwaps:
// whether the server knows the swap (-1 not yet known, 0, 1).
void BeginClaim(Claim& c, int preferred, uint32_t heldToken, uint32_t heldBeat, int serverSwaps);
// One step, never waiting; serverSwaps is settled by the first look's probe.
ClaimResult AdvanceClaim(Claim& c, double now, int& serverSwaps);
// The probing swap went out and no answer to it has come: a server that
// closes the connection now does not know the record.
bool ClaimProbeUnanswered(const Claim& c);

#endif
