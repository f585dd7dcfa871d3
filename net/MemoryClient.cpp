// Memory Server client over POSIX sockets: one TCP connection and one
// unconnected UDP socket, each access one whole 76-byte MemoryMessage.
#include "MemoryClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int MemorySocketIP = -1;
int MemorySocketUDP = -1;
sockaddr_in serverSockAddr;

// A lost datagram is asked for again this many times, each wait this long.
static const int UDP_READ_TRIES = 5;
static const int UDP_REPLY_TIMEOUT_MS = 200;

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

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s == -1)
    {
        fprintf(stderr, "socket (TCP): %s\n", strerror(errno));
        return -1;
    }
    if (connect(s, (sockaddr*)&address, sizeof address) != 0)
    {
        fprintf(stderr, "connect %s:%d: %s\n", name, port, strerror(errno));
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
    SendMessageIP(MemorySocketIP, (const char*)&record, sizeof record);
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
    CheckLength("ReadFromRemoteMemory", length);
    MemoryMessage record;
    FillRecord(&record, MSG_READ, address, nullptr, length);
    SendMessageIP(MemorySocketIP, (const char*)&record, sizeof record);
    while (!IsThereAMsg(MemorySocketIP))
    {
    }
    ReceiveMessageIP(MemorySocketIP, (char*)&record, sizeof record);
    if (record.Type != MSG_REPLY)
    {
        printf("Error Message reply.\n");
        exit(1);
    }
    if (length > 0)
        memcpy(destination, record.Data, (size_t)length);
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
    int sent = 0;
    while (sent < length)
    {
        // A server that has gone must not kill us by SIGPIPE; the next read reports it.
        ssize_t n = send(socket, buffer + sent, (size_t)(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        sent += (int)n;
    }
    return sent;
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

void ReceiveMessageIP(int socket, char* buffer, int length)
{
    memset(buffer, 0, (size_t)length);
    int received = 0;
    while (received < length)
    {
        ssize_t n = recv(socket, buffer + received, (size_t)(length - received), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            printf("Error reading socket number %d\n", socket);
            exit(1);
        }
        if (n == 0)
            break;
        received += (int)n;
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
}
