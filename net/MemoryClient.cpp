// Memory Server client over POSIX sockets: one TCP connection and one
// unconnected UDP socket, each access one whole 76-byte MemoryMessage. The TCP
// side keeps a queue of records to send and a queue of reads awaiting their
// replies; every wait on it is a poll bounded by the time-out.
#include "MemoryClient.h"

#include <arpa/inet.h>
#include <cerrno>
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

int MemorySocketIP = -1;
int MemorySocketUDP = -1;
sockaddr_in serverSockAddr;

// A lost datagram is asked for again this many times, each wait this long.
static const int UDP_READ_TRIES = 5;
static const int UDP_REPLY_TIMEOUT_MS = 200;
// A server that does not answer is given up after this long, on connecting too.
static const int CONNECT_TIMEOUT_MS = 5000;
static const long DEFAULT_REPLY_TIMEOUT_MS = 10000;
// Records waiting for the link: a few frames' worth and the reads in flight.
static const size_t MAX_QUEUED_RECORDS = 256;
static const int RECORD_BYTES = (int)sizeof(MemoryMessage);

struct QueuedRecord
{
    MemoryMessage record;
    bool latest; // may be replaced by a newer write of the same address and length
};

struct PendingRead
{
    void* destination;
    int length;
    long since; // when it was asked for
};

// The TCP stream's bookkeeping; it belongs to the socket in StreamSocket.
static int StreamSocket = -1;
static std::deque<QueuedRecord> SendQueue;
static int HeadSent = 0; // bytes of the first queued record already sent
static long LastSendProgress = 0;
static std::deque<PendingRead> PendingReads;
static MemoryMessage Incoming;
static int IncomingFill = 0;
static std::string ServerName = "?";
static unsigned short ServerPort = 0;
static long ReplyTimeoutMs = DEFAULT_REPLY_TIMEOUT_MS;

// Numeric addresses need no resolver (and no file descriptors); names go through it.
static int ResolveIPv4(const char* name, in_addr* address)
{
    if (inet_pton(AF_INET, name, address) == 1)
        return 1;
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    int error = getaddrinfo(name, nullptr, &hints, &result);
    if (error != 0 || result == nullptr)
    {
        fprintf(stderr, "resolve %s: %s\n", name, gai_strerror(error));
        return 0;
    }
    *address = ((sockaddr_in*)result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return 1;
}

static void CheckLength(const char* operation, int length)
{
    if (length > MEMORY_MESSAGE_DATA)
    {
        printf("Error in '%s': The maximum message size is %d.\n", operation, MEMORY_MESSAGE_DATA);
        exit(1);
    }
    if (length < 0)
    {
        printf("Error in '%s': The message size cannot be negative (%d).\n", operation, length);
        exit(1);
    }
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

static long MillisecondsNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void ResetStream(int socket)
{
    StreamSocket = socket;
    SendQueue.clear();
    HeadSent = 0;
    PendingReads.clear();
    memset(&Incoming, 0, sizeof Incoming);
    IncomingFill = 0;
}

// The bookkeeping follows the socket, so a caller that opens another starts clean.
static void FollowSocket()
{
    if (MemorySocketIP != StreamSocket)
        ResetStream(MemorySocketIP);
}

// Ends the process; the bookkeeping is dropped first, so nothing half-done
// survives into a caller that traps exit.
static void EndWithStatus1()
{
    ResetStream(-1);
    exit(1);
}

// Hands queued records to the link while it takes them; never waits.
static void SendQueued()
{
    while (!SendQueue.empty())
    {
        const char* bytes = (const char*)&SendQueue.front().record;
        int n = SendMessageIP(StreamSocket, bytes + HeadSent, RECORD_BYTES - HeadSent);
        if (n < 0)
        {
            // The connection has failed: what is queued is lost, as a failed send
            // always was; a read waiting for its reply reports the failure.
            SendQueue.clear();
            HeadSent = 0;
            return;
        }
        if (n == 0)
            return;
        LastSendProgress = MillisecondsNow();
        HeadSent += n;
        if (HeadSent == RECORD_BYTES)
        {
            SendQueue.pop_front();
            HeadSent = 0;
        }
    }
}

// Takes the replies that have come, in the order of the reads. Only the bytes
// of awaited replies are taken from the socket.
static void TakeReplies()
{
    while (!PendingReads.empty())
    {
        int n = ReceiveMessageIP(StreamSocket, (char*)&Incoming + IncomingFill,
                                 RECORD_BYTES - IncomingFill);
        if (n < 0)
            return;
        bool ended = n == 0;
        // At the end of the stream the record under way keeps zeros where no byte came.
        IncomingFill = ended ? RECORD_BYTES : IncomingFill + n;
        if (IncomingFill < RECORD_BYTES)
            continue;
        IncomingFill = 0;
        if (Incoming.Type != MSG_REPLY)
        {
            printf("Error Message reply.\n");
            EndWithStatus1();
        }
        PendingRead read = PendingReads.front();
        PendingReads.pop_front();
        if (read.length > 0)
            memcpy(read.destination, Incoming.Data, (size_t)read.length);
        memset(&Incoming, 0, sizeof Incoming);
        if (ended && !PendingReads.empty())
        {
            printf("Error Message reply.\n");
            EndWithStatus1();
        }
    }
}

static long TimeoutDeadline()
{
    long deadline = -1;
    if (!PendingReads.empty())
        deadline = PendingReads.front().since + ReplyTimeoutMs;
    if (!SendQueue.empty())
    {
        long stuck = LastSendProgress + ReplyTimeoutMs;
        if (deadline < 0 || stuck < deadline)
            deadline = stuck;
    }
    return deadline;
}

static void CheckTimeout()
{
    long deadline = TimeoutDeadline();
    if (deadline >= 0 && MillisecondsNow() >= deadline)
    {
        printf("No reply from the Memory Server '%s' on port '%d' for %g s.\n", ServerName.c_str(),
               ServerPort, ReplyTimeoutMs / 1000.0);
        EndWithStatus1();
    }
}

// Waits for the link (room to send, or a reply) until the earliest deadline.
static void WaitForLink()
{
    pollfd p;
    p.fd = StreamSocket;
    p.events = (short)((PendingReads.empty() ? 0 : POLLIN) | (SendQueue.empty() ? 0 : POLLOUT));
    p.revents = 0;
    long deadline = TimeoutDeadline();
    long left = deadline < 0 ? 0 : deadline - MillisecondsNow();
    if (p.events != 0 && left > 0)
        poll(&p, 1, (int)(left > 1000 ? 1000 : left) + 1);
    SendQueued();
    TakeReplies();
    CheckTimeout();
}

static void QueueRecord(const MemoryMessage& record, bool latest)
{
    FollowSocket();
    if (latest)
        for (size_t i = HeadSent > 0 ? 1 : 0; i < SendQueue.size(); i++)
        {
            QueuedRecord& queued = SendQueue[i];
            if (queued.latest && queued.record.Address == record.Address &&
                queued.record.Length == record.Length)
            {
                queued.record = record;
                SendQueued();
                return;
            }
        }
    // Nothing else may be dropped: a full queue is waited on, within the time-out.
    while (SendQueue.size() >= MAX_QUEUED_RECORDS)
        WaitForLink();
    if (SendQueue.empty())
        LastSendProgress = MillisecondsNow();
    SendQueue.push_back(QueuedRecord{record, latest});
    SendQueued();
}

// A reply to an earlier, re-sent request must not be taken for the next one's.
static void DropQueuedDatagrams(int socket)
{
    char scratch[sizeof(MemoryMessage)];
    while (recv(socket, scratch, sizeof scratch, MSG_DONTWAIT) >= 0)
    {
    }
}

int ConnectToRemoteMemory(const char* name, unsigned short port)
{
    if (!ConnectToRemoteMemoryIP(name, port))
    {
        printf("Unable to connect to the Memory Server '%s' on port '%d'!\n", name, port);
        return 0;
    }
    if (!ConnectToRemoteMemoryUDP(name, (unsigned short)(port + 1)))
    {
        printf("Unable to connect to the Memory Server '%s' on port '%d'!\n", name, port);
        return 0;
    }
    printf("Successfully connected to the server!\n");
    return 1;
}

int ConnectToRemoteMemoryIP(const char* name, unsigned short port)
{
    MemorySocketIP = ConnectToTheServerIP(name, port);
    ResetStream(MemorySocketIP);
    ServerName = name;
    ServerPort = port;
    return MemorySocketIP != -1;
}

int ConnectToRemoteMemoryUDP(const char* name, unsigned short port)
{
    MemorySocketUDP = ConnectToTheServerUDP(name, port);
    return MemorySocketUDP != -1;
}

int ConnectToTheServerIP(const char* name, unsigned short port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    if (!ResolveIPv4(name, &address.sin_addr))
        return -1;
    address.sin_family = AF_INET;
    address.sin_port = htons(port);

    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s == -1)
    {
        fprintf(stderr, "socket (TCP): %s\n", strerror(errno));
        return -1;
    }
    // Non-blocking, so that a host that never answers is given up after a bound
    // rather than after the kernel's retries.
    int error = 0;
    if (connect(s, (sockaddr*)&address, sizeof address) != 0)
        error = errno;
    if (error == EINPROGRESS || error == EINTR)
    {
        long deadline = MillisecondsNow() + CONNECT_TIMEOUT_MS;
        int ready = 0;
        for (long left = CONNECT_TIMEOUT_MS; left > 0 && ready == 0;
             left = deadline - MillisecondsNow())
        {
            pollfd p = {s, POLLOUT, 0};
            ready = poll(&p, 1, (int)left);
            if (ready < 0 && errno == EINTR)
                ready = 0;
            else if (ready < 0)
                break;
        }
        socklen_t length = sizeof error;
        if (ready > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (ready <= 0)
        {
            fprintf(stderr, "connect %s:%d: no answer within %d s\n", name, port,
                    CONNECT_TIMEOUT_MS / 1000);
            close(s);
            return -1;
        }
    }
    if (error != 0)
    {
        fprintf(stderr, "connect %s:%d: %s\n", name, port, strerror(error));
        close(s);
        return -1;
    }
    // Without it a write followed by a read waits for the peer's delayed ack.
    int one = 1;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        fprintf(stderr, "setsockopt TCP_NODELAY: %s\n", strerror(errno));
    return s;
}

int ConnectToTheServerUDP(const char* name, unsigned short port)
{
    memset(&serverSockAddr, 0, sizeof serverSockAddr);
    if (!ResolveIPv4(name, &serverSockAddr.sin_addr))
        return -1;
    serverSockAddr.sin_family = AF_INET;
    serverSockAddr.sin_port = htons(port);

    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == -1)
    {
        fprintf(stderr, "socket (UDP): %s\n", strerror(errno));
        return -1;
    }
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(s, (sockaddr*)&local, sizeof local) != 0)
    {
        fprintf(stderr, "bind (UDP): %s\n", strerror(errno));
        close(s);
        return -1;
    }
    return s;
}

void WriteOnRemoteMemoryIP(const void* source, unsigned short address, int length)
{
    CheckLength("WriteOnRemoteMemory", length);
    MemoryMessage record;
    FillRecord(&record, MSG_WRITE, address, source, length);
    QueueRecord(record, false);
}

void WriteLatestOnRemoteMemoryIP(const void* source, unsigned short address, int length)
{
    CheckLength("WriteOnRemoteMemory", length);
    MemoryMessage record;
    FillRecord(&record, MSG_WRITE, address, source, length);
    QueueRecord(record, true);
}

void WriteOnRemoteMemoryUDP(const void* source, unsigned short address, int length)
{
    CheckLength("WriteOnRemoteMemory", length);
    MemoryMessage record;
    FillRecord(&record, MSG_WRITE, address, source, length);
    SendMessageUDP(MemorySocketUDP, (const char*)&record, sizeof record);
}

void ReadFromRemoteMemoryIP(void* destination, unsigned short address, int length)
{
    RequestFromRemoteMemoryIP(destination, address, length);
    while (!PendingReads.empty())
        WaitForLink();
}

void RequestFromRemoteMemoryIP(void* destination, unsigned short address, int length)
{
    CheckLength("ReadFromRemoteMemory", length);
    MemoryMessage record;
    FillRecord(&record, MSG_READ, address, nullptr, length);
    QueueRecord(record, false);
    PendingReads.push_back(PendingRead{destination, length, MillisecondsNow()});
    TakeReplies();
}

int ServiceRemoteMemoryIP()
{
    FollowSocket();
    SendQueued();
    TakeReplies();
    CheckTimeout();
    return (int)PendingReads.size();
}

void SetRemoteMemoryTimeout(double seconds)
{
    ReplyTimeoutMs = seconds > 0 ? (long)(seconds * 1000.0 + 0.5) : DEFAULT_REPLY_TIMEOUT_MS;
    if (ReplyTimeoutMs < 1)
        ReplyTimeoutMs = 1;
}

void ReadFromRemoteMemoryUDP(void* destination, unsigned short address, int length)
{
    CheckLength("ReadFromRemoteMemory", length);
    MemoryMessage request;
    FillRecord(&request, MSG_READ, address, nullptr, length);
    DropQueuedDatagrams(MemorySocketUDP);
    MemoryMessage reply;
    for (int attempt = 0; attempt < UDP_READ_TRIES; attempt++)
    {
        SendMessageUDP(MemorySocketUDP, (const char*)&request, sizeof request);
        if (!ReceiveMessageUDP(MemorySocketUDP, (char*)&reply, sizeof reply))
            continue;
        if (reply.Type != MSG_REPLY)
        {
            printf("Error Message reply\n");
            exit(1);
        }
        if (length > 0)
            memcpy(destination, reply.Data, (size_t)length);
        return;
    }
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &serverSockAddr.sin_addr, host, sizeof host);
    printf("Error in 'ReadFromRemoteMemory': No reply from the Memory Server at %s on UDP port %d "
           "after %d tries.\n",
           host, ntohs(serverSockAddr.sin_port), UDP_READ_TRIES);
    exit(1);
}

int SendMessageIP(int socket, const char* buffer, int length)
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

int SendMessageUDP(int socket, const char* buffer, int length)
{
    ssize_t n;
    do
        n = sendto(socket, buffer, (size_t)length, MSG_NOSIGNAL, (const sockaddr*)&serverSockAddr,
                   sizeof serverSockAddr);
    while (n < 0 && errno == EINTR);
    return (int)n;
}

int ReceiveMessageIP(int socket, char* buffer, int length)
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
            printf("Error reading socket number %d\n", socket);
            EndWithStatus1();
        }
        return (int)n;
    }
}

int ReceiveMessageUDP(int socket, char* buffer, int length)
{
    long deadline = MillisecondsNow() + UDP_REPLY_TIMEOUT_MS;
    for (;;)
    {
        long left = deadline - MillisecondsNow();
        if (left <= 0 || !WaitReadable(socket, (int)left))
            return 0;
        memset(buffer, 0, (size_t)length);
        sockaddr_in sender;
        socklen_t senderLength = sizeof sender;
        ssize_t n = recvfrom(socket, buffer, (size_t)length, MSG_DONTWAIT, (sockaddr*)&sender,
                             &senderLength);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
        {
            printf("Error reading UDP socket number %d\n", socket);
            exit(1);
        }
        // Only the server's endpoint may answer; anything else is dropped.
        if (senderLength >= sizeof sender && sender.sin_family == AF_INET &&
            sender.sin_addr.s_addr == serverSockAddr.sin_addr.s_addr &&
            sender.sin_port == serverSockAddr.sin_port)
            return 1;
    }
}

int IsThereAMsg(int socket)
{
    return WaitReadable(socket, 0);
}

void CloseConnectionToRemoteMemory()
{
    if (MemorySocketIP != -1)
        close(MemorySocketIP);
    if (MemorySocketUDP != -1)
        close(MemorySocketUDP);
    MemorySocketIP = -1;
    MemorySocketUDP = -1;
    ResetStream(-1);
}
