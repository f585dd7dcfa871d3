#include "Kolm_Identities.h"

#include <cstring>

using KolmLayout::LEASE_MS;
using KolmLayout::WORDS_LENGTH;

// Watching identities held by others lasts a lease and this much more.
static const double WATCH_MARGIN_MS = 500;
static const double WATCH_LOOK_MS = 100;
// A copy refused for want of an identity looks this often for one that frees.
static const double WAIT_LOOK_MS = 500;
// Rivals that start together each lose at most once per identity.
static const int CLAIM_TRIES = KOLM_MAX_USERS + 2;
// A claim by token waits at least this long, or this many round trips, for rivals.
static const double TOKEN_CLAIM_WAIT_MS = 1000;
static const double TOKEN_CLAIM_ROUND_TRIPS = 4;

static int ServerSwaps = -1;  // as the claim under way knows it
static int ServerOwners = -1; // the same for ownership

// On a server with owners, whoever owns an identity's words holds it.
static bool Owning()
{
    return ServerOwners == 1 && ServerSwaps == 1;
}

static bool SlotIsFree(const IdentityRow& r, uint32_t slot)
{
    return r.strangerBlocks ? slot == 0 : (int)slot != r.identity;
}

// Owns the words of row (cleared when our connection closes); into c.ownData.
static void OwnWords(RemoteMemoryRequest* request, uint32_t* data, int row, bool probe)
{
    *request = RemoteMemoryRequest();
    request->destination = data;
    RequestOwnOnRemoteMemoryIP(request, IDENTITIES[row].slot, WORDS_LENGTH,
                               MEMORY_OWN_CLEAR_ON_CLOSE, probe);
}

// Gives back the words this claim owns, if any.
static void DisownWords(Claim& c)
{
    if (c.ownedRow < 0)
        return;
    DisownRemoteMemoryIP(IDENTITIES[c.ownedRow].slot, WORDS_LENGTH);
    c.ownedRow = -1;
}

static ClaimResult Won(Claim& c, int row, bool writeToken, uint32_t token, uint32_t beatSeen)
{
    c.wonRow = row;
    c.wonToken = token;
    c.wonBeat = beatSeen;
    if (writeToken)
        WriteOnRemoteMemoryIP(&token, IDENTITIES[row].token, sizeof token);
    return CLAIM_WON;
}

// Nothing to take: said once, then the claim looks on now and then.
static ClaimResult Refused(Claim& c, double now)
{
    DisownWords(c);
    // Owners may have left by the next look: each is asked again.
    memset(c.ownRefused, 0, sizeof c.ownRefused);
    bool first = !c.waiting;
    c.waiting = true;
    c.tries = 0;
    c.step = CLAIM_LOOK;
    c.looking = false;
    // Where owners decide, a held identity frees with a push of its zeroed
    // words; only one heartbeating without owning them needs asking again
    // after a while. A free slot whose words were still owned (a copy that
    // leaves zeroes its slot, then gives its words back) is asked again soon.
    bool freeSeen = false;
    for (int i = 0; i < IDENTITY_COUNT; i++)
        freeSeen = freeSeen || SlotIsFree(IDENTITIES[i], c.wordsData[i][0]);
    c.nextLookMs = now + (Owning() && !freeSeen ? LEASE_MS : WAIT_LOOK_MS);
    return first ? CLAIM_NONE : CLAIM_PENDING;
}

// Reads every identity's words, after a swap of the preferred one while it is
// unknown whether the server has the swap, or while it has it and this is the
// claim's first look: one round trip, then, settles most claims.
static void StartLook(Claim& c)
{
    c.step = CLAIM_LOOK;
    c.looking = true;
    c.probing = false;
    c.words.count = 0;
    if (c.byPushes)
    {
        // Nothing to read: the pushes have brought every identity's words.
        c.pushedNew = false;
        return;
    }
    // The preferred words are owned before its slot is swapped. Whether the
    // server has owners is asked so once, with a read behind that shows a
    // server that passed over it; one that closes on it has changed nothing.
    if (ServerOwners != 0 && ServerSwaps != 0 && !c.ownProbed && c.ownedRow < 0)
    {
        bool probe = ServerOwners != 1;
        c.ownProbed = c.ownProbing = true;
        c.ownCheck = RemoteMemoryRequest();
        OwnWords(&c.ownProbe, c.ownData, c.preferred, probe);
        if (probe)
            Track(&c.ownCheck, &c.ownCheckData, IDENTITIES[c.preferred].slot,
                  sizeof c.ownCheckData);
    }
    if (ServerSwaps != 0 && c.tries == 0 && !c.watching && !c.probed)
    {
        c.probed = true;
        const IdentityRow& r = IDENTITIES[c.preferred];
        c.probing = true;
        c.row = c.preferred;
        c.expected = 0;
        c.newToken = NewToken(0);
        Swap(&c.probe, &c.probeOld, r.slot, 0, (uint32_t)r.identity, true);
    }
    // ONE and TWO are read first and alone; users 3 to 8 only once both are
    // held, or when the identity to claim again is one of theirs.
    c.wide = c.wide || !IDENTITIES[c.preferred].original;
    c.words.count = 0;
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (IDENTITIES[i].original || c.wide)
            Need(c.words, IDENTITIES[i].slot, WORDS_LENGTH, !IDENTITIES[i].original);
    SendSpans(c.words);
}

void BeginClaim(Claim& c, int preferred, uint32_t heldToken, uint32_t heldBeat, int serverSwaps,
                int serverOwners)
{
    c = Claim();
    c.preferred = preferred;
    c.heldToken = heldToken;
    c.heldBeat = heldBeat;
    ServerSwaps = serverSwaps;
    ServerOwners = serverSwaps == 0 ? 0 : serverOwners;
    StartLook(c);
}

void TakePushedWords(Claim& c, int row, const uint32_t* words)
{
    memcpy(c.pushedWords[row], words, sizeof c.pushedWords[row]);
    c.pushedNew = true;
    c.pushedFree = c.pushedFree || SlotIsFree(IDENTITIES[row], words[0]);
}

bool ClaimProbeUnanswered(const Claim& c)
{
    return c.probing && c.probe.state != REMOTE_REQUEST_ANSWERED;
}

bool ClaimOwnProbeUnanswered(const Claim& c)
{
    return c.ownProbing && c.ownProbe.state != REMOTE_REQUEST_ANSWERED &&
           c.ownProbe.state != REMOTE_REQUEST_REFUSED;
}

// The words of every identity as the last look read them; those not read are zero.
static void TakeLook(Claim& c)
{
    if (c.byPushes)
    {
        memcpy(c.wordsData, c.pushedWords, sizeof c.wordsData);
        return;
    }
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (!TakeSpan(c.words, IDENTITIES[i].slot, WORDS_LENGTH, c.wordsData[i]))
            memset(c.wordsData[i], 0, sizeof c.wordsData[i]);
}

// Takes identity row: by swap, or by token where the server has no swap.
static void ClaimRow(Claim& c, int row, double now)
{
    const IdentityRow& r = IDENTITIES[row];
    c.row = row;
    c.expected = c.wordsData[row][0];
    c.newToken = NewToken(c.wordsData[row][1]);
    if (ServerSwaps == 1)
    {
        c.step = CLAIM_SWAP;
        Swap(&c.swap, &c.swapOld, r.slot, c.expected, (uint32_t)r.identity, false);
        return;
    }
    int identity = r.identity;
    WriteOnRemoteMemoryIP(&identity, r.slot, sizeof identity);
    WriteOnRemoteMemoryIP(&c.newToken, r.token, sizeof c.newToken);
    // No wait for the server is longer than its time-out, this one included.
    double wait = TOKEN_CLAIM_ROUND_TRIPS * RemoteMemoryRoundTrip();
    if (wait < TOKEN_CLAIM_WAIT_MS)
        wait = TOKEN_CLAIM_WAIT_MS;
    if (wait > RemoteMemoryTimeout() * 1000)
        wait = RemoteMemoryTimeout() * 1000;
    c.waitUntilMs = now + wait;
    c.step = CLAIM_WRITTEN;
}

// Takes the identity of a holder that has gone silent: its token is swapped
// for ours, so that of two rivals only one succeeds.
static void TakeOver(Claim& c, int row, double now)
{
    const IdentityRow& r = IDENTITIES[row];
    if (ServerSwaps != 1)
    {
        ClaimRow(c, row, now);
        return;
    }
    c.row = row;
    c.expected = c.wordsData[row][1];
    c.newToken = NewToken(c.expected);
    c.step = CLAIM_TAKE;
    Swap(&c.swap, &c.swapOld, r.token, c.expected, c.newToken, false);
}

// The swap of the slot of row, whose words this claim owns: from whatever it
// holds, since no one else can store there now.
static void SwapOwned(Claim& c, int row)
{
    const IdentityRow& r = IDENTITIES[row];
    c.row = row;
    c.expected = c.wordsData[row][0];
    c.newToken = NewToken(c.wordsData[row][1]);
    c.swapOld = ~c.expected;
    c.step = CLAIM_SWAP;
    Swap(&c.swap, &c.swapOld, r.slot, c.expected, (uint32_t)r.identity, false);
}

// The words of row still show the identity we held before: the connection we
// lost owns them until the server closes it (and clears them). It is waited
// for within the time-out; a server that keeps a silent connection open
// longer leaves the identity to it, and the claim takes another.
static bool StillOursElsewhere(Claim& c, int row, double now)
{
    const uint32_t* words = c.wordsData[row];
    if (row != c.preferred || c.heldToken == 0 || (int)words[0] != IDENTITIES[row].identity ||
        words[1] != c.heldToken)
        return false;
    if (c.staleSinceMs == 0)
        c.staleSinceMs = now;
    return now - c.staleSinceMs < RemoteMemoryTimeout() * 1000;
}

// Nothing else is taken meanwhile: the identity is looked at again shortly.
static ClaimResult AwaitOurOldConnection(Claim& c, double now)
{
    c.step = CLAIM_LOOK;
    c.looking = false;
    c.nextLookMs = now + WAIT_LOOK_MS;
    return CLAIM_PENDING;
}

// On a server with owners: the next identity whose words no one else owns,
// in the order of the claim, is owned and then taken.
static ClaimResult ChooseOwned(Claim& c, double now)
{
    for (int k = 0; k < IDENTITY_COUNT; k++)
    {
        int i = k == 0 ? c.preferred : (k <= c.preferred ? k - 1 : k);
        if (c.ownRefused[i] || (!IDENTITIES[i].original && !c.wide))
            continue;
        if (c.ownedRow == i)
        {
            SwapOwned(c, i);
            return CLAIM_PENDING;
        }
        DisownWords(c);
        c.row = i;
        c.step = CLAIM_OWN;
        OwnWords(&c.own, c.ownData, i, false);
        return CLAIM_PENDING;
    }
    if (!c.wide)
    {
        c.wide = true;
        StartLook(c);
        return CLAIM_PENDING;
    }
    return Refused(c, now);
}

// The words have come: take what is free, else watch the holders' heartbeats.
static ClaimResult Decide(Claim& c, double now, int& serverSwaps, int& serverOwners)
{
    c.looking = false;
    if (c.ownProbing)
    {
        c.ownProbing = false;
        int state = c.ownProbe.state;
        ServerOwners = serverOwners = state == REMOTE_REQUEST_SKIPPED ? 0 : 1;
        if (state == REMOTE_REQUEST_ANSWERED)
            c.ownedRow = c.preferred;
        else if (state == REMOTE_REQUEST_REFUSED)
            c.ownRefused[c.preferred] = true;
    }
    if (c.probing)
    {
        c.probing = false;
        ServerSwaps = serverSwaps = c.probe.state == REMOTE_REQUEST_SKIPPED ? 0 : 1;
        // A swap refused went into words another connection owns.
        bool took = c.probe.state == REMOTE_REQUEST_ANSWERED && c.probeOld == 0;
        if (ServerSwaps == 1 && took && (!Owning() || c.ownedRow == c.preferred))
            return Won(c, c.preferred, true, c.newToken, c.wordsData[c.preferred][2]);
    }
    // Still ours: the connection was lost, not the identity.
    const uint32_t* former = c.wordsData[c.preferred];
    if (c.heldToken != 0 && (int)former[0] == IDENTITIES[c.preferred].identity &&
        former[1] == c.heldToken && (!Owning() || c.ownedRow == c.preferred))
        return Won(c, c.preferred, false, c.heldToken, c.heldBeat);
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        const IdentityRow& r = IDENTITIES[i];
        uint32_t slot = c.wordsData[i][0];
        if (r.strangerBlocks && slot != 0 && (int)slot != r.identity)
            return Refused(c, now);
    }
    if (Owning())
    {
        if (c.ownedRow != c.preferred && StillOursElsewhere(c, c.preferred, now))
        {
            // Asked again at the next look.
            c.ownRefused[c.preferred] = false;
            c.ownProbed = false;
            return AwaitOurOldConnection(c, now);
        }
        return ChooseOwned(c, now);
    }
    // The identity held before comes first, then ONE, TWO, 3 ... 8.
    int order[IDENTITY_COUNT];
    order[0] = c.preferred;
    for (int i = 0, n = 1; i < IDENTITY_COUNT; i++)
        if (i != c.preferred)
            order[n++] = i;
    // A free former identity, or a free ONE or TWO, is taken at once, as in a
    // session of two.
    for (int k = 0; k < IDENTITY_COUNT; k++)
    {
        int i = order[k];
        bool read = IDENTITIES[i].original || c.wide;
        if (read && (k == 0 || IDENTITIES[i].original) &&
            SlotIsFree(IDENTITIES[i], c.wordsData[i][0]))
        {
            ClaimRow(c, i, now);
            return CLAIM_PENDING;
        }
    }
    if (!c.wide)
    {
        c.wide = true;
        StartLook(c);
        return CLAIM_PENDING;
    }
    // The holders' heartbeats are watched: one that stays still for a lease is
    // free; a free identity further on is taken once every holder before it
    // has shown itself alive, so that a crashed holder's identity goes to the
    // next copy rather than a higher one.
    if (!c.watching)
    {
        c.watching = true;
        c.watchStartMs = now;
        for (int i = 0; i < IDENTITY_COUNT; i++)
        {
            c.watchToken[i] = c.wordsData[i][1];
            c.watchBeat[i] = c.wordsData[i][2];
            c.watchSinceMs[i] = now;
            c.watchAlive[i] = false;
        }
    }
    for (int k = 0; k < IDENTITY_COUNT; k++)
    {
        int i = order[k];
        if (c.wordsData[i][1] != c.watchToken[i] || c.wordsData[i][2] != c.watchBeat[i])
        {
            c.watchToken[i] = c.wordsData[i][1];
            c.watchBeat[i] = c.wordsData[i][2];
            c.watchSinceMs[i] = now;
            c.watchAlive[i] = true;
        }
        else if (!SlotIsFree(IDENTITIES[i], c.wordsData[i][0]) &&
                 now - c.watchSinceMs[i] >= LEASE_MS)
        {
            TakeOver(c, i, now);
            return CLAIM_PENDING;
        }
    }
    bool silentBefore = false;
    for (int k = 0; k < IDENTITY_COUNT; k++)
    {
        int i = order[k];
        if (SlotIsFree(IDENTITIES[i], c.wordsData[i][0]))
        {
            if (!silentBefore)
            {
                ClaimRow(c, i, now);
                return CLAIM_PENDING;
            }
            break;
        }
        silentBefore = silentBefore || !c.watchAlive[i];
    }
    // Every identity is held by a live copy, or watched for long enough.
    if (c.waiting || !silentBefore || now - c.watchStartMs >= LEASE_MS + WATCH_MARGIN_MS)
        return Refused(c, now);
    c.nextLookMs = now + WATCH_LOOK_MS;
    return CLAIM_PENDING;
}

static ClaimResult TryAgain(Claim& c, double now)
{
    if (++c.tries > CLAIM_TRIES)
        return Refused(c, now);
    StartLook(c);
    return CLAIM_PENDING;
}

ClaimResult AdvanceClaim(Claim& c, double now, int& serverSwaps, int& serverOwners)
{
    ServerSwaps = serverSwaps;
    ServerOwners = serverSwaps == 0 ? 0 : serverOwners;
    switch (c.step)
    {
    case CLAIM_LOOK:
        if (!c.looking)
        {
            // Waiting by pushes, a push is looked at at once; where owners
            // decide, only one that shows a free slot (every heartbeat is one).
            bool pushed = c.byPushes && c.pushedNew && (!Owning() || c.pushedFree);
            if (now >= c.nextLookMs || pushed)
            {
                c.pushedFree = false;
                StartLook(c);
            }
            if (!c.looking)
                return CLAIM_PENDING;
        }
        if (c.probing && !Finished(c.probe))
            return CLAIM_PENDING;
        if (c.ownProbing &&
            (!Finished(c.ownProbe) || (c.ownCheck.destination != nullptr && !Finished(c.ownCheck))))
            return CLAIM_PENDING;
        if (!SpansDone(c.words))
            return CLAIM_PENDING;
        TakeLook(c);
        return Decide(c, now, serverSwaps, serverOwners);
    case CLAIM_OWN:
        if (!Finished(c.own))
            return CLAIM_PENDING;
        if (c.own.state != REMOTE_REQUEST_ANSWERED && StillOursElsewhere(c, c.row, now))
            return AwaitOurOldConnection(c, now);
        if (c.own.state == REMOTE_REQUEST_ANSWERED)
        {
            const IdentityRow& r = IDENTITIES[c.row];
            c.ownedRow = c.row;
            memcpy(c.wordsData[c.row], c.ownData, sizeof c.ownData);
            uint32_t slot = c.ownData[0];
            if (r.strangerBlocks && slot != 0 && (int)slot != r.identity)
                return Refused(c, now);
            SwapOwned(c, c.row);
            return CLAIM_PENDING;
        }
        c.ownRefused[c.row] = true;
        return ChooseOwned(c, now);
    case CLAIM_SWAP:
        if (!Finished(c.swap))
            return CLAIM_PENDING;
        if (c.swap.state == REMOTE_REQUEST_ANSWERED && c.swapOld == c.expected)
            return Won(c, c.row, true, c.newToken, c.wordsData[c.row][2]);
        return TryAgain(c, now);
    case CLAIM_TAKE:
        if (!Finished(c.swap))
            return CLAIM_PENDING;
        if (c.swapOld == c.expected)
            return Won(c, c.row, false, c.newToken, c.wordsData[c.row][2]);
        return TryAgain(c, now);
    case CLAIM_WRITTEN:
        if (now < c.waitUntilMs)
            return CLAIM_PENDING;
        c.step = CLAIM_CHECK;
        Track(&c.check, &c.checkData, IDENTITIES[c.row].token, sizeof c.checkData);
        return CLAIM_PENDING;
    case CLAIM_CHECK:
        if (!Finished(c.check))
            return CLAIM_PENDING;
        // The last token written wins: exactly one claimant finds its own.
        if (c.checkData == c.newToken)
            return Won(c, c.row, false, c.newToken, c.wordsData[c.row][2]);
        return TryAgain(c, now);
    }
    return CLAIM_PENDING;
}
