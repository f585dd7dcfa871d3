// The collaboration protocol over the Memory Server's shared memory. Only this
// module knows the layout: one row per identity (its slot, the claimant's
// token, the heartbeat that keeps the lease, the pose). The session connects,
// claims an identity in one round trip with the server's compare and swap (or
// with a token and a wait on a server without it), keeps it alive with its
// heartbeat, and reconnects with back-off when the link is lost. Reads of the
// partner go out in a window of batches, one a frame, so that updates follow
// the partner's own rate at any round trip, and the partner is drawn between
// the two poses that bracket a moment a little behind the newest.
#include "Kolm_CommFuncs.h"
#include "Kolm_Smoothing.h"
#include "MemoryClient.h"
#include "Utilities.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>

// One identity's words in the shared memory: byte offsets of its slot, the
// claimant's token and its heartbeat (three consecutive words), and its pose.
// ONE and TWO keep the words and poses they always had; users 3 to 8 live in a
// region of their own from 2048 up: their words side by side, then their poses
// of 32 bytes each (x, y, z, heading), two to a read record.
struct IdentityRow
{
    int identity;
    int number; // 1 to 8, as users and console lines count
    unsigned short slot, token, heartbeat, position, heading;
    const char* name;
    const char* claimedLine;
    const char* consoleTitle;
    // What another value in the slot means: for ONE, that the shared memory
    // belongs to some other program (no identity is taken); for the others,
    // nothing (the slot is free).
    bool strangerBlocks;
    // ONE and TWO: read as they always were, their words in every frame.
    bool original;
};

#define FURTHER_ROW(n, id)                                                                         \
    {                                                                                              \
        id, n, 2048 + 12 * (n - 3), 2052 + 12 * (n - 3), 2056 + 12 * (n - 3), 2176 + 32 * (n - 3), \
            2200 + 32 * (n - 3), #n, "Sou o cliente " #n "!\n", "Client " #n " !!", false, false   \
    }

static const IdentityRow IDENTITIES[] = {
    {CLIENT_ONE, 1, 44, 48, 52, 800, 960, "ONE", "Sou o cliente UM!\n", "Client ONE !!", true,
     true},
    {CLIENT_TWO, 2, 88, 92, 96, 1600, 1760, "TWO", "Sou o cliente DOIS!\n", "Client TWO !!", false,
     true},
    FURTHER_ROW(3, CLIENT_THREE),
    FURTHER_ROW(4, CLIENT_FOUR),
    FURTHER_ROW(5, CLIENT_FIVE),
    FURTHER_ROW(6, CLIENT_SIX),
    FURTHER_ROW(7, CLIENT_SEVEN),
    FURTHER_ROW(8, CLIENT_EIGHT),
};
#undef FURTHER_ROW
static const int IDENTITY_COUNT = (int)(sizeof IDENTITIES / sizeof IDENTITIES[0]);
static_assert(IDENTITY_COUNT == KOLM_MAX_USERS, "one row per user");
static const int WORDS_LENGTH = 12; // slot, token, heartbeat

static const char* const DEFAULT_HOST = "127.0.0.1";
static const unsigned short DEFAULT_PORT = 1001;

// An identity whose heartbeat has not moved for this long is free.
static const double LEASE_MS = 3000;
static const double HEARTBEAT_MS = 100;
// The own identity is read back this often; without a recent confirmation
// (after a pause, say) nothing is written until one comes.
static const double OWN_CHECK_MS = 250;
static const double OWN_CONFIRMED_MS = 2500;
// The words of users 3 to 8 are read this often, to see who comes and goes.
static const double ROSTER_MS = 250;
// Watching identities held by others lasts a lease and this much more.
static const double WATCH_MARGIN_MS = 500;
static const double WATCH_LOOK_MS = 100;
// Rivals that start together each lose at most once per identity.
static const int CLAIM_TRIES = KOLM_MAX_USERS + 2;
// A claim by token waits at least this long, or this many round trips, for rivals.
static const double TOKEN_CLAIM_WAIT_MS = 1000;
static const double TOKEN_CLAIM_ROUND_TRIPS = 4;
// Reconnection back-off.
static const double FIRST_RETRY_MS = 1000;
static const double LAST_RETRY_MS = 10000;
// Batches of reads in flight at once.
static const int MAX_BATCHES = 96;

// What this copy knows of another identity: its words as last read, whether
// its holder is alive, and the poses of its present session.
struct RemoteUser
{
    bool observed = false; // its words have been read on this connection
    uint32_t slot = 0, token = 0, heartbeat = 0;
    double lastMoveMs = -1; // when its heartbeat was last seen to move in this session
    PartnerPath path;       // the poses of its present session
};

// Reads of neighbouring bytes share a record where they fit in its 64 bytes
// (the words of ONE and TWO for users 3 to 8, the poses of users 3 to 8).
struct ReadSpan
{
    RemoteMemoryRequest request;
    unsigned short address;
    int length;
    bool shared; // may take further reads that fit
    unsigned char data[MEMORY_MESSAGE_DATA];
};

// Words and poses of every identity, one read each, and the own one.
static const int MAX_SPANS = 3 * KOLM_MAX_USERS;

struct SpanSet
{
    ReadSpan spans[MAX_SPANS];
    int count = 0;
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
};

enum ClaimStep
{
    CLAIM_LOOK,    // reading every identity's words (after a probing swap)
    CLAIM_SWAP,    // a swap of a free slot under way
    CLAIM_TAKE,    // a swap of a silent identity's token under way
    CLAIM_WRITTEN, // by token: written, waiting for rivals
    CLAIM_CHECK    // by token: reading it back
};

struct Claim
{
    ClaimStep step = CLAIM_LOOK;
    int preferred = 0;
    bool looking = false;  // the words are being read
    double nextLookMs = 0; // while watching, the next reading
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
};

enum Phase
{
    PHASE_ALONE,      // never connected: no traffic
    PHASE_WAITING,    // lost: the next attempt at retryAtMs
    PHASE_CONNECTING, // an attempt under way
    PHASE_CLAIMING,
    PHASE_IN_SESSION,
    PHASE_NO_IDENTITY // connected, nothing to take: no traffic
};

struct Session
{
    std::string host = DEFAULT_HOST;
    unsigned short port = DEFAULT_PORT;
    Phase phase = PHASE_ALONE;
    int announced = 0;  // the identity as last reported (-1, 0, 11, 22)
    int row = -1;       // the identity held, a row of IDENTITIES
    int formerRow = 0;  // the one to claim first
    uint32_t token = 0; // ours, in the word after the slot
    uint32_t beat = 0;  // our heartbeat
    double lastBeatMs = -HEARTBEAT_MS;
    double confirmedMs = 0; // when a read that showed the identity ours went out
    double lastOwnCheckMs = 0;
    double lastRosterMs = 0; // the words of users 3 to 8 were last read
    int serverSwaps = -1;    // whether this server knows the swap: -1 not yet known, 0, 1
    double retryAtMs = 0;
    double backoffMs = FIRST_RETRY_MS;
    bool lossSaid = false; // the loss was said, and no claim has stood since
    double frameMs = 0;
    Claim claim;
    ReadBatch batches[MAX_BATCHES];
    int firstBatch = 0;
    int batchCount = 0;
    RemoteUser remote[IDENTITY_COUNT];
};

static Session TheSession;

// KOLM_SERVER is "host" or "host:port"; 0 when it is neither.
static int ParseServerSetting(const char* setting, std::string* host, unsigned short* port)
{
    std::string text(setting);
    size_t colon = text.find(':');
    *host = text.substr(0, colon);
    *port = DEFAULT_PORT;
    if (host->empty())
        return 0;
    if (colon == std::string::npos)
        return 1;
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    long value = strtol(digits.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return 0;
    *port = (unsigned short)value;
    return 1;
}

// KOLM_TIMEOUT is a number of seconds above 0 and at most a day; 0 when it is not.
static double ParseTimeoutSetting(const char* setting)
{
    char* end = nullptr;
    double seconds = strtod(setting, &end);
    if (end == setting || *end != '\0' || !(seconds > 0) || seconds > 86400)
        return 0;
    return seconds;
}

// A random non-zero word of this copy's own, unlike `other`.
static uint32_t NewToken(uint32_t other)
{
    uint32_t token = 0;
    while (token == 0 || token == other)
        if (getrandom(&token, sizeof token, 0) != (ssize_t)sizeof token)
            token = (uint32_t)((long)MonotonicMilliseconds() ^ ((long)getpid() << 16));
    return token;
}

static bool Finished(const RemoteMemoryRequest& r)
{
    return r.state == REMOTE_REQUEST_ANSWERED || r.state == REMOTE_REQUEST_SKIPPED;
}

static void Track(RemoteMemoryRequest* r, void* destination, unsigned short address, int length)
{
    r->destination = destination;
    RequestTrackedFromRemoteMemoryIP(r, address, length);
}

// Adds a read of length bytes at address: into the newest span when that one
// may share and the union still fits one record, else as a span of its own.
static void Need(SpanSet& set, unsigned short address, int length, bool shared)
{
    if (set.count > 0)
    {
        ReadSpan& last = set.spans[set.count - 1];
        int end = address + length > last.address + last.length ? address + length
                                                                : last.address + last.length;
        if (shared && last.shared && address >= last.address &&
            end - last.address <= MEMORY_MESSAGE_DATA)
        {
            last.length = end - last.address;
            return;
        }
    }
    if (set.count == MAX_SPANS)
        return;
    ReadSpan& span = set.spans[set.count++];
    span.address = address;
    span.length = length;
    span.shared = shared;
}

static void SendSpans(SpanSet& set)
{
    for (int i = 0; i < set.count; i++)
        Track(&set.spans[i].request, set.spans[i].data, set.spans[i].address, set.spans[i].length);
}

static bool SpansDone(const SpanSet& set)
{
    for (int i = 0; i < set.count; i++)
        if (!Finished(set.spans[i].request))
            return false;
    return true;
}

static const ReadSpan* SpanOf(const SpanSet& set, unsigned short address)
{
    for (int i = 0; i < set.count; i++)
        if (address >= set.spans[i].address && address < set.spans[i].address + set.spans[i].length)
            return &set.spans[i];
    return nullptr;
}

// Copies what the spans read of [address, address + length); false when none held it.
static bool TakeSpan(const SpanSet& set, unsigned short address, int length, void* out)
{
    for (int i = 0; i < set.count; i++)
    {
        const ReadSpan& span = set.spans[i];
        if (address >= span.address && address + length <= span.address + span.length)
        {
            memcpy(out, span.data + (address - span.address), (size_t)length);
            return true;
        }
    }
    return false;
}

static void Swap(RemoteMemoryRequest* r, uint32_t* old, unsigned short address, uint32_t expected,
                 uint32_t desired, bool probe)
{
    r->destination = old;
    RequestSwapOnRemoteMemoryIP(r, address, expected, desired, probe);
}

static const char* ServerLabel()
{
    static std::string label;
    label = TheSession.host + ":" + std::to_string(TheSession.port);
    return label.c_str();
}

// The other identities' state starts afresh on every connection and claim.
static void ForgetTheOthers()
{
    for (RemoteUser& u : TheSession.remote)
        u = RemoteUser();
    TheSession.firstBatch = 0;
    TheSession.batchCount = 0;
}

// --- Identities ---

// Takes another identity's words as one batch found them. Its holder counts as
// present while its heartbeat moves; a new token is a new session, whose
// poses count only once its heartbeat has moved after the token was seen (a
// holder writes its pose before its heartbeat, so the pose read after that
// move is its own, never the one its predecessor left).
static void ObserveWords(RemoteUser& u, const IdentityRow& row, const uint32_t* words, double now)
{
    bool holds = (int)words[0] == row.identity && words[1] != 0;
    if (!holds || !u.observed || words[1] != u.token)
    {
        u.observed = true;
        u.slot = words[0];
        u.token = words[1];
        u.heartbeat = words[2];
        u.lastMoveMs = -1;
        ClearPartnerPath(u.path);
        return;
    }
    if (words[2] != u.heartbeat)
    {
        u.heartbeat = words[2];
        u.lastMoveMs = now;
    }
    if (u.lastMoveMs < 0 || now - u.lastMoveMs >= LEASE_MS)
        ClearPartnerPath(u.path);
}

static bool Present(const RemoteUser& u, const IdentityRow& row, double now)
{
    return (int)u.slot == row.identity && u.token != 0 && u.lastMoveMs >= 0 &&
           now - u.lastMoveMs < LEASE_MS;
}

static void Announce(int identity)
{
    TheSession.announced = identity;
}

static void StartLook();

static void Won(int row, bool writeToken, uint32_t beatSeen, double now)
{
    Session& s = TheSession;
    const IdentityRow& r = IDENTITIES[row];
    s.row = row;
    s.formerRow = row;
    if (writeToken)
        WriteOnRemoteMemoryIP(&s.token, r.token, sizeof s.token);
    s.beat = beatSeen + 1;
    s.lastBeatMs = -HEARTBEAT_MS;
    s.confirmedMs = now;
    s.lastOwnCheckMs = now;
    s.backoffMs = FIRST_RETRY_MS;
    s.phase = PHASE_IN_SESSION;
    ForgetTheOthers();
    if (s.lossSaid)
        printf("Reconnected to the Memory Server %s.\n", ServerLabel());
    s.lossSaid = false;
    printf("%s", r.claimedLine);
    setWindowTitles(r.consoleTitle);
    Announce(r.identity);
}

static void NoIdentity()
{
    Session& s = TheSession;
    if (s.lossSaid)
        printf("Reconnected to the Memory Server %s.\n", ServerLabel());
    s.lossSaid = false;
    s.row = -1;
    s.phase = PHASE_NO_IDENTITY;
    printf("Identificação não definida !!\n");
    setWindowTitles("Identificação não definida !!");
    Announce(0);
}

static void StartClaim()
{
    Session& s = TheSession;
    s.phase = PHASE_CLAIMING;
    s.row = -1;
    s.claim = Claim();
    s.claim.preferred = s.formerRow;
    ForgetTheOthers();
    StartLook();
}

// Reads every identity's words, after a swap of the preferred one while it is
// unknown whether the server has the swap, or while it has it and this is the
// claim's first look: one round trip, then, settles most claims.
static void StartLook()
{
    Session& s = TheSession;
    Claim& c = s.claim;
    c.step = CLAIM_LOOK;
    c.looking = true;
    c.probing = false;
    if (s.serverSwaps != 0 && c.tries == 0 && !c.watching && !c.probed)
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

// The words of every identity as the last look read them; those not read are zero.
static void TakeLook(Claim& c)
{
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (!TakeSpan(c.words, IDENTITIES[i].slot, WORDS_LENGTH, c.wordsData[i]))
            memset(c.wordsData[i], 0, sizeof c.wordsData[i]);
}

static bool SlotIsFree(const IdentityRow& r, uint32_t slot)
{
    return r.strangerBlocks ? slot == 0 : (int)slot != r.identity;
}

// Takes identity row: by swap, or by token where the server has no swap.
static void ClaimRow(int row, double now)
{
    Session& s = TheSession;
    Claim& c = s.claim;
    const IdentityRow& r = IDENTITIES[row];
    c.row = row;
    c.expected = c.wordsData[row][0];
    c.newToken = NewToken(c.wordsData[row][1]);
    if (s.serverSwaps == 1)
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
static void TakeOver(int row, double now)
{
    Session& s = TheSession;
    Claim& c = s.claim;
    const IdentityRow& r = IDENTITIES[row];
    if (s.serverSwaps != 1)
    {
        ClaimRow(row, now);
        return;
    }
    c.row = row;
    c.expected = c.wordsData[row][1];
    c.newToken = NewToken(c.expected);
    c.step = CLAIM_TAKE;
    Swap(&c.swap, &c.swapOld, r.token, c.expected, c.newToken, false);
}

// The words have come: take what is free, else watch the holders' heartbeats.
static void Decide(double now)
{
    Session& s = TheSession;
    Claim& c = s.claim;
    c.looking = false;
    if (c.probing)
    {
        c.probing = false;
        s.serverSwaps = c.probe.state == REMOTE_REQUEST_SKIPPED ? 0 : 1;
        if (s.serverSwaps == 1 && c.probeOld == 0)
        {
            s.token = c.newToken;
            Won(c.preferred, true, c.wordsData[c.preferred][2], now);
            return;
        }
    }
    // Still ours: the connection was lost, not the identity.
    const uint32_t* former = c.wordsData[s.formerRow];
    if (s.token != 0 && (int)former[0] == IDENTITIES[s.formerRow].identity && former[1] == s.token)
    {
        Won(s.formerRow, false, s.beat, now);
        return;
    }
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        const IdentityRow& r = IDENTITIES[i];
        uint32_t slot = c.wordsData[i][0];
        if (r.strangerBlocks && slot != 0 && (int)slot != r.identity)
        {
            NoIdentity();
            return;
        }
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
            ClaimRow(i, now);
            return;
        }
    }
    if (!c.wide)
    {
        c.wide = true;
        StartLook();
        return;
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
            TakeOver(i, now);
            return;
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
                ClaimRow(i, now);
                return;
            }
            break;
        }
        silentBefore = silentBefore || !c.watchAlive[i];
    }
    // Every identity is held by a live copy, or watched for long enough.
    if (!silentBefore || now - c.watchStartMs >= LEASE_MS + WATCH_MARGIN_MS)
    {
        NoIdentity();
        return;
    }
    c.nextLookMs = now + WATCH_LOOK_MS;
}

static void TryAgain()
{
    Claim& c = TheSession.claim;
    if (++c.tries > CLAIM_TRIES)
    {
        NoIdentity();
        return;
    }
    StartLook();
}

static void AdvanceClaim(double now)
{
    Session& s = TheSession;
    Claim& c = s.claim;
    switch (c.step)
    {
    case CLAIM_LOOK:
        if (!c.looking)
        {
            if (now >= c.nextLookMs)
                StartLook();
            return;
        }
        if (c.probing && !Finished(c.probe))
            return;
        if (!SpansDone(c.words))
            return;
        TakeLook(c);
        Decide(now);
        return;
    case CLAIM_SWAP:
        if (!Finished(c.swap))
            return;
        if (c.swapOld == c.expected)
        {
            s.token = c.newToken;
            Won(c.row, true, c.wordsData[c.row][2], now);
        }
        else
            TryAgain();
        return;
    case CLAIM_TAKE:
        if (!Finished(c.swap))
            return;
        if (c.swapOld == c.expected)
        {
            s.token = c.newToken;
            Won(c.row, false, c.wordsData[c.row][2], now);
        }
        else
            TryAgain();
        return;
    case CLAIM_WRITTEN:
        if (now < c.waitUntilMs)
            return;
        c.step = CLAIM_CHECK;
        Track(&c.check, &c.checkData, IDENTITIES[c.row].token, sizeof c.checkData);
        return;
    case CLAIM_CHECK:
        if (!Finished(c.check))
            return;
        // The last token written wins: exactly one claimant finds its own.
        if (c.checkData == c.newToken)
        {
            s.token = c.newToken;
            Won(c.row, false, c.wordsData[c.row][2], now);
        }
        else
            TryAgain();
        return;
    }
}

// --- The connection ---

static void ScheduleRetry(double now)
{
    Session& s = TheSession;
    s.phase = PHASE_WAITING;
    s.retryAtMs = now + s.backoffMs;
    s.backoffMs = s.backoffMs * 2 > LAST_RETRY_MS ? LAST_RETRY_MS : s.backoffMs * 2;
}

// The link failed: say so once, show it, and try again later.
static void LoseConnection(double now)
{
    Session& s = TheSession;
    std::string why = RemoteMemoryFailure();
    // A refused key is no sign of an old server.
    bool refusedKey = RemoteMemoryRefusedKey();
    bool probeRefused = s.phase == PHASE_CLAIMING && s.claim.probing &&
                        s.claim.probe.state != REMOTE_REQUEST_ANSWERED && s.serverSwaps == -1 &&
                        RemoteMemoryClosedByServer() && !refusedKey;
    CloseRemoteMemoryIP();
    ForgetTheOthers();
    s.row = -1;
    if (probeRefused)
    {
        // A server that closes on a record it does not know: claim by token.
        s.serverSwaps = 0;
        printf("Memory Server %s does not know the claim record: claiming by token.\n",
               ServerLabel());
        s.phase = PHASE_WAITING;
        s.retryAtMs = now;
        return;
    }
    // Said once: attempts that fail again before a claim stands are quiet.
    if (!s.lossSaid)
        printf("Memory Server %s %s\n", ServerLabel(), why.c_str());
    s.lossSaid = true;
    if (s.announced != -1)
    {
        setWindowTitles("Cliente não conectado ao Servidor!!");
        Announce(-1);
    }
    ScheduleRetry(now);
    // Asking again with the same key (or none) cannot succeed: this copy runs alone.
    if (refusedKey)
        s.retryAtMs = std::numeric_limits<double>::infinity();
}

static void Reconnect(double now)
{
    Session& s = TheSession;
    if (s.phase == PHASE_WAITING)
    {
        if (now < s.retryAtMs)
            return;
        // A server restarted may be another program: ask it again.
        if (s.serverSwaps == 1)
            s.serverSwaps = -1;
        if (BeginConnectToRemoteMemoryIP(s.host.c_str(), s.port) < 0)
        {
            ScheduleRetry(now);
            return;
        }
        s.phase = PHASE_CONNECTING;
    }
    int connected = PollConnectToRemoteMemoryIP();
    if (connected < 0 && RemoteMemoryRefusedKey())
    {
        // The server's key has changed: asking again cannot succeed.
        printf("Memory Server %s %s\n", ServerLabel(), RemoteMemoryFailure());
        ScheduleRetry(now);
        s.retryAtMs = std::numeric_limits<double>::infinity();
    }
    else if (connected < 0)
        ScheduleRetry(now);
    else if (connected > 0)
        StartClaim();
}

// --- The session in its frames ---

static void QueueBatch(double now)
{
    Session& s = TheSession;
    if (s.batchCount == MAX_BATCHES)
        return;
    if (s.batchCount > 0)
    {
        // One batch at a time waits in our own queue; the window is of batches sent.
        const ReadBatch& newest = s.batches[(s.firstBatch + s.batchCount - 1) % MAX_BATCHES];
        if (newest.reads.count > 0 && newest.reads.spans[0].request.state == REMOTE_REQUEST_QUEUED)
            return;
    }
    // The batch goes out in one send.
    GatherRemoteMemorySends(1);
    ReadBatch& b = s.batches[(s.firstBatch + s.batchCount) % MAX_BATCHES];
    s.batchCount++;
    b.reads.count = 0;
    bool roster = now - s.lastRosterMs >= ROSTER_MS;
    if (roster)
        s.lastRosterMs = now;
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        const IdentityRow& r = IDENTITIES[i];
        b.askedWords[i] = i != s.row && (r.original || roster);
        // Its pose is read after its words, and only while its slot holds it.
        b.askedPose[i] = i != s.row && (int)s.remote[i].slot == r.identity && s.remote[i].observed;
    }
    // In address order: the words of ONE and TWO, their poses, the words of
    // users 3 to 8, their poses; each after the words that say whose it is.
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (IDENTITIES[i].original && b.askedWords[i])
            Need(b.reads, IDENTITIES[i].slot, WORDS_LENGTH, true);
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (IDENTITIES[i].original && b.askedPose[i])
        {
            Need(b.reads, IDENTITIES[i].position, 3 * sizeof(double), true);
            Need(b.reads, IDENTITIES[i].heading, sizeof(double), true);
        }
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (!IDENTITIES[i].original && b.askedWords[i])
            Need(b.reads, IDENTITIES[i].slot, WORDS_LENGTH, true);
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (!IDENTITIES[i].original && b.askedPose[i])
            Need(b.reads, IDENTITIES[i].position, 4 * sizeof(double), true);
    SendSpans(b.reads);
    b.askedOwn = now - s.lastOwnCheckMs >= OWN_CHECK_MS;
    if (b.askedOwn)
    {
        s.lastOwnCheckMs = now;
        Track(&b.own, b.ownData, IDENTITIES[s.row].slot, 8);
    }
    GatherRemoteMemorySends(0);
}

static bool BatchDone(const ReadBatch& b)
{
    return SpansDone(b.reads) && (!b.askedOwn || Finished(b.own));
}

static void LoseIdentity()
{
    Session& s = TheSession;
    printf("The identity slot of client %s no longer holds our claim: claiming again.\n",
           IDENTITIES[s.row].name);
    s.token = 0;
    StartClaim();
}

// Takes every batch wholly answered, oldest first.
static void TakeBatches(double now)
{
    Session& s = TheSession;
    while (s.batchCount > 0 && s.phase == PHASE_IN_SESSION)
    {
        ReadBatch& b = s.batches[s.firstBatch];
        if (!BatchDone(b))
            return;
        s.firstBatch = (s.firstBatch + 1) % MAX_BATCHES;
        s.batchCount--;
        for (int i = 0; i < IDENTITY_COUNT; i++)
        {
            const IdentityRow& r = IDENTITIES[i];
            RemoteUser& u = s.remote[i];
            uint32_t words[3];
            if (b.askedWords[i] && TakeSpan(b.reads, r.slot, WORDS_LENGTH, words))
                ObserveWords(u, r, words, now);
            double position[3], heading = 0;
            if (!b.askedPose[i] || !Present(u, r, now) ||
                !TakeSpan(b.reads, r.position, sizeof position, position) ||
                !TakeSpan(b.reads, r.heading, sizeof heading, &heading))
                continue;
            // The server read the pose between the request's going out and its
            // reply's coming; which way a queue held it up is not known, so the
            // middle is taken.
            const RemoteMemoryRequest& read = SpanOf(b.reads, r.position)->request;
            AddPartnerPose(u.path, r.name, (read.sentMs + read.answeredMs) / 2, position, heading,
                           now);
        }
        if (b.askedOwn)
        {
            if ((int)b.ownData[0] == IDENTITIES[s.row].identity && b.ownData[1] == s.token)
            {
                if (b.own.sentMs > s.confirmedMs)
                    s.confirmedMs = b.own.sentMs;
            }
            else
            {
                LoseIdentity();
                return;
            }
        }
    }
}

// The partner of the two-user session: for ONE, TWO; for TWO, ONE; none for
// users 3 to 8.
static int PartnerRow()
{
    int mine = TheSession.row;
    if (mine < 0 || !IDENTITIES[mine].original)
        return -1;
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (i != mine && IDENTITIES[i].original)
            return i;
    return -1;
}

static int RowOfNumber(int number)
{
    for (int i = 0; i < IDENTITY_COUNT; i++)
        if (IDENTITIES[i].number == number)
            return i;
    return -1;
}

static int RowOnLine(int row)
{
    const Session& s = TheSession;
    if (s.phase != PHASE_IN_SESSION || row < 0 || row == s.row)
        return 0;
    const RemoteUser& u = s.remote[row];
    return Present(u, IDENTITIES[row], s.frameMs) && PartnerPathHasPose(u.path) ? 1 : 0;
}

static void PoseOfRow(int row, double* position, double& heading)
{
    Session& s = TheSession;
    if (s.phase != PHASE_IN_SESSION || row < 0 || row == s.row)
        return;
    RemoteUser& u = s.remote[row];
    DrawPartnerPath(u.path, s.frameMs, position, &heading);
}

void ConnectToTheServer(int& id)
{
    Session& s = TheSession;
    const char* setting = getenv("KOLM_SERVER");
    if (setting != nullptr && !ParseServerSetting(setting, &s.host, &s.port))
    {
        printf("KOLM_SERVER='%s' is not host or host:port with a port from 1 to 65535.\n", setting);
        exit(1);
    }
    const char* timeout = getenv("KOLM_TIMEOUT");
    if (timeout != nullptr)
    {
        double seconds = ParseTimeoutSetting(timeout);
        if (seconds == 0)
        {
            printf("KOLM_TIMEOUT='%s' is not a number of seconds above 0 and at most 86400.\n",
                   timeout);
            exit(1);
        }
        SetRemoteMemoryTimeout(seconds);
    }
    SetRemoteMemoryPacing(1);
    const char* pskFile = getenv("KOLM_PSK_FILE");
    const char* caFile = getenv("KOLM_TLS_CA");
    if ((pskFile != nullptr && *pskFile != '\0') || (caFile != nullptr && *caFile != '\0'))
    {
        const char* problem = SetRemoteMemorySecurity(pskFile, caFile);
        if (problem != nullptr)
        {
            printf("KOLM_PSK_FILE or KOLM_TLS_CA cannot be used: %s\n", problem);
            exit(1);
        }
    }

    if (!ConnectToRemoteMemory(s.host.c_str(), s.port))
    {
        printf("Unable to connect to Memory Server at %s.\n", s.host.c_str());
        printf("Pressione uma tecla para Continuar.");
        setWindowTitles("Cliente não conectado ao Servidor!!");
        id = -1;
        s.announced = -1;
        fflush(stdout);
        getchar();
        return;
    }

    printf("Conexão bem sucedida !\n");
    StartClaim();
    // The claim runs as in the frames; the first frame waits for it. A server
    // that closes on the claim record is met again at once, to claim by token.
    for (;;)
    {
        double now = MonotonicMilliseconds();
        if (s.phase == PHASE_CLAIMING)
        {
            if (WaitOnRemoteMemoryIP(20) < 0)
                LoseConnection(now);
            else
                AdvanceClaim(MonotonicMilliseconds());
        }
        else if (s.phase == PHASE_WAITING && s.serverSwaps == 0 && s.retryAtMs <= now)
            Reconnect(now);
        else if (s.phase == PHASE_CONNECTING)
        {
            pollfd p = {MemorySocketIP, POLLOUT, 0};
            poll(&p, 1, 20);
            Reconnect(MonotonicMilliseconds());
        }
        else
            break;
    }
    if (s.phase != PHASE_IN_SESSION && s.phase != PHASE_NO_IDENTITY && s.announced != -1)
    {
        // Lost during the claim: the frames reconnect.
        setWindowTitles("Cliente não conectado ao Servidor!!");
        Announce(-1);
    }
    id = s.announced;
}

void RequestPartnerData()
{
    Session& s = TheSession;
    double now = MonotonicMilliseconds();
    s.frameMs = now;
    switch (s.phase)
    {
    case PHASE_ALONE:
    case PHASE_NO_IDENTITY:
        return;
    case PHASE_WAITING:
    case PHASE_CONNECTING:
        Reconnect(now);
        return;
    case PHASE_CLAIMING:
        if (ServiceRemoteMemoryIP() < 0)
            LoseConnection(now);
        else
            AdvanceClaim(now);
        return;
    case PHASE_IN_SESSION:
        if (ServiceRemoteMemoryIP() < 0)
        {
            LoseConnection(now);
            return;
        }
        TakeBatches(now);
        if (s.phase == PHASE_IN_SESSION)
            QueueBatch(now);
        return;
    }
}

int CurrentIdentity()
{
    return TheSession.announced;
}

int IdentityNumber(int identity)
{
    for (const IdentityRow& r : IDENTITIES)
        if (r.identity == identity)
            return r.number;
    return 0;
}

int IsPartnerOnLine()
{
    return RowOnLine(PartnerRow());
}

void LeDadosDaMemoriaRemota(double* position, double& heading)
{
    PoseOfRow(PartnerRow(), position, heading);
}

int IsUserOnLine(int number)
{
    return RowOnLine(RowOfNumber(number));
}

void LeDadosDoUsuario(int number, double* position, double& heading)
{
    PoseOfRow(RowOfNumber(number), position, heading);
}

void GravaDadosNaMemoriaRemota(double* position, double heading)
{
    Session& s = TheSession;
    double now = MonotonicMilliseconds();
    // After a pause the identity may be another copy's now: no write until a
    // read shows it ours again.
    if (s.phase != PHASE_IN_SESSION || now - s.confirmedMs >= OWN_CONFIRMED_MS)
        return;
    const IdentityRow& r = IDENTITIES[s.row];
    // The pose and the heartbeat go out in one send.
    GatherRemoteMemorySends(1);
    if (r.original)
    {
        WriteLatestOnRemoteMemoryIP(position, r.position, 3 * sizeof(double));
        WriteLatestOnRemoteMemoryIP(&heading, r.heading, sizeof(double));
    }
    else
    {
        // Position and heading side by side: one record, read whole by the others.
        double pose[4] = {position[0], position[1], position[2], heading};
        WriteLatestOnRemoteMemoryIP(pose, r.position, sizeof pose);
    }
    // The heartbeat follows the pose, so that a reader that sees it move reads our pose.
    if (now - s.lastBeatMs >= HEARTBEAT_MS)
    {
        s.beat++;
        s.lastBeatMs = now;
        WriteLatestOnRemoteMemoryIP(&s.beat, r.heartbeat, sizeof s.beat);
    }
    GatherRemoteMemorySends(0);
}

// Waits for one request within the link's time-out; false when the link failed.
static bool Await(const RemoteMemoryRequest& r)
{
    while (!Finished(r))
        if (WaitOnRemoteMemoryIP(100) < 0)
            return false;
    return true;
}

void LeaveTheServer()
{
    Session& s = TheSession;
    if (s.phase != PHASE_IN_SESSION)
        return;
    const IdentityRow& r = IDENTITIES[s.row];
    // The token goes first: a reader that finds the slot still held but no
    // token takes the identity as free already.
    if (s.serverSwaps == 1)
    {
        uint32_t old = 0;
        RemoteMemoryRequest token = {}, slot = {};
        Swap(&token, &old, r.token, s.token, 0, false);
        if (Await(token) && old == s.token)
        {
            Swap(&slot, &old, r.slot, (uint32_t)r.identity, 0, false);
            Await(slot);
        }
    }
    else
    {
        uint32_t zero = 0, check = 0;
        RemoteMemoryRequest read = {};
        WriteOnRemoteMemoryIP(&zero, r.token, sizeof zero);
        WriteOnRemoteMemoryIP(&zero, r.slot, sizeof zero);
        // The server answers records in order: this reply means it holds the 0.
        Track(&read, &check, r.slot, sizeof check);
        Await(read);
    }
    s.phase = PHASE_ALONE;
}
