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
    CLAIM_CHECK,   // by token: reading it back
    CLAIM_OWN      // on a server with owners: owning an identity's words, to swap its slot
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
    // While waiting on a server with watches, the words come as pushes: the
    // looks take them from here instead of reading them.
    bool byPushes = false;
    bool pushedNew = false;
    bool pushedFree = false; // a push showed a free slot
    uint32_t pushedWords[IDENTITY_COUNT][3];
    // On a server with owners an identity is taken by owning its words first:
    // whoever owns them holds it, and words nobody owns are free to take.
    bool ownProbed = false;  // the ownership of the preferred words went out in this claim
    bool ownProbing = false; // ... as a probe, its answer still to be taken
    RemoteMemoryRequest ownProbe;
    RemoteMemoryRequest ownCheck; // the read behind the probe, which shows one passed over
    uint32_t ownCheckData = 0;
    RemoteMemoryRequest own;
    uint32_t ownData[3];
    int ownedRow = -1;       // the identity whose words this claim owns
    double staleSinceMs = 0; // since when our lost connection is seen to own the preferred words
    bool ownRefused[IDENTITY_COUNT] = {}; // another connection owns its words
    int wonRow = -1;
    uint32_t wonToken = 0;
    uint32_t wonBeat = 0; // the heartbeat as it was found
};

// Starts a claim on the open connection, the preferred row first. serverSwaps
// and serverOwners: whether the server knows the swap and ownership (-1 not
// yet known, 0, 1).
void BeginClaim(Claim& c, int preferred, uint32_t heldToken, uint32_t heldBeat, int serverSwaps,
                int serverOwners);
// One step, never waiting; serverSwaps and serverOwners are settled by the
// first look's probes.
ClaimResult AdvanceClaim(Claim& c, double now, int& serverSwaps, int& serverOwners);
// The words of row as a push brought them, for a claim that waits by pushes.
void TakePushedWords(Claim& c, int row, const uint32_t* words);
// The probing swap went out and no answer to it has come: a server that
// closes the connection now does not know the record.
bool ClaimProbeUnanswered(const Claim& c);
// The same for the probing ownership.
bool ClaimOwnProbeUnanswered(const Claim& c);

#endif
