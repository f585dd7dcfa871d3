// Loopback sockets and whole records for tests that speak to the Memory Server.
#include "MemoryPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

sockaddr_in Loopback(int port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

static int Connect(const char* source, int port, int waitSeconds, int receiveBuffer)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Set before connecting, because TCP settles its window scale during the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source != nullptr)
    {
        // Port 0 lets the kernel choose the source port; inet_pton then replaces only the address.
        sockaddr_in from = Loopback(0);
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            bind(fd, (sockaddr*)&from, sizeof from) != 0)
        {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a = Loopback(port);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0)
    {
        close(fd);
        return -1;
    }
    // Small records leave at once instead of waiting for earlier ones to be acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (waitSeconds > 0)
    {
        // No test may hang on a server that has stopped answering.
        timeval t = {waitSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    }
    return fd;
}

int ConnectTcp(int port, int waitSeconds, int receiveBuffer)
{
    return Connect(nullptr, port, waitSeconds, receiveBuffer);
}

int ConnectTcpFrom(const char* source, int port, int waitSeconds)
{
    return Connect(source, port, waitSeconds, 0);
}

bool SendAll(int fd, const void* bytes, size_t n, size_t piece)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0)
    {
        // The kernel may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL makes a
        // vanished peer an error return instead of a SIGPIPE that would end the test process.
        ssize_t k = send(fd, p, piece > 0 ? std::min(n, piece) : n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

bool ReceiveAll(int fd, void* bytes, size_t n)
{
    char* p = static_cast<char*>(bytes);
    while (n > 0)
    {
        ssize_t k = recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        // Zero is the peer's end of stream; a wait that ran out arrives here as -1 with EAGAIN.
        // Bytes already taken are gone from the stream, so after a failure the connection is no
        // longer at a record boundary.
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

MemoryMessage Record(char type, uint32_t address, int32_t length, const void* data)
{
    MemoryMessage m;
    // The whole struct goes over the wire, so unused data bytes are zeroed as well.
    memset(&m, 0, sizeof m);
    m.Type = type;
    m.Address = address;
    // The length is stored as given, even if negative or too large, so a test can build a
    // malformed record; only the copy below is limited. An oversized length still needs
    // MEMORY_MESSAGE_DATA readable bytes at data.
    m.Length = length;
    if (data != nullptr && length > 0)
        memcpy(m.Data, data, (size_t)std::min(length, MEMORY_MESSAGE_DATA));
    return m;
}

bool ReceiveRecord(int fd, MemoryMessage* m)
{
    return ReceiveAll(fd, m, RECORD);
}

// Reads and discards pending replies until the stream ends. A receive time-out counts as still
// open and gives false, so the socket needs a receive time limit, or this blocks for as long as a
// silent server keeps the connection.
bool ClosedByServer(int fd)
{
    char buf[4096];
    for (int i = 0; i < 10000; i++)
    {
        ssize_t k = recv(fd, buf, sizeof buf, 0);
        if (k == 0 || (k < 0 && errno == ECONNRESET))
            return true;
        if (k < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool StartMemoryServer(TestProcess& server, const std::string& program, int port,
                       const std::vector<std::string>& extra, const std::vector<std::string>& env)
{
    std::vector<std::string> argv = {program, "--port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!server.Start(argv, env))
        return false;
    // Up to 200 attempts with waits of 0.05 s give the server about 10 seconds. Wait returns true
    // as soon as the child has ended, so a server that fails at startup is noticed without using
    // up the attempts. The successful probe is a real connection that the server sees open and
    // close.
    for (int i = 0; i < 200; i++)
    {
        int fd = ConnectTcp(port);
        if (fd >= 0)
        {
            close(fd);
            return true;
        }
        if (server.Wait(0.05))
            return false;
    }
    return false;
}

std::vector<MemoryMessage> RecordsIn(const std::string& stream)
{
    // The division rounds down, so a partial record at the end is left out.
    std::vector<MemoryMessage> records(stream.size() / RECORD);
    for (size_t i = 0; i < records.size(); i++)
        memcpy(&records[i], stream.data() + i * RECORD, RECORD);
    return records;
}

std::string ClaimLine(int number)
{
    if (number == 1)
        return "Sou o cliente UM!\n";
    if (number == 2)
        return "Sou o cliente DOIS!\n";
    return "Sou o cliente " + std::to_string(number) + "!\n";
}

bool ServerUnderTest::Start(const std::vector<std::string>& extra)
{
    // The port is only found here, not reserved: the server binds it itself.
    port_ = FreeLoopbackPort();
    return StartMemoryServer(process_, program_, port_, extra);
}
