#include "Kolm_Session.h"
#include "Kolm_Partners.h"
#include "Kolm_SharedObjects.h"
#include "Utilities.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <poll.h>
#include <string>
#include <sys/random.h>

using KolmLayout::HEARTBEAT_MS;
using KolmLayout::POSE_LENGTH;
using KolmLayout::POSITION_LENGTH;

static const char* const DEFAULT_HOST = "127.0.0.1";
static const unsigned short DEFAULT_PORT = 1001;

// Without a recent confirmation that the identity is ours (after a pause,
// say), nothing is written until one comes.
static const double OWN_CONFIRMED_MS = 2500;
// On watches an unchanged pose is written again this often.
static const double POSE_REFRESH_MS = 1000;
// Back-off between attempts, each drawn within 20 % either side, so that
// copies that lost one server never retry in step. Where nothing listens at
// all, attempts cost nothing, and the wait stays short so that a server that
// comes up is met within a couple of seconds.
static const double BACKOFF_MS[] = {500, 1000, 2000, 3000};
static const double NOTHING_LISTENS_MAX_MS = 1000;
static const double BACKOFF_JITTER = 0.2;
// What the start may take before the first frame.
static const double START_BUDGET_MS = 400;

enum Phase
{
    PHASE_WAITING,     // the next attempt at retryAtMs
    PHASE_CONNECTING,  // an attempt under way
    PHASE_CLAIMING,    // connected, claiming
    PHASE_IN_SESSION,  // an identity held
    PHASE_NO_IDENTITY, // connected, refused: waiting for an identity to free
    PHASE_LEFT         // the identity given back: no traffic
};

struct Session
{
    std::string host = DEFAULT_HOST;
    unsigned short port = DEFAULT_PORT;
    Phase phase = PHASE_WAITING;
    int announced = -1; // the identity as last reported (-1, 0, 11, 22, ...)
    OwnIdentity own;
    int formerRow = 0;  // the one to claim first
    uint32_t token = 0; // ours, in the word after the slot; kept over a lost link
    uint32_t beat = 0;  // our heartbeat
    double lastBeatMs = -HEARTBEAT_MS;
    int serverSwaps = -1;   // whether this server knows the swap: -1 not yet known, 0, 1
    int serverWatches = -1; // the same for the watch
    int serverOwners = -1;  // the same for ownership
    // The connection closed while the swap (1), the watch (2) or ownership (3) was probed: a
    // server that does not know the record, or one that went away. Which one
    // the next connection tells; until then the reason waits here.
    int closedOnProbe = 0;
    std::string closedWhy;
    // Connections in a row that the server closed while the swap was probed,
    // each after answering the connection's first round trip: one alone may
    // be a restart or a reclaim; the second in a row is taken as the server
    // not knowing the record.
    int probeCloses = 0;
    double retryAtMs = 0;
    int backoffStep = 0;
    bool everConnected = false;
    bool lossSaid = false; // the loss was said, and no claim has stood since
    double frameMs = 0;
    double poseSent[4] = {0, 0, 0, 0};
    double poseSentMs = -1e9;
    bool stopDue = false; // the pose moved in the last write: its first still frame is written too
    Claim claim;
    // The world's header is read before each claim: 1 to ask, 2 asked, 0 read.
    int worldGate = 0;
    // Before the first claim on a server not yet known to watch, the watch is
    // probed: a server that closes on it then frees no identity of ours.
    bool gateWatching = false;
    RemoteMemoryRequest gateWatch;
    unsigned char gateWatchData[MEMORY_MESSAGE_DATA];
    Partners partners;
    // While waiting for an identity: the words of every identity, watched.
    WatchedRange waitRanges[4];
    WatchPhase waitPhase = WATCHES_OFF;
    RemoteMemoryRequest waitCheck;
    uint32_t waitCheckData[3];
    double heldSinceMs = -1;
};

static Session TheSession;

// KOLM_SERVER is "host", "host:port", "[v6addr]:port", "[v6addr]" or a bare
// IPv6 address; 0 when it is none of them.
static int ParseServerSetting(const char* setting, std::string* host, unsigned short* port)
{
    std::string text(setting);
    std::string digits;
    bool hasPort = false;
    *port = DEFAULT_PORT;
    in6_addr v6;
    if (!text.empty() && text[0] == '[')
    {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return 0;
        *host = text.substr(1, close - 1);
        if (inet_pton(AF_INET6, host->c_str(), &v6) != 1)
            return 0;
        std::string rest = text.substr(close + 1);
        if (!rest.empty())
        {
            if (rest[0] != ':')
                return 0;
            hasPort = true;
            digits = rest.substr(1);
        }
    }
    else if (std::count(text.begin(), text.end(), ':') > 1)
    {
        *host = text;
        return inet_pton(AF_INET6, host->c_str(), &v6) == 1;
    }
    else
    {
        size_t colon = text.find(':');
        *host = text.substr(0, colon);
        if (host->empty())
            return 0;
        hasPort = colon != std::string::npos;
        if (hasPort)
            digits = text.substr(colon + 1);
    }
    if (!hasPort)
        return 1;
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

// The server's host as messages name it: an IPv6 address in brackets.
static std::string HostLabel()
{
    const std::string& h = TheSession.host;
    return h.find(':') != std::string::npos ? "[" + h + "]" : h;
}

static const char* ServerLabel()
{
    static std::string label;
    label = HostLabel() + ":" + std::to_string(TheSession.port);
    return label.c_str();
}

static void Announce(int identity)
{
    TheSession.announced = identity;
}

static double Jitter()
{
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != (ssize_t)sizeof r)
        r = (uint32_t)(MonotonicMilliseconds() * 1000);
    return 1 - BACKOFF_JITTER + 2 * BACKOFF_JITTER * (r / 4294967296.0);
}

static void ScheduleRetry(double now, bool nothingListens)
{
    Session& s = TheSession;
    const int steps = (int)(sizeof BACKOFF_MS / sizeof BACKOFF_MS[0]);
    double wait = BACKOFF_MS[s.backoffStep < steps ? s.backoffStep : steps - 1];
    if (s.backoffStep < steps - 1)
        s.backoffStep++;
    if (nothingListens && wait > NOTHING_LISTENS_MAX_MS)
        wait = NOTHING_LISTENS_MAX_MS;
    s.phase = PHASE_WAITING;
    s.retryAtMs = now + wait * Jitter();
}

static void StartClaim(double now)
{
    Session& s = TheSession;
    s.phase = PHASE_CLAIMING;
    s.waitPhase = WATCHES_OFF;
    s.own = OwnIdentity();
    ResetPartners(s.partners, now);
    s.worldGate = 1;
}

// Owns the pose of row, as its words are owned already: no other connection
// can move our user, and our close frees and zeroes it.
static void OwnPose(const IdentityRow& r)
{
    static RemoteMemoryRequest requests[2];
    static unsigned char data[2][MEMORY_MESSAGE_DATA];
    for (int k = 0; k < 2; k++)
    {
        requests[k] = RemoteMemoryRequest();
        requests[k].destination = data[k];
    }
    if (r.original)
    {
        RequestOwnOnRemoteMemoryIP(&requests[0], r.position, POSITION_LENGTH,
                                   MEMORY_OWN_CLEAR_ON_CLOSE, false);
        RequestOwnOnRemoteMemoryIP(&requests[1], r.heading, sizeof(double),
                                   MEMORY_OWN_CLEAR_ON_CLOSE, false);
    }
    else
        RequestOwnOnRemoteMemoryIP(&requests[0], r.position, POSE_LENGTH, MEMORY_OWN_CLEAR_ON_CLOSE,
                                   false);
}

static void Won(double now)
{
    Session& s = TheSession;
    const Claim& c = s.claim;
    const IdentityRow& r = IDENTITIES[c.wonRow];
    if (s.serverOwners == 1 && c.ownedRow == c.wonRow)
        OwnPose(r);
    s.own = OwnIdentity();
    s.own.row = c.wonRow;
    s.own.token = s.token = c.wonToken;
    s.own.confirmedMs = now;
    s.formerRow = c.wonRow;
    s.beat = c.wonBeat + 1;
    s.lastBeatMs = -HEARTBEAT_MS;
    s.poseSentMs = -1e9;
    s.backoffStep = 0;
    s.phase = PHASE_IN_SESSION;
    s.heldSinceMs = now;
    ResetPartners(s.partners, now);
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
    s.backoffStep = 0;
    s.phase = PHASE_NO_IDENTITY;
    printf("Identificação não definida !!\n");
    setWindowTitles("Identificação não definida !!");
    Announce(0);
}

// The words of every identity in a watched range's bytes, for the waiting claim.
static void TakeWaitingWords(unsigned short address, int length, const unsigned char* data)
{
    for (int i = 0; i < IDENTITY_COUNT; i++)
    {
        uint32_t words[3];
        if (WordsInRange(IDENTITIES[i], address, length, data, words))
            TakePushedWords(TheSession.claim, i, words);
    }
}

// A copy waiting for an identity on a server with watches learns from pushes
// when one frees, instead of reading every identity's words twice a second.
static void WatchWhileWaiting()
{
    Session& s = TheSession;
    if (s.serverWatches == 0 || s.waitPhase == WATCHES_NEVER)
        return;
    if (s.waitPhase == WATCHES_OFF)
    {
        GatherRemoteMemorySends(1);
        for (int k = 0; k < 4; k++)
        {
            WatchedRange& w = s.waitRanges[k];
            w.address = KolmLayout::WORDS_RECORDS[k].address;
            w.length = KolmLayout::WORDS_RECORDS[k].length;
            w.taken = false;
            w.request = RemoteMemoryRequest();
            w.request.destination = w.data;
        }
        // The first is a probe while the server is not known to have watches;
        // the read behind it tells a server that passed over it.
        bool probe = s.serverWatches != 1;
        const WatchedRange& first = s.waitRanges[0];
        RequestWatchOnRemoteMemoryIP(&s.waitRanges[0].request, first.address, first.length, probe);
        if (probe)
            Track(&s.waitCheck, s.waitCheckData, first.address, 8);
        GatherRemoteMemorySends(0);
        s.waitPhase = WATCHES_PROBING;
    }
    if (s.waitPhase == WATCHES_PROBING)
    {
        const RemoteMemoryRequest& probe = s.waitRanges[0].request;
        if (!Finished(probe))
            return;
        if (probe.state != REMOTE_REQUEST_ANSWERED)
        {
            if (probe.state == REMOTE_REQUEST_SKIPPED)
            {
                s.serverWatches = 0;
                printf("Memory Server %s does not know the watch record: polling.\n",
                       ServerLabel());
            }
            s.waitPhase = WATCHES_NEVER;
            return;
        }
        s.serverWatches = 1;
        GatherRemoteMemorySends(1);
        for (int k = 1; k < 4; k++)
            RequestWatchOnRemoteMemoryIP(&s.waitRanges[k].request, s.waitRanges[k].address,
                                         s.waitRanges[k].length, false);
        GatherRemoteMemorySends(0);
        s.waitPhase = WATCHES_ON;
    }
    bool all = true;
    for (WatchedRange& w : s.waitRanges)
    {
        if (!w.taken && Finished(w.request))
        {
            w.taken = true;
            if (w.request.state != REMOTE_REQUEST_ANSWERED)
            {
                s.waitPhase = WATCHES_NEVER;
                s.claim.byPushes = false;
                return;
            }
            TakeWaitingWords(w.address, w.length, w.data);
        }
        all = all && w.taken;
    }
    RemoteMemoryPush push;
    while (TakeRemoteMemoryPush(&push))
        TakeWaitingWords(push.address, push.length, push.data);
    // Every identity's words have come: the looks take them from the pushes.
    if (all)
        s.claim.byPushes = true;
}

static void StepClaim(double now)
{
    Session& s = TheSession;
    if (s.worldGate == 1 && s.serverWatches == -1 && !s.gateWatching)
    {
        s.gateWatch = RemoteMemoryRequest();
        s.gateWatch.destination = s.gateWatchData;
        RequestWatchOnRemoteMemoryIP(&s.gateWatch, KolmLayout::WORDS_RECORDS[0].address,
                                     KolmLayout::WORDS_RECORDS[0].length, true);
        s.gateWatching = true;
    }
    if (s.gateWatching)
    {
        if (!Finished(s.gateWatch))
            return;
        s.gateWatching = false;
        // Answered: watched for a moment only; the session's own watches come
        // with its identity. Passed over: the partners find that out again.
        if (s.gateWatch.state == REMOTE_REQUEST_ANSWERED)
            UnwatchRemoteMemoryIP(KolmLayout::WORDS_RECORDS[0].address,
                                  KolmLayout::WORDS_RECORDS[0].length);
    }
    if (s.worldGate != 0)
    {
        // A copy of another world claims nothing: it runs alone.
        int go = SharedWorldBeforeClaim(s.worldGate == 1);
        s.worldGate = 2;
        if (go == 0)
            return;
        s.worldGate = 0;
        if (go < 0)
        {
            s.phase = PHASE_LEFT;
            return;
        }
        BeginClaim(s.claim, s.formerRow, s.token, s.beat, s.serverSwaps, s.serverOwners);
    }
    ClaimResult result = AdvanceClaim(s.claim, now, s.serverSwaps, s.serverOwners);
    if (s.serverSwaps != -1)
        s.probeCloses = 0;
    if (result == CLAIM_WON)
        Won(now);
    else if (result == CLAIM_NONE)
        NoIdentity();
}

// Says that no server could be reached, once: as at every start that finds
// none, or, after a session, with the reason.
static void SayLoss(const std::string& why, bool refusedKey)
{
    Session& s = TheSession;
    if (s.lossSaid)
        return;
    s.lossSaid = true;
    if (!s.everConnected && !refusedKey)
    {
        printf("Unable to connect to the Memory Server '%s' on port '%d'!\n", s.host.c_str(),
               s.port);
        printf("Unable to connect to Memory Server at %s.\n", HostLabel().c_str());
        // Nothing waits for the key any more: Kolm runs alone at once and keeps trying.
        printf("Pressione uma tecla para Continuar.\n");
        // A server that was reached but closed or did not answer says what happened.
        if (why.compare(0, 10, "cannot be ") != 0)
            printf("Memory Server %s %s\n", ServerLabel(), why.c_str());
    }
    else
        printf("Memory Server %s %s\n", ServerLabel(), why.c_str());
}

// The link failed: say so once, show it, and try again later.
static void LoseConnection(double now)
{
    Session& s = TheSession;
    std::string why = RemoteMemoryFailureCause();
    // A refused key is no sign of an old server.
    bool refusedKey = RemoteMemoryRefusedKey();
    bool closed = RemoteMemoryClosedByServer() && !refusedKey;
    if (s.closedOnProbe != 0)
    {
        // Not met again after closing on a probe: the server went away, and
        // whether it knows the record is still to be found.
        if (s.closedOnProbe == 1)
            s.serverSwaps = -1;
        else if (s.closedOnProbe == 3)
            s.serverOwners = -1;
        else
            s.serverWatches = -1;
        s.closedOnProbe = 0;
        why = s.closedWhy;
    }
    bool nothingListens = RemoteMemoryConnectRefused() != 0;
    // Closed on the world's header, read before the claim: an earlier kind of
    // server, whose block ends before it.
    bool worldRefused =
        s.phase == PHASE_CLAIMING && s.worldGate != 0 && closed && SharedWorldClosedOnRead();
    // The ownership goes out before the swap: a server that closed with it
    // unanswered does not know it (the swap behind it is not to blame).
    bool ownRefused = !worldRefused && s.phase == PHASE_CLAIMING && s.worldGate == 0 &&
                      ClaimOwnProbeUnanswered(s.claim) && s.serverOwners == -1 && closed;
    bool swapRefused =
        worldRefused || (!ownRefused && s.phase == PHASE_CLAIMING && s.worldGate == 0 &&
                         ClaimProbeUnanswered(s.claim) && s.serverSwaps == -1 && closed);
    bool watchRefused = s.serverWatches == -1 && closed &&
                        ((s.phase == PHASE_CLAIMING && s.gateWatching) ||
                         (s.phase == PHASE_IN_SESSION && s.partners.watchPhase == WATCHES_PROBING &&
                          s.partners.watched[0].request.state != REMOTE_REQUEST_ANSWERED) ||
                         (s.phase == PHASE_NO_IDENTITY && s.waitPhase == WATCHES_PROBING &&
                          s.waitRanges[0].request.state != REMOTE_REQUEST_ANSWERED));
    s.gateWatching = false;
    CloseRemoteMemoryIP();
    s.own.row = -1;
    ResetPartners(s.partners, now);
    if (swapRefused && ++s.probeCloses < 2)
    {
        // Once is no evidence: met again at once, and the swap probed again.
        s.phase = PHASE_WAITING;
        s.retryAtMs = now;
        return;
    }
    if (swapRefused || watchRefused || ownRefused)
    {
        // A server that closes on a record it does not know: met again at once
        // without it, and said once it answers.
        s.probeCloses = 0;
        if (swapRefused)
            s.serverSwaps = 0;
        else if (ownRefused)
            s.serverOwners = 0;
        else
            s.serverWatches = 0;
        s.closedOnProbe = swapRefused ? 1 : ownRefused ? 3 : 2;
        s.closedWhy = why;
        s.phase = PHASE_WAITING;
        s.retryAtMs = now;
        return;
    }
    SayLoss(why, refusedKey);
    if (s.announced != -1)
    {
        setWindowTitles("Cliente não conectado ao Servidor!!");
        Announce(-1);
    }
    ScheduleRetry(now, nothingListens);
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
        if (s.serverWatches == 1)
            s.serverWatches = -1;
        if (s.serverOwners == 1)
            s.serverOwners = -1;
        s.phase = PHASE_CONNECTING;
        if (BeginConnectToRemoteMemoryIP(s.host.c_str(), s.port) < 0)
        {
            LoseConnection(now);
            return;
        }
    }
    int connected = PollConnectToRemoteMemoryIP();
    if (connected < 0)
        LoseConnection(now);
    else if (connected > 0)
    {
        if (s.closedOnProbe == 1)
            printf("Memory Server %s does not know the claim record: claiming by token.\n",
                   ServerLabel());
        else if (s.closedOnProbe == 2)
            printf("Memory Server %s does not know the watch record: polling.\n", ServerLabel());
        else if (s.closedOnProbe == 3)
            printf("Memory Server %s does not know the ownership record: identities are not "
                   "owned.\n",
                   ServerLabel());
        s.closedOnProbe = 0;
        if (!s.everConnected)
        {
            printf("Successfully connected to the server!\n");
            printf("Conexão bem sucedida !\n");
            s.everConnected = true;
            s.lossSaid = false;
        }
        // No server without the swap has the watch or owners.
        if (s.serverSwaps == 0)
            s.serverWatches = s.serverOwners = 0;
        StartClaim(now);
    }
}

// Polling servers get the reads of old; on watches the pushes bring everything.
static void StepInSession(double now)
{
    Session& s = TheSession;
    PartnersEvent event = StepPartners(s.partners, s.own, s.serverWatches, now);
    if (event == PARTNERS_NO_WATCHES)
        printf("Memory Server %s does not know the watch record: polling.\n", ServerLabel());
    if (s.own.lost)
    {
        printf("The identity slot of client %s no longer holds our claim: claiming again.\n",
               IDENTITIES[s.own.row].name);
        s.token = 0;
        StartClaim(now);
    }
}

void StepSession()
{
    Session& s = TheSession;
    double now = MonotonicMilliseconds();
    s.frameMs = now;
    switch (s.phase)
    {
    case PHASE_LEFT:
        return;
    case PHASE_WAITING:
    case PHASE_CONNECTING:
        Reconnect(now);
        return;
    case PHASE_CLAIMING:
    case PHASE_NO_IDENTITY:
        if (ServiceRemoteMemoryIP() < 0)
            LoseConnection(now);
        else
        {
            if (s.phase == PHASE_NO_IDENTITY)
                WatchWhileWaiting();
            StepClaim(now);
        }
        return;
    case PHASE_IN_SESSION:
        if (ServiceRemoteMemoryIP() < 0)
            LoseConnection(now);
        else
            StepInSession(now);
        return;
    }
}

int StartSession()
{
    Session& s = TheSession;
    const char* setting = getenv("KOLM_SERVER");
    if (setting != nullptr && !ParseServerSetting(setting, &s.host, &s.port))
    {
        printf("KOLM_SERVER='%s' is not host, host:port, [IPv6]:port or an IPv6 address, with a "
               "port from 1 to 65535.\n",
               setting);
        exit(1);
    }
    double seconds = KolmLayout::DEFAULT_TIMEOUT_S;
    const char* timeout = getenv("KOLM_TIMEOUT");
    if (timeout != nullptr)
    {
        seconds = ParseTimeoutSetting(timeout);
        if (seconds == 0)
        {
            printf("KOLM_TIMEOUT='%s' is not a number of seconds above 0 and at most 86400.\n",
                   timeout);
            exit(1);
        }
    }
    SetRemoteMemoryTimeout(seconds);
    SetRemoteMemoryPacing(1);
    const char* pskFile = getenv("KOLM_PSK_FILE");
    const char* caFile = getenv("KOLM_TLS_CA");
    if ((pskFile != nullptr && *pskFile != '\0') || (caFile != nullptr && *caFile != '\0'))
    {
        // Shown to a server that asks for a client's certificate.
        const char* problem =
            SetRemoteMemoryClientCertificate(getenv("KOLM_TLS_CERT"), getenv("KOLM_TLS_KEY"));
        if (problem != nullptr)
        {
            printf("KOLM_TLS_CERT or KOLM_TLS_KEY cannot be used: %s\n", problem);
            exit(1);
        }
        problem = SetRemoteMemorySecurity(pskFile, caFile);
        if (problem != nullptr)
        {
            printf("KOLM_PSK_FILE or KOLM_TLS_CA cannot be used: %s\n", problem);
            exit(1);
        }
    }

    // The connection and the claim run as in the frames; the first frame
    // waits for them only a moment, and never for a key.
    double start = MonotonicMilliseconds();
    s.retryAtMs = start;
    for (;;)
    {
        double now = MonotonicMilliseconds();
        if (now - start >= START_BUDGET_MS)
            break;
        if (s.phase == PHASE_WAITING && s.retryAtMs > now)
        {
            // Met again at once only after a record it did not know; else the frames go on.
            if (s.everConnected && s.retryAtMs <= start + START_BUDGET_MS)
            {
                poll(nullptr, 0, (int)(s.retryAtMs - now) + 1);
                continue;
            }
            break;
        }
        if (s.phase == PHASE_IN_SESSION || s.phase == PHASE_NO_IDENTITY || s.phase == PHASE_LEFT)
            break;
        if (s.phase == PHASE_CONNECTING && MemorySocketIP >= 0)
        {
            pollfd p = {MemorySocketIP, POLLOUT | POLLIN, 0};
            poll(&p, 1, 10);
        }
        else if (s.phase == PHASE_CLAIMING)
            WaitOnRemoteMemoryIP(10);
        else if (s.phase == PHASE_CONNECTING)
            poll(nullptr, 0, 5);
        StepSession();
    }
    if (s.announced == -1 && s.phase != PHASE_WAITING && s.phase != PHASE_LEFT)
        setWindowTitles("Cliente não conectado ao Servidor!!");
    else if (s.phase == PHASE_WAITING && s.lossSaid && !s.everConnected)
        setWindowTitles("Cliente não conectado ao Servidor!!");
    fflush(stdout);
    return s.announced;
}

int SessionIdentity()
{
    return TheSession.announced;
}

int SessionRow()
{
    return TheSession.phase == PHASE_IN_SESSION ? TheSession.own.row : -1;
}

int SessionRowOnLine(int row)
{
    const Session& s = TheSession;
    if (s.phase != PHASE_IN_SESSION || row == s.own.row)
        return 0;
    return RowOnLine(s.partners, row, s.frameMs);
}

void SessionPoseOfRow(int row, double* position, double& heading)
{
    Session& s = TheSession;
    if (s.phase != PHASE_IN_SESSION || row < 0 || row == s.own.row)
        return;
    PoseOfRow(s.partners, row, s.frameMs, position, heading);
}

void SessionWritePose(const double* position, double heading)
{
    Session& s = TheSession;
    double now = MonotonicMilliseconds();
    // After a pause the identity may be another copy's now: no write until the
    // server shows it ours again.
    if (s.phase != PHASE_IN_SESSION || now - s.own.confirmedMs >= OWN_CONFIRMED_MS)
        return;
    const IdentityRow& r = IDENTITIES[s.own.row];
    double pose[4] = {position[0], position[1], position[2], heading};
    // On watches every write reaches the others as a push: an unchanged pose
    // goes out again only now and then.
    // The first still frame after a move goes out as well: the others then
    // know when it stopped, and draw it standing there rather than running on.
    bool changed = memcmp(pose, s.poseSent, sizeof pose) != 0;
    bool poseDue =
        s.serverWatches != 1 || changed || s.stopDue || now - s.poseSentMs >= POSE_REFRESH_MS;
    bool beatDue = now - s.lastBeatMs >= HEARTBEAT_MS;
    if (!poseDue && !beatDue)
        return;
    // The pose and the heartbeat go out in one send.
    GatherRemoteMemorySends(1);
    if (poseDue)
    {
        memcpy(s.poseSent, pose, sizeof pose);
        s.poseSentMs = now;
        s.stopDue = changed;
        if (r.original)
        {
            WriteLatestOnRemoteMemoryIP(pose, r.position, POSITION_LENGTH);
            WriteLatestOnRemoteMemoryIP(&pose[3], r.heading, sizeof(double));
        }
        else
            // Position and heading side by side: one record, read whole by the others.
            WriteLatestOnRemoteMemoryIP(pose, r.position, POSE_LENGTH);
    }
    // The heartbeat follows the pose, so that a reader that sees it move reads our pose.
    if (beatDue)
    {
        s.beat++;
        s.lastBeatMs = now;
        WriteLatestOnRemoteMemoryIP(&s.beat, r.heartbeat, sizeof s.beat);
    }
    GatherRemoteMemorySends(0);
}

HandsSeen* SessionHands(bool* mayWrite)
{
    Session& s = TheSession;
    if (s.phase != PHASE_IN_SESSION)
        return nullptr;
    if (mayWrite != nullptr)
        *mayWrite = MonotonicMilliseconds() - s.own.confirmedMs < OWN_CONFIRMED_MS;
    return &s.partners.hands;
}

// Waits for one request within the link's time-out; false when the link failed.
static bool Await(const RemoteMemoryRequest& r)
{
    while (!Finished(r))
        if (WaitOnRemoteMemoryIP(100) < 0)
            return false;
    return true;
}

void LeaveSession()
{
    Session& s = TheSession;
    Phase phase = s.phase;
    s.phase = PHASE_LEFT;
    if (phase != PHASE_IN_SESSION)
        return;
    const IdentityRow& r = IDENTITIES[s.own.row];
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
        // Owned words and pose are free once the server has the disowns.
        if (s.serverOwners == 1)
        {
            uint32_t check = 0;
            RemoteMemoryRequest read = {};
            DisownRemoteMemoryIP(r.slot, KolmLayout::WORDS_LENGTH);
            if (r.original)
            {
                DisownRemoteMemoryIP(r.position, POSITION_LENGTH);
                DisownRemoteMemoryIP(r.heading, sizeof(double));
            }
            else
                DisownRemoteMemoryIP(r.position, POSE_LENGTH);
            Track(&read, &check, r.slot, sizeof check);
            Await(read);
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
}

int SessionServerSwaps()
{
    return TheSession.serverSwaps;
}

int SessionServerWatches()
{
    return TheSession.serverWatches;
}

const char* SessionServerLabel()
{
    return ServerLabel();
}

double SessionHeldSince()
{
    return TheSession.phase == PHASE_IN_SESSION ? TheSession.heldSinceMs : -1;
}
