// kolm-memory-server under load and abuse, over real sockets on 127.0.0.1:
// 256 TCP clients and 64 UDP clients write and read their own regions of the
// block at random for a bounded time, every read checked against what the
// client stored, while other clients vanish in the middle of records, send
// garbage and oversized datagrams, and dribble their records a byte at a time.
// The server must keep serving everyone and lose no stored byte.
#include "MemoryPeer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const int TCP_CLIENTS = 256;
const int UDP_CLIENTS = 64;
const uint32_t REGION = 128;
// Regions: TCP clients from 0, UDP clients after them, then a region that
// only the test writes, once, before the load starts.
const uint32_t UDP_BASE = TCP_CLIENTS * REGION;
const uint32_t FIXED_BASE = UDP_BASE + UDP_CLIENTS * REGION;
const uint32_t BLOCK = 65536;
// Every client stops at this many rounds or when the load's time is up.
const int MAX_ROUNDS = 400;
const auto LOAD_TIME = std::chrono::seconds(4);
// No single wait may exceed this; a client that hits it has lost its server.
const int WAIT_MS = 10000;

typedef std::vector<unsigned char> Bytes;

class Server : public ServerUnderTest
{
  public:
    Server() : ServerUnderTest(MEMORY_SERVER) {}
    bool Start()
    {
        // Every client comes from 127.0.0.1, more than one address may have.
        return ServerUnderTest::Start(
            {"--size", std::to_string(BLOCK), "--quiet", "--max-per-peer", "100000", "--udp"});
    }
};

// What one client stored in its region, and what it found when it read back.
struct Tally
{
    std::atomic<int> rounds{0};
    std::atomic<int> wrongReads{0};
    std::atomic<int> lostReplies{0};
};

// A client that owns [base, base + REGION): random writes, and random reads
// checked against its own copy of the region. kind 0 sends whole records,
// kind 1 a byte at a time.
void TcpClient(int port, int seed, uint32_t base, size_t piece, Bytes* mine, Tally* tally,
               const std::atomic<bool>* stop)
{
    std::mt19937 random((unsigned)seed);
    int fd = ConnectTcp(port, WAIT_MS / 1000);
    if (fd < 0)
    {
        tally->lostReplies++;
        return;
    }
    for (int round = 0; round < MAX_ROUNDS && !*stop; round++)
    {
        uint32_t at = random() % REGION;
        int length = (int)(random() % 65);
        if (at + length > REGION)
            length = (int)(REGION - at);
        if (random() % 2 == 0)
        {
            Bytes data(64);
            for (unsigned char& b : data)
                b = (unsigned char)random();
            MemoryMessage w = Record(MEMORY_MSG_WRITE, base + at, length, data.data());
            if (!SendAll(fd, &w, RECORD, piece))
                break;
            std::copy(data.begin(), data.begin() + length, mine->begin() + at);
        }
        else
        {
            MemoryMessage r = Record(MEMORY_MSG_READ, base + at, length, nullptr), reply;
            if (!SendAll(fd, &r, RECORD, piece) || !ReceiveRecord(fd, &reply))
            {
                tally->lostReplies++;
                break;
            }
            if (reply.Type != MEMORY_MSG_REPLY ||
                memcmp(reply.Data, mine->data() + at, length) != 0)
                tally->wrongReads++;
        }
        tally->rounds++;
    }
    close(fd);
}

// The same over UDP: one datagram per record, a reply awaited for each read.
void UdpClient(int port, int seed, uint32_t base, Bytes* mine, Tally* tally,
               const std::atomic<bool>* stop)
{
    std::mt19937 random((unsigned)seed);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server = Loopback(port + 1);
    for (int round = 0; round < MAX_ROUNDS && !*stop; round++)
    {
        uint32_t at = random() % REGION;
        int length = (int)(random() % 65);
        if (at + length > REGION)
            length = (int)(REGION - at);
        Bytes data(64);
        for (unsigned char& b : data)
            b = (unsigned char)random();
        // Each write is followed by a read of it, so that at most two
        // datagrams of this client are ever on their way.
        MemoryMessage w = Record(MEMORY_MSG_WRITE, base + at, length, data.data());
        MemoryMessage r = Record(MEMORY_MSG_READ, base + at, length, nullptr), reply;
        sendto(fd, &w, RECORD, 0, (sockaddr*)&server, sizeof server);
        std::copy(data.begin(), data.begin() + length, mine->begin() + at);
        sendto(fd, &r, RECORD, 0, (sockaddr*)&server, sizeof server);
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, WAIT_MS) != 1 || recv(fd, &reply, RECORD, 0) != (ssize_t)RECORD)
        {
            tally->lostReplies++;
            break;
        }
        if (reply.Type != MEMORY_MSG_REPLY || memcmp(reply.Data, mine->data() + at, length) != 0)
            tally->wrongReads++;
        tally->rounds++;
    }
    close(fd);
}

// Clients that misbehave, one of each kind per turn, until the load ends. Every
// record they send aims at the regions of the honest clients, which must
// never change because of them.
void Vandal(int port, int seed, const std::atomic<bool>* stop, std::atomic<int>* notClosed)
{
    std::mt19937 random((unsigned)seed);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server = Loopback(port + 1);
    unsigned char junk[200];
    while (!*stop)
    {
        for (unsigned char& b : junk)
            b = (unsigned char)random();
        uint32_t victim = (uint32_t)(random() % (UDP_BASE + UDP_CLIENTS * REGION));
        MemoryMessage w = Record(MEMORY_MSG_WRITE, victim, 64, junk);

        // Vanishes in the middle of a record, sometimes with a reset.
        int fd = ConnectTcp(port, WAIT_MS / 1000);
        if (fd >= 0)
        {
            SendAll(fd, &w, 1 + random() % (RECORD - 1));
            if (random() % 2)
            {
                linger hard = {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            close(fd);
        }

        // Garbage: a record of no kind, or a write whose length is out of range.
        fd = ConnectTcp(port, WAIT_MS / 1000);
        if (fd >= 0)
        {
            MemoryMessage bad = w;
            if (random() % 2)
                bad.Type = (char)('n' + random() % 10); // after the last kind, MEMORY_MSG_DISOWN
            else
                bad.Length = random() % 2 ? 65 + (int32_t)(random() % 1000) : -(int32_t)random();
            SendAll(fd, &bad, RECORD, 1 + random() % RECORD);
            if (!ClosedByServer(fd))
                (*notClosed)++;
            close(fd);
        }

        // Datagrams that are not one record long.
        unsigned char datagram[RECORD + 8];
        memcpy(datagram, &w, RECORD);
        memset(datagram + RECORD, 'x', 8);
        size_t lengths[] = {0, 1, RECORD - 1, RECORD + 1, RECORD + 8};
        for (size_t n : lengths)
            sendto(udp, datagram, n, 0, (sockaddr*)&server, sizeof server);
        // Paced, so that the junk cannot fill the server's datagram queue and
        // crowd out the honest clients' datagrams, which UDP would then drop.
        usleep(5000);
    }
    close(udp);
}

Bytes ReadRegion(int fd, uint32_t address, uint32_t length)
{
    Bytes out;
    for (uint32_t at = 0; at < length; at += 64)
    {
        uint32_t n = length - at < 64 ? length - at : 64;
        MemoryMessage r = Record(MEMORY_MSG_READ, address + at, (int32_t)n, nullptr), reply;
        if (!SendAll(fd, &r, RECORD) || !ReceiveRecord(fd, &reply) ||
            reply.Type != MEMORY_MSG_REPLY)
            return Bytes();
        out.insert(out.end(), reply.Data, reply.Data + n);
    }
    return out;
}

TEST(ServerUnderLoad, EveryClientReadsWhatItStoredWhileOthersMisbehave)
{
    Server server;
    ASSERT_TRUE(server.Start());

    Bytes fixed(REGION);
    for (uint32_t i = 0; i < REGION; i++)
        fixed[i] = (unsigned char)(i * 13 + 5);
    {
        int fd = ConnectTcp(server.Port(), WAIT_MS / 1000);
        ASSERT_GE(fd, 0);
        MemoryMessage w1 = Record(MEMORY_MSG_WRITE, FIXED_BASE, 64, fixed.data());
        MemoryMessage w2 = Record(MEMORY_MSG_WRITE, FIXED_BASE + 64, 64, fixed.data() + 64);
        ASSERT_TRUE(SendAll(fd, &w1, RECORD) && SendAll(fd, &w2, RECORD));
        ASSERT_EQ(ReadRegion(fd, FIXED_BASE, REGION), fixed);
        close(fd);
    }

    std::vector<Bytes> tcpRegions(TCP_CLIENTS, Bytes(REGION, 0));
    std::vector<Bytes> udpRegions(UDP_CLIENTS, Bytes(REGION, 0));
    std::vector<Tally> tcpTallies(TCP_CLIENTS), udpTallies(UDP_CLIENTS);
    std::atomic<bool> stop{false};
    std::atomic<int> notClosed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < TCP_CLIENTS; c++)
        threads.emplace_back(TcpClient, server.Port(), c, (uint32_t)c * REGION,
                             c % 16 == 0 ? (size_t)1 : RECORD, &tcpRegions[c], &tcpTallies[c],
                             &stop);
    for (int c = 0; c < UDP_CLIENTS; c++)
        threads.emplace_back(UdpClient, server.Port(), 1000 + c, UDP_BASE + (uint32_t)c * REGION,
                             &udpRegions[c], &udpTallies[c], &stop);
    for (int v = 0; v < 4; v++)
        threads.emplace_back(Vandal, server.Port(), 2000 + v, &stop, &notClosed);
    std::this_thread::sleep_for(LOAD_TIME);
    stop = true;
    for (std::thread& t : threads)
        t.join();

    for (int c = 0; c < TCP_CLIENTS; c++)
    {
        SCOPED_TRACE("TCP client " + std::to_string(c));
        EXPECT_GT(tcpTallies[c].rounds.load(), 0);
        EXPECT_EQ(tcpTallies[c].wrongReads.load(), 0);
        EXPECT_EQ(tcpTallies[c].lostReplies.load(), 0);
    }
    for (int c = 0; c < UDP_CLIENTS; c++)
    {
        SCOPED_TRACE("UDP client " + std::to_string(c));
        EXPECT_GT(udpTallies[c].rounds.load(), 0);
        EXPECT_EQ(udpTallies[c].wrongReads.load(), 0);
        EXPECT_EQ(udpTallies[c].lostReplies.load(), 0);
    }
    EXPECT_EQ(notClosed.load(), 0) << "connections that sent garbage and were kept open";

    // Afterwards the block holds exactly what the honest clients last stored.
    int fd = ConnectTcp(server.Port(), WAIT_MS / 1000);
    ASSERT_GE(fd, 0);
    for (int c = 0; c < TCP_CLIENTS; c++)
        EXPECT_EQ(ReadRegion(fd, (uint32_t)c * REGION, REGION), tcpRegions[c]) << "TCP " << c;
    for (int c = 0; c < UDP_CLIENTS; c++)
        EXPECT_EQ(ReadRegion(fd, UDP_BASE + (uint32_t)c * REGION, REGION), udpRegions[c])
            << "UDP " << c;
    EXPECT_EQ(ReadRegion(fd, FIXED_BASE, REGION), fixed);
    close(fd);
    EXPECT_FALSE(server.Process().Exited()) << server.Process().Err();
}

} // namespace
