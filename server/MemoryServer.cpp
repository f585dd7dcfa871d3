// The Memory Server's event loop: the TCP listener, every connection, the UDP
// socket and the stop signals are served by one epoll loop, with non-blocking
// sockets and a bounded reply queue per connection, so that no client can
// stall the others and no request can touch memory outside the block.
#include "MemoryServer.h"
#include "MemoryClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

static const int RECORD = (int)sizeof(MemoryMessage);
// Replies waiting for a client that does not read them; then it is closed.
static const size_t MAX_QUEUED_REPLIES = 1024;
// Bytes taken from one connection per wake-up, so that a busy one cannot starve the rest.
static const size_t READ_CHUNK = 16384;
static const int DATAGRAMS_PER_WAKEUP = 64;
static const int MAX_DESCRIPTOR = 1 << 20;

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
    MemoryRecordStream in = {};
    std::vector<char> out;
    size_t outStart = 0;
};

struct Server
{
    const MemoryServerOptions* options = nullptr;
    unsigned char* memory = nullptr;
    int epoll = -1;
    int listener = -1;
    int udp = -1;
    int signals = -1;
    int reserve = -1; // a spare descriptor, given up to refuse a client when none are left
    std::vector<Connection> connections; // indexed by descriptor
};

static void Log(const Server& server, const char* format, ...)
{
    if (server.options->quiet)
        return;
    va_list args;
    va_start(args, format);
    fputs("kolm-memory-server: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static void Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("kolm-memory-server: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static std::string Endpoint(const sockaddr_in& address)
{
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Whether a peer may use the session: every address unless --allow named some.
static bool IsAllowed(const Server& server, const sockaddr_in& peer)
{
    if (server.options->allowed.empty())
        return true;
    uint32_t address = ntohl(peer.sin_addr.s_addr);
    for (const MemoryServerAllow& allow : server.options->allowed)
        if ((address & allow.mask) == allow.network)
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

static RecordOutcome ApplyRecord(unsigned char* memory, uint32_t size, const unsigned char* bytes,
                                 MemoryMessage* reply)
{
    MemoryMessage request;
    memcpy(&request, bytes, sizeof request);
    if (request.Length < 0 || request.Length > MEMORY_MESSAGE_DATA)
        return RECORD_BAD;
    uint32_t n = BytesInBlock(size, request.Address, request.Length);
    if (request.Type == MSG_WRITE)
    {
        if (n > 0)
            memcpy(memory + request.Address, request.Data, n);
        return RECORD_WRITTEN;
    }
    if (request.Type == MSG_READ)
    {
        memset(reply, 0, sizeof *reply);
        reply->Type = MSG_REPLY;
        reply->Address = request.Address;
        reply->Length = request.Length;
        if (n > 0)
            memcpy(reply->Data, memory + request.Address, n);
        return RECORD_REPLY;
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
                       std::string* badRecord)
{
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
        RecordOutcome outcome = ApplyRecord(memory, size, stream->pending, &reply);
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
        Fail("epoll_ctl %d: %s", fd, strerror(errno));
}

static void CloseConnection(Server& server, int fd, const std::string& reason)
{
    Connection& c = server.connections[(size_t)fd];
    Log(server, "connection from %s closed: %s", c.peer.c_str(), reason.c_str());
    epoll_ctl(server.epoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    c = Connection();
}

// Sends what is queued; false when the connection failed and was closed.
static bool Flush(Server& server, int fd)
{
    Connection& c = server.connections[(size_t)fd];
    while (c.outStart < c.out.size())
    {
        ssize_t n = send(fd, c.out.data() + c.outStart, c.out.size() - c.outStart,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0)
        {
            CloseConnection(server, fd, std::string("send: ") + strerror(errno));
            return false;
        }
        c.outStart += (size_t)n;
    }
    if (c.outStart == c.out.size())
    {
        c.out.clear();
        c.outStart = 0;
    }
    else if (c.outStart > c.out.size() / 2)
    {
        c.out.erase(c.out.begin(), c.out.begin() + (long)c.outStart);
        c.outStart = 0;
    }
    if (c.out.size() - c.outStart > MAX_QUEUED_REPLIES * RECORD)
    {
        CloseConnection(server, fd, "it does not read its replies");
        return false;
    }
    bool wantsWrite = !c.out.empty();
    if (wantsWrite != c.wantsWrite)
    {
        c.wantsWrite = wantsWrite;
        Watch(server, fd, wantsWrite ? EPOLLIN | EPOLLOUT : EPOLLIN, EPOLL_CTL_MOD);
    }
    return true;
}

static void ServeConnection(Server& server, int fd)
{
    Connection& c = server.connections[(size_t)fd];
    char chunk[READ_CHUNK];
    ssize_t got;
    do
        got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got < 0)
    {
        CloseConnection(server, fd, std::string("recv: ") + strerror(errno));
        return;
    }
    if (got == 0)
    {
        if (Flush(server, fd))
            CloseConnection(server, fd, "closed by the client");
        return;
    }
    // Records are rebuilt from whatever pieces the stream delivers.
    std::string reason;
    if (!TakeMemoryRecords(server.memory, server.options->size, &c.in, chunk, (size_t)got, &c.out,
                           &reason))
    {
        // The stream's framing can no longer be trusted.
        if (Flush(server, fd))
            CloseConnection(server, fd, reason);
        return;
    }
    Flush(server, fd);
}

static void AcceptClients(Server& server)
{
    for (int i = 0; i < 64; i++)
    {
        sockaddr_in peer;
        socklen_t length = sizeof peer;
        int fd = accept4(server.listener, (sockaddr*)&peer, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && server.reserve >= 0)
        {
            // Take the waiting client off the queue, or the listener stays readable forever.
            close(server.reserve);
            int refused = accept4(server.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0)
                close(refused);
            server.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
            Fail("accept: %s; a client was refused", strerror(errno));
            continue;
        }
        if (fd < 0)
        {
            Fail("accept: %s", strerror(errno));
            return;
        }
        if (fd >= MAX_DESCRIPTOR)
        {
            close(fd);
            Fail("accept: descriptor %d beyond the table; a client was refused", fd);
            continue;
        }
        if (!IsAllowed(server, peer))
        {
            close(fd);
            Log(server, "connection from %s refused: not in --allow", Endpoint(peer).c_str());
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if ((size_t)fd >= server.connections.size())
            server.connections.resize((size_t)fd + 1);
        Connection& c = server.connections[(size_t)fd];
        c = Connection();
        c.open = true;
        c.peer = Endpoint(peer);
        Watch(server, fd, EPOLLIN, EPOLL_CTL_ADD);
        Log(server, "connection from %s opened", c.peer.c_str());
    }
}

static void ServeDatagrams(Server& server)
{
    for (int i = 0; i < DATAGRAMS_PER_WAKEUP; i++)
    {
        unsigned char record[sizeof(MemoryMessage)];
        sockaddr_in sender;
        socklen_t length = sizeof sender;
        ssize_t n = recvfrom(server.udp, record, sizeof record, MSG_DONTWAIT | MSG_TRUNC,
                             (sockaddr*)&sender, &length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (!IsAllowed(server, sender))
        {
            Log(server, "datagram from %s refused: not in --allow", Endpoint(sender).c_str());
            continue;
        }
        if (n != RECORD)
        {
            Log(server, "datagram from %s dropped: %d bytes, a record has %d",
                Endpoint(sender).c_str(), (int)n, RECORD);
            continue;
        }
        MemoryMessage reply;
        RecordOutcome outcome = ApplyRecord(server.memory, server.options->size, record, &reply);
        if (outcome == RECORD_BAD)
            Log(server, "datagram from %s dropped: %s", Endpoint(sender).c_str(),
                DescribeBadRecord(record).c_str());
        if (outcome == RECORD_REPLY &&
            sendto(server.udp, &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL,
                   (sockaddr*)&sender, length) < 0)
            Log(server, "reply to %s lost: %s", Endpoint(sender).c_str(), strerror(errno));
    }
}

static int BindSocket(const MemoryServerOptions& options, int type, unsigned short port)
{
    const char* kind = type == SOCK_STREAM ? "TCP" : "UDP";
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, options.bindAddress, &address.sin_addr) != 1)
    {
        Fail("'%s' is not an IPv4 address", options.bindAddress);
        return -1;
    }
    int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        Fail("socket (%s): %s", kind, strerror(errno));
        return -1;
    }
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0)
    {
        int error = errno;
        Fail("cannot bind %s %s:%d: %s", kind, options.bindAddress, port, strerror(error));
        if (error == EACCES && port < 1024)
            Fail("ports below 1024 need privileges: start with --port P (1024 or above) and "
                 "point Kolm at it with KOLM_SERVER=%s:P",
                 options.bindAddress);
        close(fd);
        return -1;
    }
    if (type == SOCK_STREAM && listen(fd, SOMAXCONN) != 0)
    {
        Fail("listen %s:%d: %s", options.bindAddress, port, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

static bool Start(Server& server)
{
    const MemoryServerOptions& options = *server.options;
    server.memory = (unsigned char*)calloc(options.size, 1);
    if (server.memory == nullptr)
    {
        Fail("cannot allocate %u bytes of memory", (unsigned)options.size);
        return false;
    }
    server.listener = BindSocket(options, SOCK_STREAM, options.port);
    if (server.listener < 0)
        return false;
    server.udp = BindSocket(options, SOCK_DGRAM, (unsigned short)(options.port + 1));
    if (server.udp < 0)
        return false;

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
        Fail("event loop: %s", strerror(errno));
        return false;
    }
    server.reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Watch(server, server.listener, EPOLLIN, EPOLL_CTL_ADD);
    Watch(server, server.udp, EPOLLIN, EPOLL_CTL_ADD);
    Watch(server, server.signals, EPOLLIN, EPOLL_CTL_ADD);
    return true;
}

// Serves events until a stop signal (0) or a failure of the loop itself (1).
static int Serve(Server& server)
{
    epoll_event events[64];
    for (;;)
    {
        int n = epoll_wait(server.epoll, events, 64, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            Fail("epoll_wait: %s", strerror(errno));
            return 1;
        }
        for (int i = 0; i < n; i++)
        {
            int fd = events[i].data.fd;
            if (fd == server.signals)
            {
                signalfd_siginfo info;
                if (read(server.signals, &info, sizeof info) == (ssize_t)sizeof info)
                {
                    Log(server, "stopping on %s", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
                    return 0;
                }
            }
            else if (fd == server.listener)
                AcceptClients(server);
            else if (fd == server.udp)
                ServeDatagrams(server);
            else if (fd >= 0 && (size_t)fd < server.connections.size() &&
                     server.connections[(size_t)fd].open)
            {
                if ((events[i].events & EPOLLOUT) && !Flush(server, fd))
                    continue;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                    ServeConnection(server, fd);
            }
        }
    }
}

static void Stop(Server& server)
{
    for (size_t fd = 0; fd < server.connections.size(); fd++)
        if (server.connections[fd].open)
            close((int)fd);
    for (int fd : {server.epoll, server.listener, server.udp, server.signals, server.reserve})
        if (fd >= 0)
            close(fd);
    free(server.memory);
}

int RunMemoryServer(const MemoryServerOptions& options)
{
    Server server;
    server.options = &options;
    int status = 1;
    if (Start(server))
    {
        Log(server, "serving %u bytes on %s, TCP port %d and UDP port %d", (unsigned)options.size,
            options.bindAddress, options.port, options.port + 1);
        status = Serve(server);
    }
    Stop(server);
    return status;
}
