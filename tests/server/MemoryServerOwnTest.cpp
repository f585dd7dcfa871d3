// Ownership on a real kolm-memory-server over loopback sockets: what an owned
// range lets its owner and others do, the limits on owning, the end of an
// ownership (a disown, or the owner's close, which may clear the range), bad
// own records and a server that serves no ownership.
#include "MemoryPeer.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

class OwnServer : public ServerUnderTest
{
  public:
    OwnServer() : ServerUnderTest(MEMORY_SERVER) {}
};

// The first answer on fd that is not a push; Type 0 when none came.
MemoryMessage Answer(int fd)
{
    MemoryMessage m;
    memset(&m, 0, sizeof m);
    while (ReceiveRecord(fd, &m))
        if (m.Type != MEMORY_MSG_PUSH)
            return m;
    m.Type = 0;
    return m;
}

MemoryMessage Ask(int fd, const MemoryMessage& request)
{
    MemoryMessage none;
    memset(&none, 0, sizeof none);
    if (!SendAll(fd, &request, RECORD))
        return none;
    return Answer(fd);
}

// An own record: its first data byte holds the flags.
MemoryMessage OwnRecord(uint32_t address, int length, char flags = 0)
{
    MemoryMessage m = Record(MEMORY_MSG_OWN, address, length);
    m.Data[0] = flags;
    return m;
}

char Own(int fd, uint32_t address, int length, char flags = 0)
{
    return Ask(fd, OwnRecord(address, length, flags)).Type;
}

void Write(int fd, uint32_t address, const std::string& bytes)
{
    MemoryMessage m = Record(MEMORY_MSG_WRITE, address, (int)bytes.size(), bytes.data());
    ASSERT_TRUE(SendAll(fd, &m, RECORD));
}

std::string Read(int fd, uint32_t address, int length)
{
    MemoryMessage reply = Ask(fd, Record(MEMORY_MSG_READ, address, length));
    EXPECT_EQ(reply.Type, MEMORY_MSG_REPLY);
    return std::string(reply.Data, (size_t)length);
}

char Swap(int fd, uint32_t address, uint32_t expected, uint32_t desired)
{
    uint32_t words[2] = {expected, desired};
    return Ask(fd, Record(MEMORY_MSG_SWAP, address, MEMORY_SWAP_LENGTH, words)).Type;
}

TEST(MemoryServerOwn, AnOwnedRangeTakesOnlyItsOwnersStores)
{
    OwnServer server;
    ASSERT_TRUE(server.Start({"--quiet", "--udp"}));
    int owner = ConnectTcp(server.Port());
    int other = ConnectTcp(server.Port());
    Write(other, 100, "prev");
    ASSERT_EQ(Read(other, 100, 4), "prev");

    // The reply holds the range as it is; owning it again answers the same.
    MemoryMessage reply = Ask(owner, OwnRecord(98, 8));
    ASSERT_EQ(reply.Type, MEMORY_MSG_REPLY);
    EXPECT_EQ(reply.Address, 98u);
    EXPECT_EQ(reply.Length, 8);
    EXPECT_EQ(std::string(reply.Data, 8), std::string("\0\0prev\0\0", 8));
    EXPECT_EQ(Own(owner, 98, 8), MEMORY_MSG_REPLY);

    // Another's stores touching one byte of [98, 106) are not made.
    struct Case
    {
        uint32_t address;
        int length;
        bool lands;
        bool swapLands; // the swap of the record's first word
    } cases[] = {
        {100, 4, false, false}, // inside
        {95, 4, false, false},  // its last byte is the range's first
        {105, 8, false, false}, // its first byte is the range's last
        {64, 64, false, true},  // across the whole range
        {94, 4, true, true},    // ends just before
        {106, 4, true, true},   // begins just after
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        std::string before = Read(other, c.address, c.length);
        Write(other, c.address, std::string((size_t)c.length, 'x'));
        EXPECT_EQ(Read(other, c.address, c.length),
                  c.lands ? std::string((size_t)c.length, 'x') : before);
        uint32_t old;
        memcpy(&old, Read(other, c.address, 4).data(), 4);
        EXPECT_EQ(Swap(other, c.address, old, 0x21212121),
                  c.swapLands ? MEMORY_MSG_REPLY : MEMORY_MSG_REFUSAL);
    }
    EXPECT_EQ(Read(other, 98, 8), std::string("\0\0prev\0\0", 8));

    // A datagram into it is dropped too; one beside it lands.
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback(server.Port() + 1);
    MemoryMessage inside = Record(MEMORY_MSG_WRITE, 100, 4, "udp!");
    MemoryMessage beside = Record(MEMORY_MSG_WRITE, 200, 4, "udp!");
    ASSERT_EQ(sendto(udp, &inside, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
    ASSERT_EQ(sendto(udp, &beside, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
    for (int i = 0; i < 50 && Read(other, 200, 4) != "udp!"; i++)
        usleep(10000);
    EXPECT_EQ(Read(other, 200, 4), "udp!");
    EXPECT_EQ(Read(other, 100, 4), "prev");
    close(udp);

    // The owner stores, swaps and watches as ever; others still read and watch.
    Write(owner, 100, "mine");
    EXPECT_EQ(Read(owner, 100, 4), "mine");
    uint32_t mine;
    memcpy(&mine, "mine", 4);
    EXPECT_EQ(Swap(owner, 100, mine, 0x4b4c4d4e), MEMORY_MSG_REPLY);
    EXPECT_EQ(Read(other, 100, 4), "NMLK");
    EXPECT_EQ(Ask(other, Record(MEMORY_MSG_WATCH, 100, 4)).Type, MEMORY_MSG_REPLY);
    Write(owner, 100, "push");
    MemoryMessage push;
    ASSERT_TRUE(ReceiveRecord(other, &push));
    EXPECT_EQ(push.Type, MEMORY_MSG_PUSH);
    EXPECT_EQ(std::string(push.Data, 4), "push");
    close(owner);
    close(other);
}

TEST(MemoryServerOwn, OwningIsRefusedWhereAnotherOwnsOrBeyondTheLimitOrTheBlock)
{
    OwnServer server;
    ASSERT_TRUE(server.Start({"--quiet", "--size", "4096"}));
    int a = ConnectTcp(server.Port());
    int b = ConnectTcp(server.Port());
    ASSERT_EQ(Own(a, 100, 8), MEMORY_MSG_REPLY);
    struct Case
    {
        uint32_t address;
        int length;
        char answer;
    } cases[] = {
        {100, 8, MEMORY_MSG_REFUSAL},  // the same range
        {107, 4, MEMORY_MSG_REFUSAL},  // overlapping its end
        {90, 11, MEMORY_MSG_REFUSAL},  // overlapping its start
        {4090, 8, MEMORY_MSG_REFUSAL}, // not wholly inside the block
        {90, 10, MEMORY_MSG_REPLY},    // beside it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Own(b, c.address, c.length), c.answer);
    }
    // The owner may own more, up to the limit, and then no more.
    for (int i = 1; i < MEMORY_MAX_OWNED; i++)
        ASSERT_EQ(Own(a, 1000 + 100 * (uint32_t)i, 4), MEMORY_MSG_REPLY) << i;
    EXPECT_EQ(Own(a, 3000, 4), MEMORY_MSG_REFUSAL);
    // A disown of a range it does not own changes nothing; of its own, frees it at once.
    ASSERT_TRUE(SendAll(a, &(const MemoryMessage&)Record(MEMORY_MSG_DISOWN, 100, 4), RECORD));
    EXPECT_EQ(Own(b, 100, 8), MEMORY_MSG_REFUSAL);
    ASSERT_TRUE(SendAll(a, &(const MemoryMessage&)Record(MEMORY_MSG_DISOWN, 100, 8), RECORD));
    EXPECT_EQ(Own(b, 100, 8), MEMORY_MSG_REPLY);
    EXPECT_EQ(Own(a, 3000, 4), MEMORY_MSG_REPLY);
    close(a);
    close(b);
}

TEST(MemoryServerOwn, TheOwnersCloseFreesItsRangesAndClearsThoseFlagged)
{
    OwnServer server;
    ASSERT_TRUE(server.Start({"--quiet"}));
    int owner = ConnectTcp(server.Port());
    int watcher = ConnectTcp(server.Port());
    ASSERT_EQ(Own(owner, 200, 4, MEMORY_OWN_CLEAR_ON_CLOSE), MEMORY_MSG_REPLY);
    ASSERT_EQ(Own(owner, 300, 4), MEMORY_MSG_REPLY);
    Write(owner, 200, "keep");
    Write(owner, 300, "kept");
    ASSERT_EQ(Read(owner, 200, 4), "keep");
    ASSERT_EQ(Ask(watcher, Record(MEMORY_MSG_WATCH, 200, 4)).Type, MEMORY_MSG_REPLY);
    close(owner);
    MemoryMessage push;
    // The flagged range is zeroed as a write would be: its watcher is pushed.
    ASSERT_TRUE(ReceiveRecord(watcher, &push));
    EXPECT_EQ(push.Type, MEMORY_MSG_PUSH);
    EXPECT_EQ(push.Address, 200u);
    EXPECT_EQ(std::string(push.Data, 4), std::string(4, '\0'));
    EXPECT_EQ(Read(watcher, 300, 4), "kept");
    // Both are free.
    Write(watcher, 200, "free");
    Write(watcher, 300, "free");
    EXPECT_EQ(Read(watcher, 300, 4), "free");
    EXPECT_EQ(Own(watcher, 200, 4), MEMORY_MSG_REPLY);
    EXPECT_EQ(Own(watcher, 300, 4), MEMORY_MSG_REPLY);
    close(watcher);
}

// A link lost without a close (a Wi-Fi hand-over) must not keep what it owns:
// an owner that says nothing for the silence limit is closed, one that keeps
// talking is not.
TEST(MemoryServerOwn, ASilentOwnerIsClosedAndWhatItOwnedIsFreedWhileATalkingOneKeepsIt)
{
    OwnServer server;
    ASSERT_TRUE(server.Start({"--quiet"}));
    int silent = ConnectTcp(server.Port());
    int talking = ConnectTcp(server.Port());
    int watcher = ConnectTcp(server.Port());
    ASSERT_EQ(Own(silent, 200, 4, MEMORY_OWN_CLEAR_ON_CLOSE), MEMORY_MSG_REPLY);
    ASSERT_EQ(Own(talking, 300, 4, MEMORY_OWN_CLEAR_ON_CLOSE), MEMORY_MSG_REPLY);
    Write(silent, 200, "mine");
    Write(talking, 300, "ours");
    ASSERT_EQ(Ask(watcher, Record(MEMORY_MSG_WATCH, 200, 4)).Type, MEMORY_MSG_REPLY);
    auto start = std::chrono::steady_clock::now();
    // The talking owner reads twice a second; the silent one sends nothing.
    MemoryMessage push;
    bool pushed = false;
    while (!pushed && std::chrono::steady_clock::now() - start < std::chrono::seconds(8))
    {
        EXPECT_EQ(Read(talking, 300, 4), "ours");
        pollfd p = {watcher, POLLIN, 0};
        if (poll(&p, 1, 500) == 1)
            pushed = ReceiveRecord(watcher, &push);
    }
    ASSERT_TRUE(pushed);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(MEMORY_OWNER_SILENCE_MS));
    EXPECT_EQ(push.Type, MEMORY_MSG_PUSH);
    EXPECT_EQ(std::string(push.Data, 4), std::string(4, '\0'));
    EXPECT_TRUE(ClosedByServer(silent));
    // The talking owner still owns its range: another's write does not land.
    Write(watcher, 300, "lost");
    EXPECT_EQ(Read(talking, 300, 4), "ours");
    EXPECT_EQ(Own(watcher, 200, 4), MEMORY_MSG_REPLY);
    close(silent);
    close(talking);
    close(watcher);
}

TEST(MemoryServerOwn, BadOwnRecordsAndOwnsOnAServerWithoutThemClose)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        MemoryMessage record;
    } cases[] = {
        {"length 0", {"--quiet"}, Record(MEMORY_MSG_OWN, 100, 0)},
        {"length 65", {"--quiet"}, Record(MEMORY_MSG_OWN, 100, 65)},
        {"length -1", {"--quiet"}, Record(MEMORY_MSG_OWN, 100, -1)},
        {"disown of length 0", {"--quiet"}, Record(MEMORY_MSG_DISOWN, 100, 0)},
        {"own, no owners", {"--quiet", "--no-owners"}, Record(MEMORY_MSG_OWN, 100, 4)},
        {"disown, no owners", {"--quiet", "--no-owners"}, Record(MEMORY_MSG_DISOWN, 100, 4)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OwnServer server;
        ASSERT_TRUE(server.Start(c.args));
        int fd = ConnectTcp(server.Port());
        ASSERT_EQ(Read(fd, 0, 4), std::string(4, '\0'));
        ASSERT_TRUE(SendAll(fd, &c.record, RECORD));
        EXPECT_TRUE(ClosedByServer(fd));
        close(fd);
        fd = ConnectTcp(server.Port());
        EXPECT_EQ(Read(fd, 0, 4), std::string(4, '\0'));
        close(fd);
    }
}

} // namespace
