// The Memory Server's event loop: the TCP listener, every connection, the UDP
// socket, the log and the stop signals are served by one epoll loop, with
// non-blocking sockets and a bounded reply queue per connection, so that no
// client can stall the others and no request can touch memory outside the
// block. Idle and greedy clients cannot lock others out: an incomplete record
// (and a TLS handshake, which counts as one) has a time limit, each address a
// number of connections, and when descriptors run out a connection that never
// completed a record makes room for a newcomer, or else one silent for long.
// Every byte of a connection goes through Receive and Send, plain or TLS,
// except in a busy round, when the plain links' receives and then their sends
// are made side by side on the pool's threads while this thread waits; all
// else (the block, the records, the queues, the watches) stays on this one.
#include "MemoryServer.h"
#include "IoPool.h"
#include "MemoryClient.h"
#include "SecureLink.h"
#include "ServerLog.h"
#include "ServerTls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <unordered_map>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace RemoteMemoryTls;

static const int RECORD = (int)sizeof(MemoryMessage);
// Replies waiting for a client that does not read them; then it is closed.
static const size_t MAX_QUEUED_REPLIES = 1024;
// Bytes taken from one connection per wake-up, so that a busy one cannot starve the rest.
static const size_t READ_CHUNK = 16384;
static const int DATAGRAMS_PER_WAKEUP = 64;
static const int EVENTS_PER_ROUND = 64;
// Fewer connections than this in a round are served in turn: the pool's
// hand-over would cost more than it saves.
static const size_t SIDE_BY_SIDE = 4;
static const int MAX_DESCRIPTOR = 1 << 20;
// Incomplete records are looked for this often.
static const int SWEEP_MS = 250;
// A connection that has completed records and is silent for less than this is
// never closed to make room: Kolm sends in every frame, at least once a
// second, and a pause of a few seconds (a busy machine, a slow link) is no sign
// of a stranger.
static const uint64_t IDLE_TO_MAKE_ROOM_MS = 10000;
// A newcomer has this long to complete its first record or its handshake
// before it may be closed to make room: a keyed client's handshake takes a
// few milliseconds more than a stranger's half-open hello.
static const uint64_t GRACE_TO_MAKE_ROOM_MS = 1000;
// An address may begin this many seconds' worth of TLS handshakes at once.
static const unsigned HANDSHAKE_BURST_SECONDS = 4;
// TLS's records are at most this large: bytes handed to the link at once.
static const size_t TLS_PIECE = 16384;

enum RecordOutcome
{
    RECORD_WRITTEN,
    RECORD_REPLY,
    RECORD_BAD
};

struct Connection
{
    bool open = false;
    bool wantsWrite = false;
    std::string peer;
    std::string peerHost;       // the address alone, for refusals
    std::string peerKey;        // its host for the per-address cap
    uint64_t accepted = 0;      // when it was accepted
    uint64_t lastHeard = 0;     // when bytes last came, or when it was accepted
    uint64_t recordStarted = 0; // when the incomplete record in `in` began
    bool completedRecord = false;
    SecureLink* tls = nullptr; // null on a plain link
    bool handshaking = false;  // a TLS link whose handshake has not finished
    bool ready = false;        // in the ready list: its link holds bytes already received
    MemoryRecordStream in = {};
    std::vector<char> out;
    size_t outStart = 0;
    // The last pushes queued lie in out[pushStart, pushEnd).
    size_t pushStart = 0;
    size_t pushEnd = 0;
};

// One socket call of a round, made on the pool: a plain connection's receive
// into its own chunk, or the send of what its queue holds.
struct IoItem
{
    int fd;
    ssize_t result;
    int error;
};

struct HandshakeBudget
{
    double handshakes = 0; // whole ones may begin
    uint64_t updated = 0;  // when it was last refilled
};

struct Server
{
    const MemoryServerOptions* options = nullptr;
    unsigned char* memory = nullptr;
    int epoll = -1;
    int listener = -1;
    int udp = -1;
    int signals = -1;
    int reserve = -1;      // a spare descriptor, given up to refuse a client when none are left
    bool listening = true; // false while no descriptor is left even to refuse a client
    int logWatched = -1;   // the log descriptor while the loop waits to write it
    bool logWatchable = true;
    uint64_t lastSweep = 0;
    size_t openConnections = 0;
    std::vector<Connection> connections;               // indexed by descriptor
    std::unordered_map<std::string, unsigned> perPeer; // open connections by PeerHostKey
    ServerTls tls;
    uint64_t handshakeLimitMs = 0;
    // TLS connections whose received bytes wait inside their link, where
    // epoll cannot see them: served again without waiting.
    std::vector<int> ready;
    MemoryWatches watches;
    MemoryWatches* watchesServed = nullptr; // &watches, or null with --no-watches
    MemoryOwners owners;
    MemoryOwners* ownersServed = nullptr;   // &owners, or null with --no-owners
    std::vector<MemoryOwners::Range> ended; // scratch: a closed connection's ranges
    std::vector<int> dueConnections;
    // TLS handshakes each address may still begin: a handshake costs the loop
    // milliseconds of arithmetic, so one address reconnecting as fast as it
    // can would hold up every other client. Full budgets are dropped.
    std::unordered_map<std::string, HandshakeBudget> handshakeBudgets;
    IoPool pool;
    std::vector<IoItem> receiving; // plain connections with bytes for this round
    std::vector<IoItem> sending;
    std::vector<char> chunks; // EVENTS_PER_ROUND chunks of READ_CHUNK bytes
    uint64_t roundTime = 0;   // the clock when this round of the loop began
};

bool MemoryServerServesUdp(const MemoryServerOptions& options)
{
    if (options.pskFile != nullptr || options.tlsCertificate != nullptr)
        return false;
    return options.udp;
}

// Whether a peer may use the session: every address unless --allow named some.
static bool IsAllowed(const Server& server, const sockaddr_storage& peer)
{
    if (server.options->allowed.empty())
        return true;
    for (const MemoryServerAllow& allow : server.options->allowed)
        if (PeerAllowed(peer, allow))
            return true;
    return false;
}

// The part of [address, address + length) inside the block, computed without overflow.
static uint32_t BytesInBlock(uint32_t size, uint32_t address, int32_t length)
{
    if (address >= size)
        return 0;
    uint32_t room = size - address;
    return (uint32_t)length < room ? (uint32_t)length : room;
}

// Where a record is applied: the block, the watches and the owners (each
// null when not served) and the connection whose record it is (-1: a datagram).
struct RecordPlace
{
    unsigned char* memory;
    uint32_t size;
    MemoryWatches* watches;
    int connection;
    MemoryOwners* owners;
};

// Whether a store of n bytes at address may be made: none into another's range.
static bool MayStore(const RecordPlace& place, uint32_t address, uint32_t n)
{
    return place.owners == nullptr || !place.owners->Blocks(place.connection, address, n);
}

static void Answer(MemoryMessage* reply, char type, const MemoryMessage& request)
{
    memset(reply, 0, sizeof *reply);
    reply->Type = type;
    reply->Address = request.Address;
    reply->Length = request.Length;
}

static RecordOutcome ApplyRecord(const RecordPlace& place, const unsigned char* bytes,
                                 MemoryMessage* reply)
{
    unsigned char* memory = place.memory;
    MemoryMessage request;
    memcpy(&request, bytes, sizeof request);
    if (request.Length < 0 || request.Length > MEMORY_MESSAGE_DATA)
        return RECORD_BAD;
    uint32_t n = BytesInBlock(place.size, request.Address, request.Length);
    if (request.Type == MEMORY_MSG_WRITE)
    {
        // A write has no answer: one into another's range is dropped whole.
        if (n > 0 && MayStore(place, request.Address, n))
        {
            memcpy(memory + request.Address, request.Data, n);
            if (place.watches != nullptr)
                place.watches->Stored(request.Address, n);
        }
        return RECORD_WRITTEN;
    }
    if (request.Type == MEMORY_MSG_READ)
    {
        Answer(reply, MEMORY_MSG_REPLY, request);
        if (n > 0)
            memcpy(reply->Data, memory + request.Address, n);
        return RECORD_REPLY;
    }
    // One record, applied whole before the next: the loop is single-threaded,
    // so no other client's record can come between the compare and the store.
    if (request.Type == MEMORY_MSG_SWAP)
    {
        if (request.Length != MEMORY_SWAP_LENGTH || n < 4)
            return RECORD_BAD;
        if (!MayStore(place, request.Address, 4))
        {
            Answer(reply, MEMORY_MSG_REFUSAL, request);
            return RECORD_REPLY;
        }
        Answer(reply, MEMORY_MSG_REPLY, request);
        memcpy(reply->Data, memory + request.Address, 4);
        if (memcmp(memory + request.Address, request.Data, 4) == 0)
        {
            memcpy(memory + request.Address, request.Data + 4, 4);
            if (place.watches != nullptr)
                place.watches->Stored(request.Address, 4);
        }
        return RECORD_REPLY;
    }
    if ((request.Type == MEMORY_MSG_OWN || request.Type == MEMORY_MSG_DISOWN) &&
        place.owners != nullptr)
    {
        if (request.Length < 1)
            return RECORD_BAD;
        if (request.Type == MEMORY_MSG_DISOWN)
        {
            place.owners->Disown(place.connection, request.Address, (uint32_t)request.Length);
            return RECORD_WRITTEN;
        }
        unsigned flags = (unsigned char)request.Data[0];
        if (n == (uint32_t)request.Length &&
            place.owners->Own(place.connection, request.Address, n, flags))
        {
            Answer(reply, MEMORY_MSG_REPLY, request);
            memcpy(reply->Data, memory + request.Address, n);
        }
        else
            Answer(reply, MEMORY_MSG_REFUSAL, request);
        return RECORD_REPLY;
    }
    if (place.watches == nullptr)
        return RECORD_BAD;
    if (request.Type == MEMORY_MSG_WATCH)
    {
        if (request.Length < 1)
            return RECORD_BAD;
        // The reply holds the range as it is now: a store after it is pushed.
        if (n == (uint32_t)request.Length &&
            place.watches->Watch(place.connection, request.Address, n))
        {
            Answer(reply, MEMORY_MSG_REPLY, request);
            memcpy(reply->Data, memory + request.Address, n);
        }
        else
            Answer(reply, MEMORY_MSG_REFUSAL, request);
        return RECORD_REPLY;
    }
    if (request.Type == MEMORY_MSG_UNWATCH)
    {
        place.watches->Unwatch(place.connection, request.Address, (uint32_t)request.Length);
        return RECORD_WRITTEN;
    }
    return RECORD_BAD;
}

static std::string DescribeBadRecord(const unsigned char* bytes)
{
    MemoryMessage r;
    memcpy(&r, bytes, sizeof r);
    char text[96];
    snprintf(text, sizeof text, "bad record (Type 0x%02x, Address %u, Length %d)",
             (unsigned)(unsigned char)r.Type, (unsigned)r.Address, (int)r.Length);
    return text;
}

bool TakeMemoryRecords(unsigned char* memory, uint32_t size, MemoryRecordStream* stream,
                       const char* piece, size_t length, std::vector<char>* replies,
                       std::string* badRecord, MemoryWatches* watches, int connection,
                       MemoryOwners* owners)
{
    RecordPlace place = {memory, size, watches, connection, owners};
    for (size_t at = 0; at < length;)
    {
        size_t take = (size_t)(RECORD - stream->fill);
        if (length - at < take)
            take = length - at;
        memcpy(stream->pending + stream->fill, piece + at, take);
        stream->fill += (int)take;
        at += take;
        if (stream->fill < RECORD)
            break;
        stream->fill = 0;
        MemoryMessage reply;
        RecordOutcome outcome = ApplyRecord(place, stream->pending, &reply);
        if (outcome == RECORD_BAD)
        {
            *badRecord = DescribeBadRecord(stream->pending);
            return false;
        }
        if (outcome == RECORD_REPLY)
            replies->insert(replies->end(), (const char*)&reply, (const char*)&reply + RECORD);
    }
    return true;
}

static void Watch(Server& server, int fd, uint32_t events, int operation)
{
    epoll_event e;
    memset(&e, 0, sizeof e);
    e.events = events;
    e.data.fd = fd;
    if (epoll_ctl(server.epoll, operation, fd, &e) != 0)
        ServerLogFatal("epoll_ctl %d: %s", fd, strerror(errno));
}

// Frees the ranges a closing connection owned, at once; those it flagged are
// zeroed as a write of zeros would be, so their watchers are pushed.
static void ReleaseOwned(Server& server, int fd)
{
    server.ended.clear();
    server.owners.Forget(fd, &server.ended);
    for (const MemoryOwners::Range& range : server.ended)
    {
        if (!(range.flags & MEMORY_OWN_CLEAR_ON_CLOSE))
            continue;
        memset(server.memory + range.address, 0, range.length);
        if (server.watchesServed != nullptr)
            server.watches.Stored(range.address, range.length);
    }
}

// Closes a connection: with its own line, or (reason empty) after the caller's.
static void CloseConnection(Server& server, int fd, const std::string& reason)
{
    Connection& c = server.connections[(size_t)fd];
    if (!reason.empty())
        ServerLogOften("connections closed", "connection from %s closed: %s", c.peer.c_str(),
                       reason.c_str());
    epoll_ctl(server.epoll, EPOLL_CTL_DEL, fd, nullptr);
    server.watches.Forget(fd);
    ReleaseOwned(server, fd);
    SecureLinkClose(c.tls);
    close(fd);
    server.openConnections--;
    auto peer = server.perPeer.find(c.peerKey);
    if (peer != server.perPeer.end() && --peer->second == 0)
        server.perPeer.erase(peer);
    c = Connection();
    if (!server.listening)
    {
        // A descriptor is free again: newcomers can be taken or refused.
        server.listening = true;
        Watch(server, server.listener, EPOLLIN, EPOLL_CTL_MOD);
    }
}

// A refused handshake: one line for it, not the line of a closed connection.
static void RefuseHandshake(Server& server, int fd)
{
    const char* what = server.tls.withKey                  ? "no valid key"
                       : server.tls.withClientCertificates ? "no valid client certificate"
                                                           : "no TLS handshake";
    ServerLogOften((std::string("connections refused: ") + what).c_str(), "refused %s: %s",
                   server.connections[(size_t)fd].peerHost.c_str(), what);
    // What the client sent is dropped first, so that the close ends the stream
    // after the refusal rather than resetting it, which could lose the refusal.
    char drain[4096];
    for (int i = 0; i < 16 && recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; i++)
    {
    }
    CloseConnection(server, fd, "");
}

// What has come on the connection: the byte count, 0 at the end of the
// stream, -1 when nothing has come, -2 when it failed (*reason says why).
static ssize_t Receive(Connection& c, int fd, char* buffer, size_t length, std::string* reason)
{
    if (c.tls != nullptr)
    {
        int n = SecureLinkReceive(c.tls, buffer, (int)length);
        if (n == -2)
            *reason = "TLS: " + SecureLinkLastError(c.tls);
        return n;
    }
    ssize_t n;
    do
        n = recv(fd, buffer, length, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return -1;
    if (n < 0)
    {
        *reason = std::string("recv: ") + strerror(errno);
        return -2;
    }
    return n;
}

// Hands bytes to the connection: the count taken (0 when none now), or -1
// when it failed (*reason says why).
static ssize_t Send(Connection& c, int fd, const char* bytes, size_t length, std::string* reason)
{
    if (c.tls != nullptr)
    {
        int n = SecureLinkSend(c.tls, bytes, (int)(length < TLS_PIECE ? length : TLS_PIECE));
        if (n < 0)
            *reason = "TLS: " + SecureLinkLastError(c.tls);
        return n;
    }
    ssize_t n;
    do
        n = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n < 0)
    {
        *reason = std::string("send: ") + strerror(errno);
        return -1;
    }
    return n;
}

// Watches for room to write while bytes wait for it, in the queue or in the link.
static void WatchOutput(Server& server, int fd)
{
    Connection& c = server.connections[(size_t)fd];
    bool wantsWrite =
        c.outStart < c.out.size() || (c.tls != nullptr && SecureLinkWantsWrite(c.tls));
    if (wantsWrite != c.wantsWrite)
    {
        c.wantsWrite = wantsWrite;
        Watch(server, fd, wantsWrite ? EPOLLIN | EPOLLOUT : EPOLLIN, EPOLL_CTL_MOD);
    }
}

// Whether pushes made earlier still wait in the queue.
static bool PushesWaiting(const Connection& c)
{
    return c.pushEnd > c.outStart;
}

// Sends what is queued, and the connection's due pushes once no earlier push
// waits; false when the connection failed and was closed.
static bool Flush(Server& server, int fd)
{
    Connection& c = server.connections[(size_t)fd];
    // A link may hold bytes of its own from before; they go first.
    if (c.tls != nullptr && c.outStart == c.out.size() && SecureLinkWantsWrite(c.tls))
    {
        std::string reason;
        if (Send(c, fd, nullptr, 0, &reason) < 0)
        {
            CloseConnection(server, fd, reason);
            return false;
        }
    }
    bool full = false;
    for (;;)
    {
        while (c.outStart < c.out.size())
        {
            std::string reason;
            ssize_t n = Send(c, fd, c.out.data() + c.outStart, c.out.size() - c.outStart, &reason);
            if (n == 0)
            {
                full = true;
                break;
            }
            if (n < 0)
            {
                CloseConnection(server, fd, reason);
                return false;
            }
            c.outStart += (size_t)n;
        }
        // Pushes are made from the block when they can be handed on, so a
        // slow reader holds one per range, with the newest bytes.
        if (PushesWaiting(c) || server.watchesServed == nullptr || !server.watches.HasDue(fd))
            break;
        c.pushStart = c.out.size();
        server.watches.AppendPushes(fd, server.memory, &c.out);
        c.pushEnd = c.out.size();
        if (full)
            break;
    }
    if (c.outStart == c.out.size())
    {
        c.out.clear();
        c.outStart = 0;
        c.pushStart = c.pushEnd = 0;
    }
    else if (c.outStart > c.out.size() / 2)
    {
        c.out.erase(c.out.begin(), c.out.begin() + (long)c.outStart);
        c.pushStart = c.pushStart > c.outStart ? c.pushStart - c.outStart : 0;
        c.pushEnd = c.pushEnd > c.outStart ? c.pushEnd - c.outStart : 0;
        c.outStart = 0;
    }
    // Only answers count towards the limit: waiting pushes are bounded by the watches.
    size_t waitingPushes = PushesWaiting(c) ? c.pushEnd - std::max(c.pushStart, c.outStart) : 0;
    if (c.out.size() - c.outStart - waitingPushes > MAX_QUEUED_REPLIES * RECORD)
    {
        CloseConnection(server, fd, "it does not read its replies");
        return false;
    }
    WatchOutput(server, fd);
    return true;
}

// Takes up to a chunk of what has come: the byte count, 0 at the end of the
// stream, -1 when nothing had come, -2 after a failure (*reason).
static ssize_t ReceiveChunk(Connection& c, int fd, char* chunk, std::string* reason)
{
    if (c.tls == nullptr)
        return Receive(c, fd, chunk, READ_CHUNK, reason);
    // A TLS record comes out of the link in pieces; a chunk gathers them.
    size_t got = 0;
    while (got < READ_CHUNK)
    {
        ssize_t n = Receive(c, fd, chunk + got, READ_CHUNK - got, reason);
        if (n <= 0)
            return got > 0 && n == -1 ? (ssize_t)got : n;
        got += (size_t)n;
        // Nothing left in the link: the socket has been read, and epoll tells of more.
        if (!SecureLinkHasPending(c.tls))
            break;
    }
    return (ssize_t)got;
}

static void ServeRecords(Server& server, int fd);

// One step of a TLS handshake; once it is done, whatever came with it is served.
static void ContinueHandshake(Server& server, int fd)
{
    Connection& c = server.connections[(size_t)fd];
    SecureLinkOutcome outcome;
    int step = SecureLinkHandshake(c.tls, &outcome);
    if (step == 0)
    {
        WatchOutput(server, fd);
        return;
    }
    // With a key, no handshake without it may pass, whatever else it proved.
    if (step < 0 || (server.tls.withKey && !SecureLinkUsedKey(c.tls)))
    {
        RefuseHandshake(server, fd);
        return;
    }
    c.handshaking = false;
    // Proved by the handshake: never again a stranger to make room from.
    c.completedRecord = true;
    c.lastHeard = ServerClockMs();
    ServerLogOften("connections opened", "connection from %s opened", c.peer.c_str());
    WatchOutput(server, fd);
    ServeRecords(server, fd);
}

// Takes what ReceiveChunk gave (got, or the failure in *failure) and applies
// its records. True when the connection is open and its replies wait to be sent.
static bool TakeReceived(Server& server, int fd, const char* chunk, ssize_t got,
                         const std::string& failure)
{
    Connection& c = server.connections[(size_t)fd];
    if (got == -1)
        return false;
    if (got == -2)
    {
        CloseConnection(server, fd, failure);
        return false;
    }
    if (got == 0)
    {
        if (Flush(server, fd))
            CloseConnection(server, fd, "closed by the client");
        return false;
    }
    if (c.tls != nullptr && !c.ready && SecureLinkHasPending(c.tls))
    {
        c.ready = true;
        server.ready.push_back(fd);
    }
    // One clock reading serves a whole round of the loop.
    uint64_t now = server.roundTime;
    c.lastHeard = now;
    int heldBefore = c.in.fill;
    if (heldBefore + got >= RECORD)
        c.completedRecord = true;
    // Records are rebuilt from whatever pieces the stream delivers.
    std::string reason;
    bool good = TakeMemoryRecords(server.memory, server.options->size, &c.in, chunk, (size_t)got,
                                  &c.out, &reason, server.watchesServed, fd, server.ownersServed);
    // An incomplete record's time runs from its first byte.
    if (c.in.fill > 0 && (heldBefore == 0 || heldBefore + got >= RECORD))
        c.recordStarted = now;
    if (!good)
    {
        // The stream's framing can no longer be trusted.
        if (Flush(server, fd))
            CloseConnection(server, fd, reason);
        return false;
    }
    return true;
}

static void ServeRecords(Server& server, int fd)
{
    std::string failure;
    ssize_t got = ReceiveChunk(server.connections[(size_t)fd], fd, server.chunks.data(), &failure);
    if (TakeReceived(server, fd, server.chunks.data(), got, failure))
        Flush(server, fd);
}

struct IoRound
{
    Server* server;
    std::vector<IoItem>* items;
};

static void ReceiveItem(void* context, size_t i)
{
    IoRound& round = *(IoRound*)context;
    IoItem& item = (*round.items)[i];
    ssize_t n;
    do
        n = recv(item.fd, round.server->chunks.data() + i * READ_CHUNK, READ_CHUNK, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    item.result = n;
    item.error = n < 0 ? errno : 0;
}

static void SendItem(void* context, size_t i)
{
    IoRound& round = *(IoRound*)context;
    IoItem& item = (*round.items)[i];
    const Connection& c = round.server->connections[(size_t)item.fd];
    ssize_t n;
    do
        n = send(item.fd, c.out.data() + c.outStart, c.out.size() - c.outStart,
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    item.result = n;
    item.error = n < 0 ? errno : 0;
}

// Sends the queues of these plain connections side by side, their due pushes
// made first; then each is flushed as ever (what is left, the limits, the
// wait for room), which costs no socket call when all went.
static void SendSideBySide(Server& server, std::vector<IoItem>& items)
{
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); i++)
    {
        int fd = items[i].fd;
        Connection& c = server.connections[(size_t)fd];
        if (!c.open)
            continue;
        if (!PushesWaiting(c) && server.watchesServed != nullptr && server.watches.HasDue(fd))
        {
            c.pushStart = c.out.size();
            server.watches.AppendPushes(fd, server.memory, &c.out);
            c.pushEnd = c.out.size();
        }
        if (c.outStart < c.out.size())
            items[kept++] = items[i];
        else
            Flush(server, fd); // nothing to send: the queue is only tidied
    }
    items.resize(kept);
    IoRound round = {&server, &items};
    server.pool.Run(items.size(), SendItem, &round);
    for (const IoItem& item : items)
    {
        Connection& c = server.connections[(size_t)item.fd];
        if (item.result < 0 && item.error != EAGAIN && item.error != EWOULDBLOCK)
        {
            CloseConnection(server, item.fd, std::string("send: ") + strerror(item.error));
            continue;
        }
        if (item.result > 0)
            c.outStart += (size_t)item.result;
        Flush(server, item.fd);
    }
}

// The plain connections that have bytes to read this round: received side by
// side, their records applied in turn, their answers sent side by side.
static void ServeSideBySide(Server& server, std::vector<IoItem>& items)
{
    size_t open = 0;
    for (const IoItem& item : items)
        if (server.connections[(size_t)item.fd].open)
            items[open++] = item;
    items.resize(open);
    IoRound round = {&server, &items};
    server.pool.Run(items.size(), ReceiveItem, &round);
    size_t sending = 0;
    for (size_t i = 0; i < items.size(); i++)
    {
        IoItem& item = items[i];
        if (!server.connections[(size_t)item.fd].open)
            continue;
        ssize_t got = item.result;
        std::string failure;
        if (got < 0 && (item.error == EAGAIN || item.error == EWOULDBLOCK))
            got = -1;
        else if (got < 0)
        {
            failure = std::string("recv: ") + strerror(item.error);
            got = -2;
        }
        if (TakeReceived(server, item.fd, server.chunks.data() + i * READ_CHUNK, got, failure))
            items[sending++] = item;
    }
    items.resize(sending);
    SendSideBySide(server, items);
}

// Hands due pushes to the connections that can take them now; the others get
// theirs when their queued pushes have gone.
static void ServePushes(Server& server)
{
    if (server.watchesServed == nullptr)
        return;
    server.watches.TakeDueConnections(&server.dueConnections);
    server.sending.clear();
    for (int fd : server.dueConnections)
    {
        const Connection& c = server.connections[(size_t)fd];
        if (!c.open || c.handshaking || PushesWaiting(c) || !server.watches.HasDue(fd))
            continue;
        if (c.tls == nullptr && server.pool.Threads() > 1)
            server.sending.push_back(IoItem{fd, 0, 0});
        else
            Flush(server, fd);
    }
    // A store that many watch is pushed to its watchers side by side.
    if (server.sending.size() < SIDE_BY_SIDE)
        for (const IoItem& item : server.sending)
            Flush(server, item.fd);
    else
        SendSideBySide(server, server.sending);
}

static void ServeConnection(Server& server, int fd)
{
    if (server.connections[(size_t)fd].handshaking)
        ContinueHandshake(server, fd);
    else
        ServeRecords(server, fd);
}

// Serves the TLS connections whose links still held received bytes.
static void ServeReady(Server& server)
{
    std::vector<int> ready;
    ready.swap(server.ready);
    for (int fd : ready)
    {
        Connection& c = server.connections[(size_t)fd];
        if (!c.ready)
            continue;
        c.ready = false;
        if (c.open && c.tls != nullptr)
            ServeRecords(server, fd);
    }
}

// Makes room for a newcomer when descriptors run out: first the oldest of the
// connections that never completed a record or their handshake (strangers,
// or clients that will not speak) once their first second is over, then the
// one silent for longest, if it has been silent long enough; false when none
// may go. A live Kolm sends every frame, and a finished handshake counts as a
// record, so neither is ever the one closed.
static bool MakeRoom(Server& server, uint64_t now)
{
    int unproven = -1, silent = -1;
    for (size_t fd = 0; fd < server.connections.size(); fd++)
    {
        const Connection& c = server.connections[fd];
        if (!c.open)
            continue;
        if (!c.completedRecord)
        {
            if (now - c.accepted < GRACE_TO_MAKE_ROOM_MS)
                continue;
            if (unproven < 0 || c.accepted < server.connections[(size_t)unproven].accepted)
                unproven = (int)fd;
        }
        else if (now - c.lastHeard >= IDLE_TO_MAKE_ROOM_MS &&
                 (silent < 0 || c.lastHeard < server.connections[(size_t)silent].lastHeard))
            silent = (int)fd;
    }
    if (unproven >= 0)
    {
        const Connection& c = server.connections[(size_t)unproven];
        CloseConnection(server, unproven,
                        std::string("descriptors ran out and it had not completed ") +
                            (c.handshaking ? "its handshake" : "a record") + " in " +
                            std::to_string((now - c.accepted) / 1000) + " s");
        return true;
    }
    if (silent < 0)
        return false;
    uint64_t seconds = (now - server.connections[(size_t)silent].lastHeard) / 1000;
    CloseConnection(server, silent,
                    "descriptors ran out and it was the one silent for longest (" +
                        std::to_string(seconds) + " s)");
    return true;
}

// The descriptor table is full, and accept says so whether or not anyone
// waits: the spare descriptor is given up to take the newcomer, if there is
// one, before any connection is closed for it. -1 when none waits, or when
// not even the spare is left (then taking clients pauses until one closes).
static int AcceptWithSpare(Server& server, sockaddr_storage* peer)
{
    int error = EMFILE;
    if (server.reserve >= 0)
    {
        close(server.reserve);
        server.reserve = -1;
        socklen_t length = sizeof *peer;
        int fd = accept4(server.listener, (sockaddr*)peer, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        error = errno;
        if (fd >= 0)
            return fd;
        server.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
            return -1;
    }
    ServerLogCount("pause in taking clients: no descriptor left even to refuse one",
                   "pauses in taking clients: no descriptor left even to refuse one",
                   "until a connection closes");
    server.listening = false;
    Watch(server, server.listener, 0, EPOLL_CTL_MOD);
    return -1;
}

static double HandshakeBurst(const Server& server)
{
    return (double)server.options->handshakeRate * HANDSHAKE_BURST_SECONDS;
}

// The budget refilled at the rate up to the burst, as of now.
static void RefillBudget(const Server& server, HandshakeBudget* budget, uint64_t now)
{
    double refilled = budget->handshakes +
                      (double)(now - budget->updated) * server.options->handshakeRate / 1000.0;
    budget->handshakes = std::min(refilled, HandshakeBurst(server));
    budget->updated = now;
}

// Whether the address may begin a TLS handshake now; takes one from its budget.
static bool TakeHandshake(Server& server, const std::string& peerKey, uint64_t now)
{
    if (server.tls.context == nullptr || server.options->handshakeRate == 0)
        return true;
    auto found = server.handshakeBudgets.find(peerKey);
    if (found == server.handshakeBudgets.end())
        found =
            server.handshakeBudgets.emplace(peerKey, HandshakeBudget{HandshakeBurst(server), now})
                .first;
    HandshakeBudget& budget = found->second;
    RefillBudget(server, &budget, now);
    if (budget.handshakes < 1)
        return false;
    budget.handshakes -= 1;
    return true;
}

static void AcceptClients(Server& server)
{
    for (int i = 0; i < 64 && server.listening; i++)
    {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int fd = accept4(server.listener, (sockaddr*)&peer, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        uint64_t now = ServerClockMs();
        if (fd < 0 && (errno == EMFILE || errno == ENFILE))
        {
            fd = AcceptWithSpare(server, &peer);
            if (fd < 0)
                return;
            bool room = MakeRoom(server, now);
            // The spare comes back in the place made, or the newcomer gives it back.
            if (!room)
            {
                close(fd);
                ServerLogCount("connection refused: descriptor limit reached",
                               "connections refused: descriptor limit reached", PeerEndpoint(peer));
            }
            server.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (!room)
                continue;
        }
        if (fd < 0)
        {
            ServerLogCount("accept failed", "accepts failed", strerror(errno));
            return;
        }
        std::string endpoint = PeerEndpoint(peer);
        if (fd >= MAX_DESCRIPTOR)
        {
            close(fd);
            ServerLogCount("connection refused: descriptor beyond the table",
                           "connections refused: descriptor beyond the table", endpoint);
            continue;
        }
        if (!IsAllowed(server, peer))
        {
            close(fd);
            ServerLogOften("connections refused: not in --allow",
                           "connection from %s refused: not in --allow", endpoint.c_str());
            continue;
        }
        std::string peerKey = PeerHostKey(peer);
        unsigned& fromPeer = server.perPeer[peerKey];
        if (fromPeer >= server.options->maxPerPeer)
        {
            close(fd);
            ServerLogCount("connection refused: too many from one address",
                           "connections refused: too many from one address",
                           endpoint + " already has " + std::to_string(fromPeer));
            continue;
        }
        if (!TakeHandshake(server, peerKey, now))
        {
            close(fd);
            if (fromPeer == 0)
                server.perPeer.erase(peerKey);
            ServerLogCount("connection refused: too many TLS handshakes from one address",
                           "connections refused: too many TLS handshakes from one address",
                           endpoint + " began more than " +
                               std::to_string(server.options->handshakeRate) + " a second");
            continue;
        }
        fromPeer++;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if ((size_t)fd >= server.connections.size())
            server.connections.resize((size_t)fd + 1);
        Connection& c = server.connections[(size_t)fd];
        c = Connection();
        c.open = true;
        c.peer = endpoint;
        c.peerHost = PeerHost(peer);
        c.peerKey = peerKey;
        c.accepted = now;
        c.lastHeard = now;
        server.openConnections++;
        Watch(server, fd, EPOLLIN, EPOLL_CTL_ADD);
        if (server.tls.context == nullptr)
        {
            ServerLogOften("connections opened", "connection from %s opened", c.peer.c_str());
            continue;
        }
        // Opened for the log once it has proved itself in the handshake.
        c.tls = SecureLinkAccept(server.tls.context, fd);
        c.handshaking = true;
        if (c.tls == nullptr)
            CloseConnection(server, fd, "TLS: " + SecureLinkErrors("cannot set up TLS"));
    }
}

// Closes every connection whose incomplete record has waited past the limit,
// and takes clients again once a descriptor can be had.
static void Sweep(Server& server, uint64_t now)
{
    server.lastSweep = now;
    if (!server.listening)
    {
        if (server.reserve < 0)
            server.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (server.reserve >= 0)
        {
            server.listening = true;
            Watch(server, server.listener, EPOLLIN, EPOLL_CTL_MOD);
        }
    }
    for (auto budget = server.handshakeBudgets.begin(); budget != server.handshakeBudgets.end();)
    {
        RefillBudget(server, &budget->second, now);
        if (budget->second.handshakes >= HandshakeBurst(server))
            budget = server.handshakeBudgets.erase(budget);
        else
            ++budget;
    }
    uint64_t limit = (uint64_t)server.options->idleTimeout * 1000;
    for (size_t fd = 0; fd < server.connections.size(); fd++)
    {
        const Connection& c = server.connections[fd];
        if (c.open && c.handshaking && now - c.accepted >= server.handshakeLimitMs)
            CloseConnection(server, (int)fd,
                            "it did not finish its TLS handshake within " +
                                std::to_string(server.handshakeLimitMs / 1000) + " s");
        else if (c.open && server.ownersServed != nullptr &&
                 now - c.lastHeard >= (uint64_t)MEMORY_OWNER_SILENCE_MS &&
                 server.owners.Count((int)fd) > 0)
            CloseConnection(server, (int)fd,
                            "it owned a range and sent nothing for " +
                                std::to_string(MEMORY_OWNER_SILENCE_MS / 1000) + " s");
        else if (c.open && c.in.fill > 0 && now - c.recordStarted >= limit)
            CloseConnection(server, (int)fd,
                            "it held an incomplete record (" + std::to_string(c.in.fill) + " of " +
                                std::to_string(RECORD) + " bytes) for " +
                                std::to_string(server.options->idleTimeout) + " s");
    }
}

static void ServeDatagrams(Server& server)
{
    for (int i = 0; i < DATAGRAMS_PER_WAKEUP; i++)
    {
        unsigned char record[sizeof(MemoryMessage)];
        sockaddr_storage sender;
        socklen_t length = sizeof sender;
        ssize_t n = recvfrom(server.udp, record, sizeof record, MSG_DONTWAIT | MSG_TRUNC,
                             (sockaddr*)&sender, &length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (!IsAllowed(server, sender))
        {
            ServerLogOften("datagrams refused: not in --allow",
                           "datagram from %s refused: not in --allow",
                           PeerEndpoint(sender).c_str());
            continue;
        }
        if (n != RECORD)
        {
            ServerLogCount("malformed datagram dropped", "malformed datagrams dropped",
                           PeerEndpoint(sender) + ", " + std::to_string(n) +
                               " bytes, a record has " + std::to_string(RECORD));
            continue;
        }
        if (server.watchesServed != nullptr && (record[0] == (unsigned char)MEMORY_MSG_WATCH ||
                                                record[0] == (unsigned char)MEMORY_MSG_UNWATCH))
        {
            ServerLogCount("datagram dropped: watches are served over TCP alone",
                           "datagrams dropped: watches are served over TCP alone",
                           PeerEndpoint(sender));
            continue;
        }
        // A datagram has no connection to own a range for.
        if (server.ownersServed != nullptr && (record[0] == (unsigned char)MEMORY_MSG_OWN ||
                                               record[0] == (unsigned char)MEMORY_MSG_DISOWN))
        {
            ServerLogCount("datagram dropped: ownership is served over TCP alone",
                           "datagrams dropped: ownership is served over TCP alone",
                           PeerEndpoint(sender));
            continue;
        }
        RecordPlace place = {server.memory, server.options->size, server.watchesServed, -1,
                             server.ownersServed};
        MemoryMessage reply;
        RecordOutcome outcome = ApplyRecord(place, record, &reply);
        if (outcome == RECORD_BAD)
            ServerLogCount("malformed datagram dropped", "malformed datagrams dropped",
                           PeerEndpoint(sender) + ", " + DescribeBadRecord(record));
        if (outcome == RECORD_REPLY &&
            sendto(server.udp, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL,
                   (sockaddr*)&sender, length) < 0)
            ServerLogCount("datagram reply lost", "datagram replies lost",
                           PeerEndpoint(sender) + ": " + strerror(errno));
    }
}

static int BindSocket(const MemoryServerOptions& options, int type, unsigned short port)
{
    const char* kind = type == SOCK_STREAM ? "TCP" : "UDP";
    std::string where = BindHost(options.bindAddress) + ":" + std::to_string(port);
    sockaddr_storage address;
    socklen_t addressLength = 0;
    if (!ParseServerBind(options.bindAddress, port, &address, &addressLength))
    {
        ServerLogFatal("'%s' is not an IPv4 or IPv6 address", options.bindAddress);
        return -1;
    }
    int fd = socket(address.ss_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        ServerLogFatal("socket (%s): %s", kind, strerror(errno));
        return -1;
    }
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // "::" serves IPv4 clients too, as IPv4-mapped addresses; any other IPv6
    // address serves IPv6 alone.
    if (address.ss_family == AF_INET6)
    {
        int only = IN6_IS_ADDR_UNSPECIFIED(&((sockaddr_in6&)address).sin6_addr) ? 0 : 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (bind(fd, (sockaddr*)&address, addressLength) != 0)
    {
        int error = errno;
        ServerLogFatal("cannot bind %s %s: %s", kind, where.c_str(), strerror(error));
        if (error == EACCES && port < 1024)
            ServerLogFatal(
                "ports below 1024 need privileges: start with --port P (1024 or above) and "
                "point Kolm at it with KOLM_SERVER=%s:P",
                BindHost(options.bindAddress).c_str());
        close(fd);
        return -1;
    }
    if (type == SOCK_STREAM && listen(fd, SOMAXCONN) != 0)
    {
        ServerLogFatal("listen %s: %s", where.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}
// Every client holds a descriptor: the soft limit goes up to the hard one, and
// the limit in force is logged.
static void RaiseDescriptorLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        ServerLog("descriptor limit unknown: %s", strerror(errno));
        return;
    }
    rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        {
            ServerLog("at most %llu descriptors open at once (raising it to %llu failed: %s)",
                      (unsigned long long)before, (unsigned long long)limit.rlim_max,
                      strerror(errno));
            return;
        }
        ServerLog("at most %llu descriptors open at once (raised from %llu)",
                  (unsigned long long)limit.rlim_cur, (unsigned long long)before);
        return;
    }
    ServerLog("at most %llu descriptors open at once", (unsigned long long)limit.rlim_cur);
}

static bool Start(Server& server)
{
    const MemoryServerOptions& options = *server.options;
    std::string problem;
    if (!ServerTlsStart(&server.tls, options.pskFile, options.tlsCertificate, options.tlsKey,
                        options.tlsClientCa, &problem))
    {
        ServerLogFatal("%s", problem.c_str());
        return false;
    }
    // A handshake is an incomplete record, and has five seconds at most.
    server.handshakeLimitMs = (uint64_t)options.idleTimeout * 1000;
    if (server.tls.context != nullptr && server.handshakeLimitMs > SECURE_LINK_HANDSHAKE_MS)
        server.handshakeLimitMs = SECURE_LINK_HANDSHAKE_MS;
    RaiseDescriptorLimit();
    server.memory = (unsigned char*)calloc(options.size, 1);
    if (server.memory == nullptr)
    {
        ServerLogFatal("cannot allocate %u bytes of memory", (unsigned)options.size);
        return false;
    }
    server.listener = BindSocket(options, SOCK_STREAM, options.port);
    if (server.listener < 0)
        return false;
    if (MemoryServerServesUdp(options))
    {
        server.udp = BindSocket(options, SOCK_DGRAM, (unsigned short)(options.port + 1));
        if (server.udp < 0)
            return false;
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    server.signals = signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
    server.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (server.signals < 0 || server.epoll < 0)
    {
        ServerLogFatal("event loop: %s", strerror(errno));
        return false;
    }
    server.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    server.chunks.resize((size_t)EVENTS_PER_ROUND * READ_CHUNK);
    // Started with the stop signals blocked, so that they reach the signalfd alone.
    if (options.threads > 1 && !server.pool.Start(options.threads))
        ServerLog("serving on one thread: cannot start %u for the sockets", options.threads);
    Watch(server, server.listener, EPOLLIN, EPOLL_CTL_ADD);
    if (server.udp >= 0)
        Watch(server, server.udp, EPOLLIN, EPOLL_CTL_ADD);
    Watch(server, server.signals, EPOLLIN, EPOLL_CTL_ADD);
    return true;
}

// Watches the log's descriptor for writing while lines wait for it. A
// descriptor that epoll cannot watch (a file, /dev/null) takes its lines at
// once, or at the next sweep.
static void WatchLog(Server& server)
{
    int fd = server.logWatchable ? ServerLogWaitDescriptor() : -1;
    if (fd == server.logWatched)
        return;
    if (server.logWatched >= 0)
        epoll_ctl(server.epoll, EPOLL_CTL_DEL, server.logWatched, nullptr);
    server.logWatched = -1;
    if (fd < 0)
        return;
    epoll_event e;
    memset(&e, 0, sizeof e);
    e.events = EPOLLOUT;
    e.data.fd = fd;
    if (epoll_ctl(server.epoll, EPOLL_CTL_ADD, fd, &e) == 0)
        server.logWatched = fd;
    else
        server.logWatchable = false;
}

// How long the loop may wait for events: for ever unless an incomplete record,
// a log line or a summary needs it back.
static int WaitLimit(const Server& server)
{
    if (!server.ready.empty())
        return 0;
    return ServerLogBusy() || server.openConnections > 0 || !server.listening ? SWEEP_MS : -1;
}

// Serves events until a stop signal (0) or a failure of the loop itself (1).
static int Serve(Server& server)
{
    epoll_event events[EVENTS_PER_ROUND];
    for (;;)
    {
        ServerLogFlush();
        WatchLog(server);
        int n = epoll_wait(server.epoll, events, EVENTS_PER_ROUND, WaitLimit(server));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ServerLogFatal("epoll_wait: %s", strerror(errno));
            return 1;
        }
        server.roundTime = ServerClockMs();
        for (int i = 0; i < n; i++)
        {
            int fd = events[i].data.fd;
            if (fd == server.signals)
            {
                signalfd_siginfo info;
                if (read(server.signals, &info, sizeof info) == (ssize_t)sizeof info)
                {
                    ServerLog("stopping on %s", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
                    return 0;
                }
            }
            else if (fd == server.logWatched)
                continue; // written at the top of the loop
            else if (fd == server.listener)
                AcceptClients(server);
            else if (fd == server.udp)
                ServeDatagrams(server);
            else if (fd >= 0 && (size_t)fd < server.connections.size() &&
                     server.connections[(size_t)fd].open)
            {
                if (server.connections[(size_t)fd].handshaking)
                {
                    ContinueHandshake(server, fd);
                    continue;
                }
                if ((events[i].events & EPOLLOUT) && !Flush(server, fd))
                    continue;
                if (!(events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    continue;
                // Plain links are served side by side once there are a few.
                if (server.pool.Threads() > 1 && server.connections[(size_t)fd].tls == nullptr)
                    server.receiving.push_back(IoItem{fd, 0, 0});
                else
                    ServeConnection(server, fd);
            }
        }
        if (server.receiving.size() < SIDE_BY_SIDE)
        {
            for (const IoItem& item : server.receiving)
                if (server.connections[(size_t)item.fd].open)
                    ServeConnection(server, item.fd);
        }
        else
            ServeSideBySide(server, server.receiving);
        server.receiving.clear();
        ServeReady(server);
        uint64_t now = ServerClockMs();
        if (now - server.lastSweep >= (uint64_t)SWEEP_MS)
            Sweep(server, now);
        // Last, so that ranges a closed owner cleared are pushed in this round.
        ServePushes(server);
    }
}

static void Stop(Server& server)
{
    server.pool.Stop();
    for (size_t fd = 0; fd < server.connections.size(); fd++)
        if (server.connections[fd].open)
        {
            SecureLinkClose(server.connections[fd].tls);
            close((int)fd);
        }
    ServerTlsStop(&server.tls);
    for (int fd : {server.epoll, server.listener, server.udp, server.signals, server.reserve})
        if (fd >= 0)
            close(fd);
    free(server.memory);
}

int RunMemoryServer(const MemoryServerOptions& options)
{
    ServerLogOpen(options.quiet);
    Server server;
    server.options = &options;
    if (options.watches)
        server.watchesServed = &server.watches;
    if (options.owners)
        server.ownersServed = &server.owners;
    int status = 1;
    if (Start(server))
    {
        if (server.tls.context != nullptr)
            ServerLog("serving %u bytes on %s, TCP port %d (%s); UDP off: a datagram carries no "
                      "key",
                      (unsigned)options.size, options.bindAddress, options.port,
                      ServerTlsDescription(server.tls).c_str());
        else if (server.udp >= 0)
            ServerLog("serving %u bytes on %s, TCP port %d and UDP port %d; --allow does not "
                      "cover UDP: a datagram's sender can be forged, and a forged read is "
                      "answered to whoever it names",
                      (unsigned)options.size, options.bindAddress, options.port, options.port + 1);
        else
            ServerLog("serving %u bytes on %s, TCP port %d; UDP off (--udp serves it)",
                      (unsigned)options.size, options.bindAddress, options.port);
        status = Serve(server);
    }
    Stop(server);
    ServerLogClose();
    return status;
}
