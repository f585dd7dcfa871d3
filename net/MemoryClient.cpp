// Memory Server client over POSIX sockets: one TCP connection and one
// unconnected UDP socket, each access one whole 76-byte MemoryMessage. The TCP
// side is one StreamLink: a queue of records to send, the requests awaiting
// their replies in order, the ranges it watches with the pushes waiting to be
// taken and the writes whose pushes are still to come, and what replies and
// pushes have shown of the link (round trip, bytes in flight). Its bytes go
// to and come from the socket through TransportSend and TransportReceive
// alone, plain or through the secure link when the caller gave a key or a CA.
// Every wait on it is a poll bounded by the time-out. Names become addresses
// through MemoryResolver. A blocking call that cannot do what it was asked
// goes through the fatal-error hook (Fatal).
#include "MemoryClient.h"
#include "MemoryResolver.h"
#include "SecureLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace RemoteMemoryTls;

int OrlaMemoryClient::MemorySocketIP = -1;
int OrlaMemoryClient::MemorySocketUDP = -1;
sockaddr_in OrlaMemoryClient::serverSockAddr;

// A lost datagram is asked for again this many times, each wait this long.
static const int UDP_READ_TRIES = 5;
static const int UDP_REPLY_TIMEOUT_MS = 200;
// A server that does not answer is given up after this long, on connecting too.
static const int CONNECT_TIMEOUT_MS = 5000;
static const double DEFAULT_REPLY_TIMEOUT_MS = 10000;
// Records waiting for the link: a few frames' worth and the reads in flight.
static const size_t MAX_QUEUED_RECORDS = 256;
static const int RECORD_BYTES = (int)sizeof(MemoryMessage);
// Unsent bytes the kernel may hold before the socket stops being writable;
// the rest waits in our own queue, where a newer pose can still replace it.
static const int KERNEL_UNSENT_BYTES = 2 * RECORD_BYTES;
// Pacing: the span of pacing is the connection's shortest round trip and as
// much again (at least PACING_MARGIN_MS: a frame or two of the caller's, and
// some jitter). While the oldest reply awaited is older than that, the link is
// queueing, and records are held back; and no more may be in flight than the
// replies confirmed over the last such span, so that the window doubles every
// round trip on a fast link and stays at the link's rate times the span on a
// slow one. The shortest round trip is the connection's whole life's: one
// taken over a window would grow with the very queue it is meant to keep short.
static const double PACING_RTT_FACTOR = 1.0;
static const double PACING_MARGIN_MS = 40;
static const long PACING_MAX_IN_FLIGHT = 64 * 1024;
static const long PACING_MIN_IN_FLIGHT = 4 * RECORD_BYTES;
// A new connection has not shown its rate yet: for a while it may have this
// much in flight, so that a long round trip is filled within a few of them.
static const long PACING_FIRST_IN_FLIGHT = 24 * RECORD_BYTES;
static const double PACING_FIRST_MS = 2000;

using OrlaMemoryClient::BareServerName;
using OrlaMemoryClient::EndpointText;
using OrlaMemoryClient::LiteralEndpoint;
using OrlaMemoryClient::ResolvedEndpoints;
using OrlaMemoryClient::ResolveInBackground;
using OrlaMemoryClient::ServerEndpoint;
using OrlaMemoryClient::ServerLabel;

// The client's own types stay inside it, whatever a program names its own.
namespace
{

struct QueuedRecord
{
    MemoryMessage record;
    bool latest;  // may be replaced by a newer write of the same address and length
    long long id; // the request's number; 0 for a write
};

struct PendingRequest
{
    long long id;
    uint32_t address; // what the reply must carry
    int32_t length;
    void* destination;
    int copyLength;
    RemoteMemoryRequest* track; // the caller's, or nullptr
    bool probe;                 // a swap or a watch that a server may pass over
    char type;                  // the request's record Type
    double sentMs;
    unsigned long long sentEnd; // bytes sent once this request was
};

// A range this connection watches: asked for, and neither unwatched nor refused.
struct WatchedRange
{
    uint32_t address;
    int32_t length;
    bool answered; // the server took it
    // The bytes our last write gave it, to tell a write that changes nothing.
    unsigned char lastWritten[MEMORY_MESSAGE_DATA];
    bool written;
};

// A write into a watched range, wholly sent, whose push has not come back yet.
struct AwaitedEcho
{
    uint32_t address; // the watched range
    int32_t length;
    MemoryMessage write;
    bool repeat; // it stored the same bytes there as the write before it
    double sentMs;
    unsigned long long sentEnd;
};

enum FailureKind
{
    FAILURE_NONE,
    FAILURE_CLOSED,
    FAILURE_BROKEN,
    FAILURE_TIMEOUT,
    FAILURE_PROTOCOL,
    FAILURE_CONNECT,
    FAILURE_REFUSED // the server refused our key, or our having none
};

// The TCP stream's bookkeeping; it belongs to the socket in `socket`.
struct StreamLink
{
    int socket = -1;
    bool connecting = false;
    double connectDeadlineMs = 0; // resolving and every address tried
    // A connection being made: the name's resolution, then its addresses in turn.
    bool resolving = false;
    unsigned long long resolveTicket = 0;
    std::vector<ServerEndpoint> endpoints;
    size_t endpointAt = 0;        // the next address to try
    double attemptDeadlineMs = 0; // the present address's share of the bound
    int connectError = 0;         // the last address's error (ETIMEDOUT: no answer)
    bool allRefused = true;       // every address tried refused the connection
    std::string serverName = "?";
    unsigned short serverPort = 0;

    std::deque<QueuedRecord> sendQueue;
    int headSent = 0; // bytes of the first queued record already sent
    std::deque<PendingRequest> pending;
    size_t sentCount = 0; // the first sentCount pending requests have been sent
    MemoryMessage incoming;
    int incomingFill = 0;

    long long nextId = 1;
    long long answeredId = 0;
    unsigned long long bytesSent = 0;
    unsigned long long bytesConfirmed = 0;
    double lastHeardMs = 0; // for the time-out: the connection's start counts
    double bytesCameMs = 0; // when bytes last came; 0 before any
    double lastSendProgressMs = 0;
    double openedMs = 0; // when the connection was made
    double rttMin = 0;   // the shortest round trip of a request so far
    // When replies confirmed how many bytes in all, over the last span of pacing.
    std::deque<std::pair<double, unsigned long long>> confirmations;

    bool everWatched = false; // a push before any watch answers nothing
    std::vector<WatchedRange> watches;
    std::deque<AwaitedEcho> echoes;      // in the order they were sent
    std::deque<RemoteMemoryPush> pushes; // waiting to be taken, oldest first
    long long refusedId = 0;             // the newest request the server refused

    // The first round trip of a connection, before it is reported made: a
    // server that refuses us (a key it wants, a cap) is known at connect.
    bool greeting = false;
    RemoteMemoryRequest greetingTrack = {};

    FailureKind failure = FAILURE_NONE;
    bool closedByServer = false; // its end of the stream, or a reset
    std::string failureText;
    int failedSocket = -1;
};

// What the caller set, and what outlives connections.
struct ClientSettings
{
    double replyTimeoutMs = DEFAULT_REPLY_TIMEOUT_MS;
    bool pacing = false;
    bool gathering = false;      // records queued wait for the end of the gathering
    bool connectRefused = false; // the last connect found nothing listening
    // The UDP endpoint of an IPv6 server (serverSockAddr names IPv4 only).
    ServerEndpoint udpServer = {};
    SecureLinkSettings security; // both empty: plain records
    std::string securityProblem;
};

// The secure link over a TCP socket, made once its connection is up; it
// belongs to `socket` and ends with it.
struct SecureTransport
{
    int socket = -1;
    SecureLink* link = nullptr;
    bool handshaking = false;
    double handshakeDeadlineMs = 0;
};

// The fatal-error hook of the blocking calls.
struct FatalHook
{
    Orla_ErrorHandler handler = nullptr; // null: RemoteMemoryDefaultErrorHandler
    void* data = nullptr;
};

// Where the client's console lines go: the program's handler, or the streams.
struct MessageChannel
{
    Orla_MessageHandler handler = nullptr; // null: standard output and standard error
    void* data = nullptr;
    bool quiet = false;
};

} // namespace

static StreamLink Link;
static ClientSettings Settings;
static SecureTransport Secure;
static FatalHook Hook;
static MessageChannel Channel;

Orla_MessageHandler SetRemoteMemoryMessageHandler(Orla_MessageHandler handler, void* data)
{
    Orla_MessageHandler previous = Channel.handler;
    Channel.handler = handler;
    Channel.data = data;
    return previous;
}

void SetRemoteMemoryQuiet(int quiet)
{
    Channel.quiet = quiet != 0;
}

int RemoteMemoryIsQuiet()
{
    return Channel.quiet ? 1 : 0;
}

// Every console line of the client passes here (printf's format).
static void Say(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void Say(int stream, const char* format, ...)
{
    if (Channel.quiet)
        return;
    va_list values;
    va_start(values, format);
    if (Channel.handler == nullptr)
        vfprintf(stream == ORLA_STREAM_ERR ? stderr : stdout, format, values);
    else
    {
        char line[512];
        vsnprintf(line, sizeof line, format, values);
        Channel.handler(stream, line, Channel.data);
    }
    va_end(values);
}

Orla_ErrorHandler SetRemoteMemoryErrorHandler(Orla_ErrorHandler handler, void* data)
{
    Orla_ErrorHandler previous =
        Hook.handler != nullptr ? Hook.handler : RemoteMemoryDefaultErrorHandler;
    Hook.handler = handler == RemoteMemoryDefaultErrorHandler ? nullptr : handler;
    Hook.data = data;
    return previous;
}

void RemoteMemoryDefaultErrorHandler(const Orla_Error* error, void*)
{
    fflush(stdout);
    if (error != nullptr && error->waitForEnter)
        getchar();
    exit(error != nullptr ? error->status : 1);
}

// A call that cannot do what it was asked: the client's line (printf's format)
// on standard output, then the hook with status 1. The reason stays readable
// in RemoteMemoryFailure(): the connection's words when it failed, else the
// line. Returns only when the program's handler returns.
static void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void Fatal(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    va_list again;
    va_copy(again, values);
    int length = vsnprintf(nullptr, 0, format, values);
    std::string line(length > 0 ? (size_t)length + 1 : 1, '\0');
    vsnprintf(&line[0], line.size(), format, again);
    va_end(again);
    va_end(values);
    line.resize(line.size() - 1);
    Say(ORLA_STREAM_OUT, "%s", line.c_str());
    if (Link.failure == FAILURE_NONE)
    {
        Link.failureText = line;
        while (!Link.failureText.empty() && Link.failureText.back() == '\n')
            Link.failureText.pop_back();
    }
    Orla_Error error = {1, line.c_str(), 0};
    if (Hook.handler == nullptr)
        RemoteMemoryDefaultErrorHandler(&error, nullptr);
    Hook.handler(&error, Hook.data);
}

double OrlaMemoryClient::MonotonicMilliseconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The server's addresses within waitMs: 1; -1 (why) when the name does not
// resolve; 0 (why) when the resolver gave no answer in time. Literal addresses
// need no resolver (and no file descriptor).
static int ResolveWithin(const std::string& bare, unsigned short port, int waitMs,
                         std::vector<ServerEndpoint>* endpoints, std::string* why)
{
    ServerEndpoint literal;
    if (LiteralEndpoint(bare, port, &literal))
    {
        endpoints->assign(1, literal);
        return 1;
    }
    unsigned long long ticket = ResolveInBackground(bare, port, why);
    if (ticket == 0)
        return -1;
    double end = MonotonicMilliseconds() + waitMs;
    for (;;)
    {
        double left = end - MonotonicMilliseconds();
        int outcome = ResolvedEndpoints(ticket, left > 0 ? (int)left + 1 : 0, endpoints, why);
        if (outcome == 1 || outcome == -1)
            return outcome;
        if (outcome == -2 || MonotonicMilliseconds() >= end)
        {
            *why = "no answer within " + std::to_string(waitMs / 1000) + " s";
            return 0;
        }
    }
}

// Whether a record may carry length bytes; a fatal error when not.
static bool CheckLength(const char* operation, int length)
{
    if (length > MEMORY_MESSAGE_DATA)
    {
        Fatal("Error in '%s': The maximum message size is %d.\n", operation, MEMORY_MESSAGE_DATA);
        return false;
    }
    if (length < 0)
    {
        Fatal("Error in '%s': The message size cannot be negative (%d).\n", operation, length);
        return false;
    }
    return true;
}

// Unused bytes are zeroed so that no stale memory leaves the process.
static void FillRecord(MemoryMessage* record, char type, unsigned short address, const void* source,
                       int length)
{
    memset(record, 0, sizeof *record);
    record->Type = type;
    record->Address = address;
    record->Length = length;
    if (source != nullptr && length > 0)
        memcpy(record->Data, source, (size_t)length);
}

static int WaitReadable(int socket, int milliseconds)
{
    pollfd p;
    p.fd = socket;
    p.events = POLLIN;
    p.revents = 0;
    if (poll(&p, 1, milliseconds) <= 0)
        return 0;
    return p.revents != 0 ? 1 : 0;
}

// A fresh link on socket, keeping the server's name.
static void ResetStream(int socket)
{
    std::string name = Link.serverName;
    unsigned short port = Link.serverPort;
    Link = StreamLink();
    Link.socket = socket;
    Link.serverName = name;
    Link.serverPort = port;
    memset(&Link.incoming, 0, sizeof Link.incoming);
    Link.lastHeardMs = Link.lastSendProgressMs = Link.openedMs = MonotonicMilliseconds();
}

// The bookkeeping follows the socket, so a caller that opens another starts clean.
static void FollowSocket()
{
    if (MemorySocketIP != Link.socket)
        ResetStream(MemorySocketIP);
}

static bool Secured()
{
    return !Settings.security.pskFile.empty() || !Settings.security.caFile.empty();
}

// The secure link of socket s, or null.
static SecureLink* SecureLinkOf(int s)
{
    return s >= 0 && Secure.socket == s ? Secure.link : nullptr;
}

// Closes a TCP socket, and its secure link first.
static void CloseStream(int s)
{
    if (s < 0)
        return;
    if (Secure.socket == s)
    {
        SecureLinkClose(Secure.link);
        Secure = SecureTransport();
    }
    close(s);
}

static void Fail(FailureKind kind, const std::string& text);

// The server closed the connection: before it answered anything (a cap, a
// reclaim, a server that wants TLS), or later.
static std::string ClosedText()
{
    return Link.greeting ? "closed the connection before its first reply" : "closed the connection";
}

// A failed send or receive: a reset or a broken pipe is the server closing
// the connection, as its end of the stream is; other errors are named.
static void FailOnError(int error)
{
    bool closed = error == ECONNRESET || error == EPIPE;
    Fail(FAILURE_BROKEN,
         closed ? ClosedText() : std::string("broke the connection: ") + strerror(error));
    Link.closedByServer = closed;
}

// The connection can no longer be trusted: it is closed and the reason kept.
static void Fail(FailureKind kind, const std::string& text)
{
    if (Link.failure != FAILURE_NONE)
        return;
    Link.failure = kind;
    Link.failureText = text;
    Link.failedSocket = Link.socket;
    CloseStream(Link.socket);
    if (MemorySocketIP == Link.socket)
        MemorySocketIP = -1;
    Link.socket = -1;
    Link.connecting = false;
    Link.sendQueue.clear();
    Link.headSent = 0;
    Link.pending.clear();
    Link.sentCount = 0;
    Link.echoes.clear();
}

// The server as the client's lines name it.
static std::string ServerWhere()
{
    return ServerLabel(Link.serverName, Link.serverPort);
}

// The blocking operations' way out: the client's message, then the hook.
// A failed connection is left closed with its reason, as the pipelined
// operations leave it; nothing of the call waits in the queues.
static void EndWithTheFailure()
{
    switch (Link.failure)
    {
    case FAILURE_TIMEOUT:
        Fatal("No reply from the Memory Server '%s' on port '%d' for %g s.\n",
              Link.serverName.c_str(), Link.serverPort, Settings.replyTimeoutMs / 1000.0);
        break;
    case FAILURE_NONE:
        if (Link.serverPort == 0)
            Fatal("No connection to a Memory Server.\n");
        else
            Fatal("No connection to the Memory Server %s.\n", ServerWhere().c_str());
        break;
    default:
        Fatal("%s\n", RemoteMemoryFailure());
        break;
    }
}

// The one place where the stream's bytes go to the socket: the byte count, 0
// when the link takes nothing now, -1 when the connection has failed.
static int TransportSend(const char* bytes, int length)
{
    SecureLink* secure = SecureLinkOf(Link.socket);
    if (secure == nullptr)
        return SendMessageIP(Link.socket, bytes, length);
    int n = SecureLinkSend(secure, bytes, length);
    if (n < 0 && errno == 0)
        errno = ECONNRESET;
    return n;
}

// The one place where the stream's bytes come from the socket: the byte
// count, 0 at the end of the stream, -1 when nothing has come, -2 on an error
// (in errno).
static int TransportReceive(char* bytes, int length)
{
    SecureLink* secure = SecureLinkOf(Link.socket);
    if (secure != nullptr)
    {
        int n = SecureLinkReceive(secure, bytes, length);
        if (n == -2 && errno == 0)
            errno = ECONNRESET;
        return n;
    }
    for (;;)
    {
        ssize_t n = recv(Link.socket, bytes, (size_t)length, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -1;
        return n < 0 ? -2 : (int)n;
    }
}

static bool IsOpen()
{
    return Link.socket >= 0 && !Link.connecting && Link.failure == FAILURE_NONE;
}

static void NoteRoundTrip(double ms)
{
    if (Link.rttMin <= 0 || ms < Link.rttMin)
        Link.rttMin = ms > 0.001 ? ms : 0.001;
}

// The watched range of exactly address and length, or null.
static WatchedRange* FindWatch(uint32_t address, int32_t length)
{
    for (WatchedRange& w : Link.watches)
        if (w.address == address && w.length == length)
            return &w;
    return nullptr;
}

// The bytes of [a, a + n) that a write of [b, b + m) stores: false when none.
static bool Overlap(uint32_t a, int32_t n, uint32_t b, int32_t m, uint32_t* from, uint32_t* to)
{
    uint32_t begin = a > b ? a : b;
    uint32_t end = a + (uint32_t)n < b + (uint32_t)m ? a + (uint32_t)n : b + (uint32_t)m;
    *from = begin;
    *to = end;
    return n > 0 && m > 0 && begin < end;
}

// Whether a record is a write that some watched range will push back.
static bool ExpectsEcho(const MemoryMessage& record)
{
    if (record.Type != MEMORY_MSG_WRITE)
        return false;
    uint32_t from, to;
    for (const WatchedRange& w : Link.watches)
        if (Overlap(w.address, w.length, record.Address, record.Length, &from, &to))
            return true;
    return false;
}

// Requests and echoes awaited, and when the oldest of them went out.
static size_t Awaited()
{
    return Link.sentCount + Link.echoes.size();
}

static double OldestAwaitedMs(double now)
{
    double oldest = now;
    if (Link.sentCount > 0 && Link.pending.front().sentMs < oldest)
        oldest = Link.pending.front().sentMs;
    if (!Link.echoes.empty() && Link.echoes.front().sentMs < oldest)
        oldest = Link.echoes.front().sentMs;
    return oldest;
}

// A write wholly sent: each watched range it stores into owes us a push.
static void AwaitEchoes(const MemoryMessage& write, double now, unsigned long long end)
{
    // Bounded for a server that never pushes back; the oldest is given up.
    static const size_t MAX_AWAITED_ECHOES = 1024;
    if (write.Type != MEMORY_MSG_WRITE)
        return;
    uint32_t from, to;
    for (WatchedRange& w : Link.watches)
    {
        if (!Overlap(w.address, w.length, write.Address, write.Length, &from, &to))
            continue;
        unsigned char* mine = w.lastWritten + (from - w.address);
        const char* theirs = write.Data + (from - write.Address);
        bool repeat = w.written && memcmp(mine, theirs, to - from) == 0;
        memcpy(mine, theirs, to - from);
        w.written = true;
        if (Link.echoes.size() >= MAX_AWAITED_ECHOES)
            Link.echoes.pop_front();
        Link.echoes.push_back(AwaitedEcho{w.address, w.length, write, repeat, now, end});
    }
}

// Bytes up to end have reached the server: what pacing counts as confirmed.
static void ConfirmBytes(unsigned long long end, double now)
{
    if (end <= Link.bytesConfirmed)
        return;
    if (Settings.pacing)
    {
        // Pruned as pacing reads it; bounded here for a queue that stays empty.
        if (Link.confirmations.size() >= 4096)
            Link.confirmations.pop_front();
        Link.confirmations.emplace_back(now, Link.bytesConfirmed);
    }
    Link.bytesConfirmed = end;
    while (!Link.echoes.empty() && Link.echoes.front().sentEnd <= end)
        Link.echoes.pop_front();
}

// How many bytes pacing lets be in flight while a request sent at oldestMs is
// the oldest awaited: 0 once that one is late (the link is queueing), LONG_MAX
// without pacing.
static long PacingWindow(double now, double oldestMs)
{
    if (!Settings.pacing)
        return LONG_MAX;
    double rtt = Link.rttMin;
    if (rtt <= 0)
        return PACING_MAX_IN_FLIGHT;
    double slack = rtt * PACING_RTT_FACTOR;
    if (slack < PACING_MARGIN_MS)
        slack = PACING_MARGIN_MS;
    if (now - oldestMs > rtt + slack)
        return 0;
    while (!Link.confirmations.empty() && Link.confirmations.front().first < now - rtt - slack)
        Link.confirmations.pop_front();
    long confirmed = 0;
    if (!Link.confirmations.empty())
        confirmed = (long)(Link.bytesConfirmed - Link.confirmations.front().second);
    long least =
        now - Link.openedMs < PACING_FIRST_MS ? PACING_FIRST_IN_FLIGHT : PACING_MIN_IN_FLIGHT;
    long window = confirmed > least ? confirmed : least;
    return window < PACING_MAX_IN_FLIGHT ? window : PACING_MAX_IN_FLIGHT;
}

static long BytesInFlight()
{
    return (long)(Link.bytesSent - Link.bytesConfirmed);
}

// Whether pacing holds the queue back now; with no request awaited it never does.
static bool HeldByPacing(double now)
{
    return Awaited() > 0 && BytesInFlight() >= PacingWindow(now, OldestAwaitedMs(now));
}

// Whether the kernel's own unsent bytes are few enough to hand it another record.
static bool KernelTakesMore()
{
    SecureLink* secure = SecureLinkOf(Link.socket);
    if (secure != nullptr && SecureLinkWantsWrite(secure))
        return false;
    pollfd p = {Link.socket, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
}

// Records handed to the link in one send at most: a frame's worth and more.
static const size_t MAX_GATHERED = 32;

// Hands queued records to the link while it takes them, as many together as
// pacing lets go, in one send; never waits.
static void SendQueued()
{
    while (IsOpen() && !Link.sendQueue.empty())
    {
        double now = MonotonicMilliseconds();
        // A record begun is finished whatever pacing says. A new one goes while
        // the bytes in flight before it are within the window, as if each went
        // alone; a request sent now would be the oldest awaited when none is.
        size_t awaited = Awaited();
        long window = PacingWindow(now, OldestAwaitedMs(now));
        long inFlight = BytesInFlight();
        if (Link.headSent == 0 &&
            ((awaited > 0 && inFlight >= window) || (Settings.pacing && !KernelTakesMore())))
            return;
        char bytes[MAX_GATHERED * RECORD_BYTES];
        int length = 0;
        for (size_t taken = 0; taken < Link.sendQueue.size() && taken < MAX_GATHERED; taken++)
        {
            if (taken > 0 && awaited > 0 && inFlight + length >= window)
                break;
            const QueuedRecord& q = Link.sendQueue[taken];
            int skip = taken == 0 ? Link.headSent : 0;
            memcpy(bytes + length, (const char*)&q.record + skip, (size_t)(RECORD_BYTES - skip));
            length += RECORD_BYTES - skip;
            if (q.id != 0 || ExpectsEcho(q.record))
                awaited++;
        }
        int n = TransportSend(bytes, length);
        if (n < 0)
        {
            FailOnError(errno);
            return;
        }
        if (n == 0)
            return;
        Link.lastSendProgressMs = now;
        Link.bytesSent += (unsigned long long)n;
        int left = n;
        while (left > 0)
        {
            int rest = RECORD_BYTES - Link.headSent;
            if (left < rest)
            {
                Link.headSent += left;
                break;
            }
            left -= rest;
            unsigned long long end = Link.bytesSent - (unsigned long long)left;
            long long id = Link.sendQueue.front().id;
            if (id == 0 && !Link.watches.empty())
                AwaitEchoes(Link.sendQueue.front().record, now, end);
            Link.sendQueue.pop_front();
            Link.headSent = 0;
            if (id == 0)
                continue;
            // Requests are sent in the order they were asked for.
            PendingRequest& sent = Link.pending[Link.sentCount++];
            sent.sentMs = now;
            sent.sentEnd = end;
            if (sent.track != nullptr)
            {
                sent.track->state = REMOTE_REQUEST_SENT;
                sent.track->sentMs = now;
            }
        }
        if (n < length)
            return;
    }
}

static bool Answers(const PendingRequest& request, const MemoryMessage& reply)
{
    return reply.Address == request.address && reply.Length == request.length;
}

static std::string Describe(uint32_t address, int32_t length)
{
    return "address " + std::to_string(address) + ", length " + std::to_string(length);
}

// A watch that will never be pushed (refused, passed over): no echo of it is awaited.
static void ForgetWatch(uint32_t address, int32_t length)
{
    for (size_t i = 0; i < Link.watches.size(); i++)
        if (Link.watches[i].address == address && Link.watches[i].length == length)
        {
            Link.watches.erase(Link.watches.begin() + (long)i);
            break;
        }
    for (size_t i = 0; i < Link.echoes.size();)
        if (Link.echoes[i].address == address && Link.echoes[i].length == length)
            Link.echoes.erase(Link.echoes.begin() + (long)i);
        else
            i++;
    for (size_t i = 0; i < Link.pushes.size();)
        if (Link.pushes[i].address == address && Link.pushes[i].length == length)
            Link.pushes.erase(Link.pushes.begin() + (long)i);
        else
            i++;
}

// A probe the server passed over: SKIPPED, and a watch of it forgotten.
static void SkipProbe()
{
    PendingRequest skipped = Link.pending.front();
    Link.pending.pop_front();
    Link.sentCount--;
    if (skipped.track != nullptr)
        skipped.track->state = REMOTE_REQUEST_SKIPPED;
    WatchedRange* watch =
        skipped.type == MEMORY_MSG_WATCH ? FindWatch(skipped.address, skipped.length) : nullptr;
    if (watch != nullptr && !watch->answered)
        ForgetWatch(skipped.address, skipped.length);
}

// Takes one whole reply or refusal: it must answer the oldest request sent.
static void TakeAnswer(const MemoryMessage& reply, double now)
{
    if (Link.sentCount == 0)
    {
        Fail(FAILURE_PROTOCOL, "sent a reply that answers no request");
        return;
    }
    if (!Answers(Link.pending.front(), reply))
    {
        // A server that does not know the swap or the watch passes over it,
        // and replies come in order: the next request's reply shows it.
        if (Link.pending.front().probe && Link.sentCount >= 2 && Answers(Link.pending[1], reply))
            SkipProbe();
        else
        {
            const PendingRequest& asked = Link.pending.front();
            Fail(FAILURE_PROTOCOL, "sent a reply for " + Describe(reply.Address, reply.Length) +
                                       " where " + Describe(asked.address, asked.length) +
                                       " was asked for");
            return;
        }
    }
    PendingRequest request = Link.pending.front();
    Link.pending.pop_front();
    Link.sentCount--;
    bool refused = reply.Type == MEMORY_MSG_REFUSAL;
    if (!refused && request.copyLength > 0 && request.destination != nullptr)
        memcpy(request.destination, reply.Data, (size_t)request.copyLength);
    if (request.track != nullptr)
    {
        request.track->state = refused ? REMOTE_REQUEST_REFUSED : REMOTE_REQUEST_ANSWERED;
        request.track->answeredMs = now;
    }
    if (request.type == MEMORY_MSG_WATCH)
    {
        WatchedRange* watch = FindWatch(request.address, request.length);
        if (watch != nullptr && !refused)
            watch->answered = true;
        else if (watch != nullptr && !watch->answered)
            ForgetWatch(request.address, request.length);
    }
    if (refused)
        Link.refusedId = request.id > 0 ? request.id : Link.refusedId;
    ConfirmBytes(request.sentEnd, now);
    if (request.id > 0)
        Link.answeredId = request.id;
    NoteRoundTrip(now - request.sentMs);
}

// Whether the bytes a write stored into a watched range are those a push shows.
static bool EchoMatches(const AwaitedEcho& echo, const MemoryMessage& push)
{
    uint32_t from, to;
    if (!Overlap(echo.address, echo.length, echo.write.Address, echo.write.Length, &from, &to))
        return false;
    return memcmp(push.Data + (from - echo.address), echo.write.Data + (from - echo.write.Address),
                  to - from) == 0;
}

// Takes one push: into the table when its range is watched. A push confirms our
// writes into its range up to the newest whose bytes it shows (the server
// sends the latest value, so it stands for the writes before too).
static void TakePush(const MemoryMessage& push, double now)
{
    if (!Link.everWatched)
    {
        Fail(FAILURE_PROTOCOL, "sent a push before any watch was asked for");
        return;
    }
    // A push of a range no longer watched was under way when the unwatch went out.
    if (FindWatch(push.Address, push.Length) == nullptr)
        return;
    RemoteMemoryPush* waiting = nullptr;
    for (RemoteMemoryPush& p : Link.pushes)
        if (p.address == push.Address && p.length == push.Length)
            waiting = &p;
    if (waiting == nullptr)
    {
        Link.pushes.emplace_back();
        waiting = &Link.pushes.back();
        memset(waiting, 0, sizeof *waiting);
        waiting->address = (unsigned short)push.Address;
        waiting->length = push.Length;
    }
    memcpy(waiting->data, push.Data, (size_t)push.Length);
    waiting->receivedMs = now;

    long newest = -1;
    for (size_t i = 0; i < Link.echoes.size(); i++)
        if (Link.echoes[i].address == push.Address && Link.echoes[i].length == push.Length &&
            EchoMatches(Link.echoes[i], push))
            newest = (long)i;
    if (newest < 0)
    {
        // Another client wrote last: our writes of the range are not shown, yet were pushed.
        for (size_t i = 0; i < Link.echoes.size();)
            if (Link.echoes[i].address == push.Address && Link.echoes[i].length == push.Length)
                Link.echoes.erase(Link.echoes.begin() + (long)i);
            else
                i++;
        return;
    }
    AwaitedEcho echo = Link.echoes[(size_t)newest];
    // A write that repeated the bytes before it may be shown by the earlier one's push.
    if (!echo.repeat)
        NoteRoundTrip(now - echo.sentMs);
    ConfirmBytes(echo.sentEnd, now);
}

// Takes one whole record from the server.
static void TakeRecord(const MemoryMessage& record, double now)
{
    switch (record.Type)
    {
    case MEMORY_MSG_REPLY:
    case MEMORY_MSG_REFUSAL:
        TakeAnswer(record, now);
        return;
    case MEMORY_MSG_PUSH:
        if (record.Length >= 1 && record.Length <= MEMORY_MESSAGE_DATA)
            TakePush(record, now);
        else
            Fail(FAILURE_PROTOCOL, "sent a push of length " + std::to_string(record.Length));
        return;
    default:
        break;
    }
    char text[64];
    snprintf(text, sizeof text, "sent a record that is not a reply (Type 0x%02x)",
             (unsigned)(unsigned char)record.Type);
    Fail(FAILURE_PROTOCOL, text);
}

// Takes what has come, whole records only; never waits. Bytes that answer
// nothing sent are a fault, as is the end of the stream.
static void TakeReplies()
{
    while (IsOpen())
    {
        // Many replies a read: a frame's worth comes together.
        char bytes[MAX_GATHERED * RECORD_BYTES];
        int n = TransportReceive(bytes, (int)sizeof bytes);
        if (n == -1)
            return;
        if (n == -2)
        {
            SecureLink* secure = SecureLinkOf(Link.socket);
            if (SecureLinkRefused(secure))
                Fail(FAILURE_REFUSED, "(TLS): " + SecureLinkFailure(secure, SECURE_LINK_REFUSED));
            else
                FailOnError(errno);
            return;
        }
        if (n == 0)
        {
            // A server with TLS says so to a client that spoke plain records.
            if (SecureLinkOf(Link.socket) == nullptr && Link.incomingFill >= 2 &&
                memcmp(&Link.incoming, SECURE_LINK_REFUSAL_ALERT, 2) == 0)
            {
                Fail(FAILURE_REFUSED,
                     "wants TLS with a key (KOLM_PSK_FILE): the Memory Server refused our key");
                return;
            }
            // A reply cut by the end of the stream keeps zeros where no byte
            // came, and still counts if it then answers its request.
            if (Link.incomingFill > 0 && Link.incoming.Type == MEMORY_MSG_REPLY &&
                Link.sentCount > 0 && Answers(Link.pending.front(), Link.incoming))
                TakeAnswer(Link.incoming, MonotonicMilliseconds());
            Link.incomingFill = 0;
            Fail(FAILURE_CLOSED, ClosedText());
            Link.closedByServer = true;
            return;
        }
        double now = MonotonicMilliseconds();
        Link.lastHeardMs = Link.bytesCameMs = now;
        for (int at = 0; at < n && IsOpen();)
        {
            int part = RECORD_BYTES - Link.incomingFill;
            if (part > n - at)
                part = n - at;
            memcpy((char*)&Link.incoming + Link.incomingFill, bytes + at, (size_t)part);
            at += part;
            Link.incomingFill += part;
            if (Link.incomingFill < RECORD_BYTES)
                break;
            Link.incomingFill = 0;
            TakeRecord(Link.incoming, now);
            memset(&Link.incoming, 0, sizeof Link.incoming);
        }
        // A short read drained the socket: asking again would only find nothing.
        // Bytes a secure link holds already are not in the socket, so it is asked again.
        if (n < (int)sizeof bytes && SecureLinkOf(Link.socket) == nullptr)
            return;
    }
}

// When the link will have moved nothing for the time-out; -1 when nothing is
// awaited. A write into a watched range awaits its push as a read its reply.
static double TimeoutDeadline()
{
    if (!IsOpen())
        return -1;
    if (Awaited() > 0)
    {
        double since = OldestAwaitedMs(MonotonicMilliseconds());
        if (Link.lastHeardMs > since)
            since = Link.lastHeardMs;
        return since + Settings.replyTimeoutMs;
    }
    if (!Link.sendQueue.empty())
        return Link.lastSendProgressMs + Settings.replyTimeoutMs;
    return -1;
}

static void CheckTimeout()
{
    double deadline = TimeoutDeadline();
    if (deadline >= 0 && MonotonicMilliseconds() >= deadline)
    {
        char text[64];
        snprintf(text, sizeof text, "gave no reply for %g s", Settings.replyTimeoutMs / 1000.0);
        Fail(FAILURE_TIMEOUT, text);
    }
}

static void ServiceLink()
{
    SendQueued();
    TakeReplies();
    CheckTimeout();
}

// Waits for the link (a reply, or room to send) up to the earliest deadline
// and at most maxMs, then services it.
static void WaitForLink(int maxMs)
{
    if (!IsOpen())
        return;
    double now = MonotonicMilliseconds();
    bool canSend = !Link.sendQueue.empty() && !HeldByPacing(now);
    SecureLink* secure = SecureLinkOf(Link.socket);
    if (secure != nullptr && SecureLinkWantsWrite(secure))
        canSend = true;
    pollfd p;
    p.fd = Link.socket;
    p.events = (short)(POLLIN | (canSend ? POLLOUT : 0));
    p.revents = 0;
    double deadline = TimeoutDeadline();
    double left = deadline < 0 ? maxMs : deadline - now;
    if (left > maxMs)
        left = maxMs;
    // Bytes already inside the secure link are not seen by poll.
    if (secure != nullptr && SecureLinkHasPending(secure))
        left = 0;
    if (left > 0)
        poll(&p, 1, (int)left + 1);
    ServiceLink();
}

static void QueueRecord(const MemoryMessage& record, bool latest, long long id)
{
    FollowSocket();
    if (latest)
        for (size_t i = Link.headSent > 0 ? 1 : 0; i < Link.sendQueue.size(); i++)
        {
            QueuedRecord& queued = Link.sendQueue[i];
            if (queued.latest && queued.record.Address == record.Address &&
                queued.record.Length == record.Length)
            {
                queued.record = record;
                if (!Settings.gathering)
                    SendQueued();
                return;
            }
        }
    // Nothing else may be dropped: a full queue is waited on, within the time-out.
    while (IsOpen() && Link.sendQueue.size() >= MAX_QUEUED_RECORDS)
        WaitForLink(1000);
    if (!IsOpen())
        return; // a write to a failed connection is lost, as a failed send always was
    if (Link.sendQueue.empty())
        Link.lastSendProgressMs = MonotonicMilliseconds();
    Link.sendQueue.push_back(QueuedRecord{record, latest, id});
    if (!Settings.gathering)
        SendQueued();
}

static long long QueueRequest(const MemoryMessage& record, void* destination, int copyLength,
                              RemoteMemoryRequest* track, bool probe)
{
    FollowSocket();
    // A watch is known from the moment it is asked for: the server takes it
    // before any write queued after it.
    if (record.Type == MEMORY_MSG_WATCH && IsOpen())
    {
        Link.everWatched = true;
        if (FindWatch(record.Address, record.Length) == nullptr)
        {
            WatchedRange watch;
            memset(&watch, 0, sizeof watch);
            watch.address = record.Address;
            watch.length = record.Length;
            Link.watches.push_back(watch);
        }
    }
    if (track != nullptr)
    {
        track->state = REMOTE_REQUEST_QUEUED;
        track->sentMs = track->answeredMs = 0;
    }
    if (!IsOpen())
        return 0;
    long long id = Link.nextId++;
    Link.pending.push_back(PendingRequest{id, record.Address, record.Length, destination,
                                          copyLength, track, probe, record.Type, 0, 0});
    QueueRecord(record, false, id);
    if (IsOpen() && !Settings.gathering)
        TakeReplies();
    return id;
}

// Waits until request id is answered: true, or a fatal error and false when it cannot be.
static bool AwaitAnswer(long long id)
{
    while (IsOpen() && Link.answeredId < id)
        WaitForLink(1000);
    if (id != 0 && Link.refusedId == id)
    {
        Fatal("Error Message reply.\n");
        return false;
    }
    if (id != 0 && Link.answeredId >= id)
        return true;
    EndWithTheFailure();
    return false;
}

int ConnectToRemoteMemory(const char* name, unsigned short port)
{
    if (!ConnectToRemoteMemoryIP(name, port))
    {
        Say(ORLA_STREAM_OUT, "Unable to connect to the Memory Server '%s' on port '%d'!\n", name,
            port);
        return 0;
    }
    if (!ConnectToRemoteMemoryUDP(name, (unsigned short)(port + 1)))
    {
        Say(ORLA_STREAM_OUT, "Unable to connect to the Memory Server '%s' on port '%d'!\n", name,
            port);
        return 0;
    }
    Say(ORLA_STREAM_OUT, "Successfully connected to the server!\n");
    return 1;
}

// Waits a little for the connection being made to move: the socket to connect,
// the handshake or the first reply.
static void AwaitConnectStep()
{
    if (Link.socket < 0 || Link.resolving)
    {
        poll(nullptr, 0, 5);
        return;
    }
    SecureLink* secure = SecureLinkOf(Link.socket);
    bool wantsWrite = (Link.connecting && (secure == nullptr || !Secure.handshaking)) ||
                      (secure != nullptr && SecureLinkWantsWrite(secure)) ||
                      (!Link.connecting && !Link.sendQueue.empty());
    if (secure != nullptr && SecureLinkHasPending(secure))
        return;
    pollfd p = {Link.socket, (short)(POLLIN | (wantsWrite ? POLLOUT : 0)), 0};
    poll(&p, 1, 20);
}

int ConnectToRemoteMemoryIP(const char* name, unsigned short port)
{
    int outcome = BeginConnectToRemoteMemoryIP(name, port);
    while (outcome == 0)
    {
        AwaitConnectStep();
        outcome = PollConnectToRemoteMemoryIP();
    }
    if (outcome < 0)
    {
        // Connecting failed: the lines of old, naming the address or the name.
        const std::string& why = Link.failureText;
        const std::string reached = "cannot be reached: ", resolved = "cannot be resolved: ";
        if (why.compare(0, reached.size(), reached) == 0)
            Say(ORLA_STREAM_ERR, "connect %s: %s\n", ServerWhere().c_str(),
                why.c_str() + reached.size());
        else if (why.compare(0, resolved.size(), resolved) == 0)
            Say(ORLA_STREAM_ERR, "resolve %s: %s\n", name, why.c_str() + resolved.size());
        else
            Say(ORLA_STREAM_ERR, "%s\n", RemoteMemoryFailure());
        return 0;
    }
    return 1;
}

int ConnectToRemoteMemoryUDP(const char* name, unsigned short port)
{
    MemorySocketUDP = ConnectToTheServerUDP(name, port);
    return MemorySocketUDP != -1;
}

// A non-blocking stream socket with its connection started; -1 (and *error) when it failed.
static int StartStream(const ServerEndpoint& endpoint, int* error)
{
    int s = socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s == -1)
    {
        *error = errno;
        return -1;
    }
    *error = 0;
    if (connect(s, (const sockaddr*)&endpoint.address, endpoint.length) != 0)
        *error = errno;
    if (*error == EINTR)
        *error = EINPROGRESS;
    if (*error != 0 && *error != EINPROGRESS)
    {
        close(s);
        return -1;
    }
    return s;
}

static void SetStreamOptions(int s)
{
    // Without it a write followed by a read waits for the peer's delayed ack.
    int one = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        Say(ORLA_STREAM_ERR, "setsockopt TCP_NODELAY: %s\n", strerror(errno));
    // Unsent records stay in our queue, where a newer pose can still replace them.
    int unsent = KERNEL_UNSENT_BYTES;
    setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
}

static int ConnectError(int s)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    return error;
}

// Why connecting failed, in the words that follow the server's name; a
// time-out has its own.
static std::string ConnectErrorText(int error)
{
    if (error == ETIMEDOUT)
        return "no answer within " + std::to_string(CONNECT_TIMEOUT_MS / 1000) + " s";
    return strerror(error);
}

// Waits up to ms for a stream socket's connection: its error (0 connected,
// ETIMEDOUT when it gave no answer).
static int AwaitConnection(int s, double ms)
{
    double deadline = MonotonicMilliseconds() + ms;
    for (double left = ms; left > 0; left = deadline - MonotonicMilliseconds())
    {
        pollfd p = {s, POLLOUT, 0};
        int ready = poll(&p, 1, (int)left + 1);
        if (ready > 0)
            return ConnectError(s);
        if (ready < 0 && errno != EINTR)
            return errno;
    }
    return ETIMEDOUT;
}

int OrlaMemoryClient::ConnectToTheServerIP(const char* name, unsigned short port)
{
    Settings.connectRefused = false;
    std::string bare = BareServerName(name);
    std::string label = ServerLabel(bare, port);
    double deadline = MonotonicMilliseconds() + CONNECT_TIMEOUT_MS;
    std::vector<ServerEndpoint> endpoints;
    std::string why;
    int resolved = ResolveWithin(bare, port, CONNECT_TIMEOUT_MS, &endpoints, &why);
    if (resolved != 1)
    {
        Say(ORLA_STREAM_ERR, "resolve %s: %s\n", name, why.c_str());
        Settings.connectRefused = resolved < 0;
        return -1;
    }
    // Each address in turn, each with its share of what is left of the bound,
    // so that a host that never answers is given up rather than waited on for
    // the kernel's retries.
    int s = -1;
    int error = 0;
    bool allRefused = true;
    for (size_t i = 0; i < endpoints.size() && s < 0; i++)
    {
        double left = deadline - MonotonicMilliseconds();
        if (left <= 0)
            break;
        s = StartStream(endpoints[i], &error);
        if (s >= 0 && error == EINPROGRESS)
            error = AwaitConnection(s, left / (double)(endpoints.size() - i));
        if (s >= 0 && error != 0)
        {
            close(s);
            s = -1;
        }
        allRefused = allRefused && error == ECONNREFUSED;
    }
    if (s < 0)
    {
        Say(ORLA_STREAM_ERR, "connect %s: %s\n", label.c_str(), ConnectErrorText(error).c_str());
        Settings.connectRefused = allRefused && error == ECONNREFUSED;
        return -1;
    }
    SetStreamOptions(s);
    if (Secured())
    {
        SecureLinkOutcome outcome;
        std::string problem;
        SecureLink* link =
            SecureLinkConnect(s, bare.c_str(), port, Settings.security, &outcome, &problem);
        if (link == nullptr)
        {
            Say(ORLA_STREAM_ERR, "%s\n", problem.c_str());
            close(s);
            return -1;
        }
        // One TCP connection at a time: a link left from another is an orphan.
        SecureLinkClose(Secure.link);
        Secure = SecureTransport();
        Secure.socket = s;
        Secure.link = link;
    }
    return s;
}

// Connecting failed: every address was tried, or the bound ran out.
static int FailConnecting()
{
    int error = Link.connectError != 0 ? Link.connectError : ETIMEDOUT;
    bool refused = Link.allRefused && error == ECONNREFUSED;
    Fail(FAILURE_CONNECT, "cannot be reached: " + ConnectErrorText(error));
    Settings.connectRefused = refused;
    return -1;
}

// Starts the connection to the next address that takes a start: 0 under
// way, -1 when none is left or the bound has run out.
static int ConnectToNextEndpoint()
{
    if (Link.socket >= 0)
    {
        CloseStream(Link.socket);
        if (MemorySocketIP == Link.socket)
            MemorySocketIP = -1;
        Link.socket = -1;
    }
    while (Link.endpointAt < Link.endpoints.size())
    {
        double now = MonotonicMilliseconds();
        if (now >= Link.connectDeadlineMs)
        {
            Link.connectError = ETIMEDOUT;
            Link.allRefused = false;
            break;
        }
        const ServerEndpoint& endpoint = Link.endpoints[Link.endpointAt++];
        int error = 0;
        int s = StartStream(endpoint, &error);
        if (s < 0)
        {
            Link.connectError = error;
            Link.allRefused = Link.allRefused && error == ECONNREFUSED;
            continue;
        }
        size_t left = Link.endpoints.size() - Link.endpointAt + 1;
        Link.attemptDeadlineMs = now + (Link.connectDeadlineMs - now) / (double)left;
        MemorySocketIP = Link.socket = s;
        Link.connecting = true;
        return 0;
    }
    return FailConnecting();
}

int BeginConnectToRemoteMemoryIP(const char* name, unsigned short port)
{
    CloseRemoteMemoryIP();
    Settings.connectRefused = false;
    Link.serverName = BareServerName(name);
    Link.serverPort = port;
    ResetStream(-1);
    Link.connecting = true;
    Link.connectDeadlineMs = MonotonicMilliseconds() + CONNECT_TIMEOUT_MS;
    ServerEndpoint literal;
    if (LiteralEndpoint(Link.serverName, port, &literal))
        Link.endpoints.assign(1, literal);
    else
    {
        // Afresh on every call, off the caller's thread: a reconnection follows
        // a changed address, and a resolver that hangs holds no one.
        std::string why;
        Link.resolveTicket = ResolveInBackground(Link.serverName, port, &why);
        if (Link.resolveTicket == 0)
        {
            Fail(FAILURE_CONNECT, "cannot be resolved: " + why);
            return -1;
        }
        Link.resolving = true;
        return PollConnectToRemoteMemoryIP();
    }
    if (ConnectToNextEndpoint() < 0)
        return -1;
    return PollConnectToRemoteMemoryIP();
}

// Follows the first round trip: 1 once it is answered, 0 while it is awaited,
// -1 when the connection failed first.
static int FollowGreeting()
{
    ServiceLink();
    if (Link.failure != FAILURE_NONE)
        return -1;
    int state = Link.greetingTrack.state;
    if (state != REMOTE_REQUEST_ANSWERED && state != REMOTE_REQUEST_REFUSED)
        return 0;
    Link.greeting = false;
    return 1;
}

// The connection is up: its first round trip is asked for (a read of nothing),
// and the link is open for records once it is answered.
static int Connected()
{
    Link.connecting = false;
    Link.endpoints.clear();
    Link.lastHeardMs = Link.lastSendProgressMs = Link.openedMs = MonotonicMilliseconds();
    Link.greeting = true;
    Link.greetingTrack = RemoteMemoryRequest();
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_READ, 0, nullptr, 0);
    Link.pending.push_back(
        PendingRequest{-1, 0, 0, nullptr, 0, &Link.greetingTrack, false, MEMORY_MSG_READ, 0, 0});
    Link.sendQueue.push_back(QueuedRecord{record, false, -1});
    return FollowGreeting();
}

// One step of the TLS handshake of a connection being made, never waiting.
static int ContinueHandshake()
{
    SecureLinkOutcome outcome;
    int step = SecureLinkHandshake(Secure.link, &outcome);
    if (step > 0)
    {
        Secure.handshaking = false;
        return Connected();
    }
    if (step < 0)
    {
        if (outcome != SECURE_LINK_REFUSED && SecureLinkClosedByPeer(Secure.link))
        {
            Fail(FAILURE_CLOSED, "closed the connection before the TLS handshake ended");
            Link.closedByServer = true;
            return -1;
        }
        Fail(outcome == SECURE_LINK_REFUSED ? FAILURE_REFUSED : FAILURE_CONNECT,
             "(TLS): " + SecureLinkFailure(Secure.link, outcome));
        return -1;
    }
    if (MonotonicMilliseconds() < Secure.handshakeDeadlineMs)
        return 0;
    Fail(FAILURE_CONNECT, "(TLS): no TLS handshake within " +
                              std::to_string(SECURE_LINK_HANDSHAKE_MS / 1000) + " s");
    return -1;
}

// The name's resolution, followed without waiting: then its first address.
static int ContinueResolving()
{
    std::string why;
    int outcome = ResolvedEndpoints(Link.resolveTicket, 0, &Link.endpoints, &why);
    if (outcome == 0 && MonotonicMilliseconds() < Link.connectDeadlineMs)
        return 0;
    Link.resolving = false;
    if (outcome != 1)
    {
        bool refused = outcome == -1;
        Fail(FAILURE_CONNECT, "cannot be resolved: " +
                                  (refused ? why
                                           : "no answer within " +
                                                 std::to_string(CONNECT_TIMEOUT_MS / 1000) + " s"));
        Settings.connectRefused = refused;
        return -1;
    }
    Link.endpointAt = 0;
    return ConnectToNextEndpoint();
}

int PollConnectToRemoteMemoryIP()
{
    FollowSocket();
    if (Link.failure != FAILURE_NONE)
        return -1;
    if (Link.resolving)
    {
        if (ContinueResolving() < 0)
            return -1;
        if (Link.resolving)
            return 0;
    }
    if (Link.socket < 0)
        return -1;
    if (!Link.connecting)
        return Link.greeting ? FollowGreeting() : 1;
    if (Secure.handshaking && Secure.socket == Link.socket)
        return ContinueHandshake();
    pollfd p = {Link.socket, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0)
    {
        if (MonotonicMilliseconds() < Link.attemptDeadlineMs)
            return 0;
        // This address gave no answer in its share of the bound: the next one.
        Link.connectError = ETIMEDOUT;
        Link.allRefused = false;
        return ConnectToNextEndpoint() < 0 ? -1 : PollConnectToRemoteMemoryIP();
    }
    int error = ConnectError(Link.socket);
    if (error != 0)
    {
        Link.connectError = error;
        Link.allRefused = Link.allRefused && error == ECONNREFUSED;
        return ConnectToNextEndpoint() < 0 ? -1 : PollConnectToRemoteMemoryIP();
    }
    SetStreamOptions(Link.socket);
    if (!Secured())
        return Connected();
    std::string problem;
    SecureLink* link =
        SecureLinkStart(Link.socket, Link.serverName.c_str(), Settings.security, &problem);
    if (link == nullptr)
    {
        Fail(FAILURE_CONNECT, "(TLS): " + problem);
        return -1;
    }
    SecureLinkClose(Secure.link);
    Secure = SecureTransport();
    Secure.socket = Link.socket;
    Secure.link = link;
    Secure.handshaking = true;
    Secure.handshakeDeadlineMs = MonotonicMilliseconds() + SECURE_LINK_HANDSHAKE_MS;
    return ContinueHandshake();
}

int RemoteMemoryConnectRefused()
{
    return Settings.connectRefused ? 1 : 0;
}

void CloseRemoteMemoryIP()
{
    CloseStream(MemorySocketIP);
    if (Link.socket != MemorySocketIP)
        CloseStream(Link.socket);
    MemorySocketIP = -1;
    ResetStream(-1);
}

int OrlaMemoryClient::ConnectToTheServerUDP(const char* name, unsigned short port)
{
    memset(&serverSockAddr, 0, sizeof serverSockAddr);
    memset(&Settings.udpServer, 0, sizeof Settings.udpServer);
    std::vector<ServerEndpoint> endpoints;
    std::string why;
    if (ResolveWithin(BareServerName(name), port, CONNECT_TIMEOUT_MS, &endpoints, &why) != 1)
    {
        Say(ORLA_STREAM_ERR, "resolve %s: %s\n", name, why.c_str());
        return -1;
    }
    // The first address, as the TCP side tries it first; an IPv6 one is kept
    // here, and serverSockAddr, which names IPv4 only, stays zero.
    const ServerEndpoint& server = endpoints.front();
    int family = server.address.ss_family;
    if (family == AF_INET)
        memcpy(&serverSockAddr, &server.address, sizeof serverSockAddr);
    else
        Settings.udpServer = server;

    int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == -1)
    {
        Say(ORLA_STREAM_ERR, "socket (UDP): %s\n", strerror(errno));
        return -1;
    }
    sockaddr_storage local;
    memset(&local, 0, sizeof local);
    local.ss_family = (sa_family_t)family;
    socklen_t localLength = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (family == AF_INET)
        ((sockaddr_in*)&local)->sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, (sockaddr*)&local, localLength) != 0)
    {
        Say(ORLA_STREAM_ERR, "bind (UDP): %s\n", strerror(errno));
        close(s);
        return -1;
    }
    return s;
}

// Where datagrams go: serverSockAddr, or the IPv6 server it cannot name.
static const sockaddr* UdpDestination(socklen_t* length)
{
    if (serverSockAddr.sin_family != AF_INET && Settings.udpServer.address.ss_family == AF_INET6)
    {
        *length = Settings.udpServer.length;
        return (const sockaddr*)&Settings.udpServer.address;
    }
    *length = sizeof serverSockAddr;
    return (const sockaddr*)&serverSockAddr;
}

void WriteOnRemoteMemoryIP(const void* source, unsigned short address, int length)
{
    if (!CheckLength("WriteOnRemoteMemory", length))
        return;
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_WRITE, address, source, length);
    QueueRecord(record, false, 0);
}

void WriteLatestOnRemoteMemoryIP(const void* source, unsigned short address, int length)
{
    if (!CheckLength("WriteOnRemoteMemory", length))
        return;
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_WRITE, address, source, length);
    QueueRecord(record, true, 0);
}

void WriteOnRemoteMemoryUDP(const void* source, unsigned short address, int length)
{
    if (!CheckLength("WriteOnRemoteMemory", length))
        return;
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_WRITE, address, source, length);
    SendMessageUDP(MemorySocketUDP, (const char*)&record, sizeof record);
}

// A read of a checked length, queued: its number, or 0.
static long long QueueRead(void* destination, unsigned short address, int length,
                           RemoteMemoryRequest* track)
{
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_READ, address, nullptr, length);
    return QueueRequest(record, destination, length, track, false);
}

void ReadFromRemoteMemoryIP(void* destination, unsigned short address, int length)
{
    if (CheckLength("ReadFromRemoteMemory", length))
        AwaitAnswer(QueueRead(destination, address, length, nullptr));
}

int SwapOnRemoteMemoryIP(unsigned short address, uint32_t expected, uint32_t desired, uint32_t* old)
{
    uint32_t found = 0;
    RemoteMemoryRequest request = {&found, 0, 0, 0};
    if (!AwaitAnswer(RequestSwapOnRemoteMemoryIP(&request, address, expected, desired, false)))
        return 0;
    if (old != nullptr)
        *old = found;
    return found == expected;
}

long long RequestFromRemoteMemoryIP(void* destination, unsigned short address, int length)
{
    if (!CheckLength("ReadFromRemoteMemory", length))
        return 0;
    return QueueRead(destination, address, length, nullptr);
}

long long RequestTrackedFromRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address,
                                           int length)
{
    if (!CheckLength("ReadFromRemoteMemory", length))
    {
        request->state = REMOTE_REQUEST_QUEUED;
        request->sentMs = request->answeredMs = 0;
        return 0;
    }
    return QueueRead(request->destination, address, length, request);
}

long long RequestSwapOnRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address,
                                      uint32_t expected, uint32_t desired, bool probe)
{
    uint32_t words[2] = {expected, desired};
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_SWAP, address, words, MEMORY_SWAP_LENGTH);
    return QueueRequest(record, request->destination, 4, request, probe);
}

long long RequestWatchOnRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address,
                                       int length, bool probe)
{
    if (length == 0)
    {
        Fatal("Error in 'WatchOnRemoteMemory': The watched size cannot be 0.\n");
        request->state = REMOTE_REQUEST_QUEUED;
        request->sentMs = request->answeredMs = 0;
        return 0;
    }
    if (!CheckLength("WatchOnRemoteMemory", length))
    {
        request->state = REMOTE_REQUEST_QUEUED;
        request->sentMs = request->answeredMs = 0;
        return 0;
    }
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_WATCH, address, nullptr, length);
    return QueueRequest(record, request->destination, length, request, probe);
}

void UnwatchRemoteMemoryIP(unsigned short address, int length)
{
    if (!CheckLength("UnwatchRemoteMemory", length))
        return;
    FollowSocket();
    ForgetWatch(address, length);
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_UNWATCH, address, nullptr, length);
    QueueRecord(record, false, 0);
}

long long RequestOwnOnRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address,
                                     int length, int flags, bool probe)
{
    if (length == 0)
    {
        Fatal("Error in 'OwnOnRemoteMemory': The owned size cannot be 0.\n");
        request->state = REMOTE_REQUEST_QUEUED;
        request->sentMs = request->answeredMs = 0;
        return 0;
    }
    if (!CheckLength("OwnOnRemoteMemory", length))
    {
        request->state = REMOTE_REQUEST_QUEUED;
        request->sentMs = request->answeredMs = 0;
        return 0;
    }
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_OWN, address, nullptr, length);
    record.Data[0] = (char)flags;
    return QueueRequest(record, request->destination, length, request, probe);
}

void DisownRemoteMemoryIP(unsigned short address, int length)
{
    if (length == 0)
    {
        Fatal("Error in 'DisownRemoteMemory': The owned size cannot be 0.\n");
        return;
    }
    if (!CheckLength("DisownRemoteMemory", length))
        return;
    MemoryMessage record;
    FillRecord(&record, MEMORY_MSG_DISOWN, address, nullptr, length);
    QueueRecord(record, false, 0);
}

int TakeRemoteMemoryPush(RemoteMemoryPush* push)
{
    FollowSocket();
    if (Link.pushes.empty())
        return 0;
    *push = Link.pushes.front();
    Link.pushes.pop_front();
    return 1;
}

double RemoteMemoryLastHeard()
{
    FollowSocket();
    return Link.bytesCameMs;
}

int ServiceRemoteMemoryIP()
{
    FollowSocket();
    ServiceLink();
    return IsOpen() ? (int)Link.pending.size() : -1;
}

int WaitOnRemoteMemoryIP(int milliseconds)
{
    FollowSocket();
    if (IsOpen() && (!Link.pending.empty() || !Link.sendQueue.empty() || !Link.watches.empty()))
        WaitForLink(milliseconds);
    else
        ServiceLink();
    return IsOpen() ? (int)Link.pending.size() : -1;
}

const char* RemoteMemoryFailure()
{
    static std::string text;
    if (Link.failure == FAILURE_NONE)
        return Link.failureText.c_str();
    text = "Memory Server " + ServerWhere() + " " + Link.failureText;
    return text.c_str();
}

const char* RemoteMemoryFailureCause()
{
    return Link.failureText.c_str();
}

int RemoteMemoryClosedByServer()
{
    return Link.closedByServer ? 1 : 0;
}

long long RemoteMemoryAnswered()
{
    return Link.answeredId;
}

long RemoteMemoryBytesInFlight()
{
    return (long)(Link.bytesSent - Link.bytesConfirmed);
}

double RemoteMemoryRoundTrip()
{
    return Link.rttMin;
}

void SetRemoteMemoryPacing(int on)
{
    Settings.pacing = on != 0;
}

void GatherRemoteMemorySends(int on)
{
    Settings.gathering = on != 0;
    FollowSocket();
    if (!Settings.gathering && IsOpen())
        SendQueued();
}

int RemoteMemoryRefusedKey()
{
    return Link.failure == FAILURE_REFUSED ? 1 : 0;
}

// Takes the settings when every file in them can be used; else why not.
static const char* TakeSecurity(const SecureLinkSettings& security)
{
    if (!SecureLinkCheckSettings(security, &Settings.securityProblem))
        return Settings.securityProblem.c_str();
    Settings.security = security;
    return nullptr;
}

const char* SetRemoteMemorySecurity(const char* pskFile, const char* caFile)
{
    SecureLinkSettings security = Settings.security;
    security.pskFile = pskFile != nullptr ? pskFile : "";
    security.caFile = caFile != nullptr ? caFile : "";
    return TakeSecurity(security);
}

const char* SetRemoteMemoryClientCertificate(const char* certificateFile, const char* keyFile)
{
    SecureLinkSettings security = Settings.security;
    security.certificateFile = certificateFile != nullptr ? certificateFile : "";
    security.privateKeyFile = keyFile != nullptr ? keyFile : "";
    if (security.certificateFile.empty() != security.privateKeyFile.empty())
    {
        Settings.securityProblem = "a client certificate and its private key go together";
        return Settings.securityProblem.c_str();
    }
    return TakeSecurity(security);
}

void SetRemoteMemoryTimeout(double seconds)
{
    Settings.replyTimeoutMs = seconds > 0 ? seconds * 1000.0 : DEFAULT_REPLY_TIMEOUT_MS;
    if (Settings.replyTimeoutMs < 1)
        Settings.replyTimeoutMs = 1;
}

double RemoteMemoryTimeout()
{
    return Settings.replyTimeoutMs / 1000.0;
}

// A reply to an earlier, re-sent request must not be taken for the next one's.
static void DropQueuedDatagrams(int socket)
{
    char scratch[sizeof(MemoryMessage)];
    while (recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) >= 0)
    {
    }
}

void ReadFromRemoteMemoryUDP(void* destination, unsigned short address, int length)
{
    if (!CheckLength("ReadFromRemoteMemory", length))
        return;
    MemoryMessage request;
    FillRecord(&request, MEMORY_MSG_READ, address, nullptr, length);
    DropQueuedDatagrams(MemorySocketUDP);
    MemoryMessage reply;
    for (int attempt = 0; attempt < UDP_READ_TRIES; attempt++)
    {
        SendMessageUDP(MemorySocketUDP, (const char*)&request, sizeof request);
        int received = ReceiveMessageUDP(MemorySocketUDP, (char*)&reply, sizeof reply);
        if (received < 0)
            return;
        if (received == 0)
            continue;
        if (reply.Type != MEMORY_MSG_REPLY)
        {
            Fatal("Error Message reply\n");
            return;
        }
        if (length > 0)
            memcpy(destination, reply.Data, (size_t)length);
        return;
    }
    ServerEndpoint server;
    memset(&server, 0, sizeof server);
    socklen_t toLength = 0;
    const sockaddr* to = UdpDestination(&toLength);
    memcpy(&server.address, to, toLength);
    unsigned short udpPort = ntohs(to->sa_family == AF_INET6 ? ((const sockaddr_in6*)to)->sin6_port
                                                             : ((const sockaddr_in*)to)->sin_port);
    Fatal("Error in 'ReadFromRemoteMemory': No reply from the Memory Server at %s on UDP port %d "
          "after %d tries.\n",
          EndpointText(server).c_str(), udpPort, UDP_READ_TRIES);
}

int OrlaMemoryClient::SendMessageIP(int socket, const char* buffer, int length)
{
    for (;;)
    {
        // A server that has gone must not kill us by SIGPIPE; the next read reports it.
        ssize_t n = send(socket, buffer, (size_t)length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n < 0 ? -1 : (int)n;
    }
}

int OrlaMemoryClient::SendMessageUDP(int socket, const char* buffer, int length)
{
    ssize_t n;
    do
    {
        socklen_t toLength = 0;
        const sockaddr* to = UdpDestination(&toLength);
        n = sendto(socket, buffer, (size_t)length, MSG_NOSIGNAL, to, toLength);
    } while (n < 0 && errno == EINTR);
    return (int)n;
}

int OrlaMemoryClient::ReceiveMessageIP(int socket, char* buffer, int length)
{
    for (;;)
    {
        ssize_t n = recv(socket, buffer, (size_t)length, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return -1;
        if (n < 0)
        {
            Fatal("Error reading socket number %d\n", socket);
            return -2;
        }
        return (int)n;
    }
}

// Whether a datagram's sender is the server's endpoint.
static bool FromTheServer(const sockaddr_storage& sender, socklen_t senderLength)
{
    socklen_t length = 0;
    const sockaddr* server = UdpDestination(&length);
    if (sender.ss_family != server->sa_family || senderLength < length)
        return false;
    if (server->sa_family == AF_INET)
    {
        const sockaddr_in* a = (const sockaddr_in*)&sender;
        const sockaddr_in* b = (const sockaddr_in*)server;
        return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
    }
    const sockaddr_in6* a = (const sockaddr_in6*)&sender;
    const sockaddr_in6* b = (const sockaddr_in6*)server;
    return memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
           a->sin6_port == b->sin6_port;
}

int OrlaMemoryClient::ReceiveMessageUDP(int socket, char* buffer, int length)
{
    double deadline = MonotonicMilliseconds() + UDP_REPLY_TIMEOUT_MS;
    for (;;)
    {
        double left = deadline - MonotonicMilliseconds();
        if (left <= 0 || !WaitReadable(socket, (int)left + 1))
            return 0;
        memset(buffer, 0, (size_t)length);
        sockaddr_storage sender;
        socklen_t senderLength = sizeof sender;
        ssize_t n = recvfrom(socket, buffer, (size_t)length, MSG_DONTWAIT, (sockaddr*)&sender,
                             &senderLength);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
        {
            Fatal("Error reading UDP socket number %d\n", socket);
            return -1;
        }
        // Only the server's endpoint may answer; anything else is dropped.
        if (FromTheServer(sender, senderLength))
            return 1;
    }
}

int OrlaMemoryClient::IsThereAMsg(int socket)
{
    return WaitReadable(socket, 0);
}

void CloseConnectionToRemoteMemory()
{
    CloseRemoteMemoryIP();
    if (MemorySocketUDP != -1)
        close(MemorySocketUDP);
    MemorySocketUDP = -1;
}
