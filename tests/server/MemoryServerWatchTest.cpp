// Watches on a real kolm-memory-server over loopback sockets: the first reply,
// the pushes that stores of any client make, refusals, bad watch records, a
// reader too slow for its pushes, and a server that serves no watches.
#include "MemoryPeer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

class WatchServer : public ServerUnderTest
{
  public:
    WatchServer() : ServerUnderTest(MEMORY_SERVER) {}
    bool Start(const std::vector<std::string>& extra = {"--quiet"})
    {
        return ServerUnderTest::Start(extra);
    }
};

std::string Bytes(char first, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(first + (char)i);
    return s;
}

void Write(int fd, uint32_t address, const std::string& bytes)
{
    MemoryMessage m = Record(MEMORY_MSG_WRITE, address, (int)bytes.size(), bytes.data());
    ASSERT_TRUE(SendAll(fd, &m, RECORD));
}

// The answer to a watch (a reply or a refusal); Type 0 when none came.
MemoryMessage WatchRange(int fd, uint32_t address, int length)
{
    MemoryMessage m = Record(MEMORY_MSG_WATCH, address, length), answer;
    memset(&answer, 0, sizeof answer);
    if (!SendAll(fd, &m, RECORD) || !ReceiveRecord(fd, &answer))
        answer.Type = 0;
    return answer;
}

void Unwatch(int fd, uint32_t address, int length)
{
    MemoryMessage m = Record(MEMORY_MSG_UNWATCH, address, length);
    ASSERT_TRUE(SendAll(fd, &m, RECORD));
}

// A read's round trip: every record this connection sent before it has been
// applied, and the pushes it made were queued before the reply.
bool Fence(int fd)
{
    MemoryMessage m = Record(MEMORY_MSG_READ, 0, 4), reply;
    if (!SendAll(fd, &m, RECORD))
        return false;
    while (ReceiveRecord(fd, &reply))
        if (reply.Type == MEMORY_MSG_REPLY)
            return true;
    return false;
}

// The pushes that stores applied before now have made for this connection:
// those that come before the replies to two reads in turn (a connection's own
// store is pushed after the replies to reads that came with it).
std::vector<MemoryMessage> PushesBeforeReply(int fd)
{
    std::vector<MemoryMessage> pushes;
    for (int round = 0; round < 2; round++)
    {
        MemoryMessage m = Record(MEMORY_MSG_READ, 0, 4), got;
        if (!SendAll(fd, &m, RECORD))
            break;
        while (ReceiveRecord(fd, &got) && got.Type == MEMORY_MSG_PUSH)
            pushes.push_back(got);
        EXPECT_EQ(got.Type, MEMORY_MSG_REPLY);
    }
    return pushes;
}

std::string Data(const MemoryMessage& m, size_t n)
{
    return std::string(m.Data, n);
}

TEST(MemoryServerWatch, FirstReplyHoldsTheRangeAndOnlyOverlappingStoresArePushed)
{
    WatchServer server;
    ASSERT_TRUE(server.Start());
    int watcher = ConnectTcp(server.Port());
    int writer = ConnectTcp(server.Port());
    // The range crosses a 64-byte page boundary (128).
    const uint32_t at = 120;
    const int length = 16;
    Write(writer, at, Bytes('a', length));
    ASSERT_TRUE(Fence(writer));
    MemoryMessage first = WatchRange(watcher, at, length);
    EXPECT_EQ(first.Type, MEMORY_MSG_REPLY);
    EXPECT_EQ(first.Address, at);
    EXPECT_EQ(first.Length, length);
    EXPECT_EQ(Data(first, length), Bytes('a', length));
    EXPECT_EQ(Data(first, 64).substr(length), std::string(64 - length, '\0'));

    struct Case
    {
        uint32_t address;
        int length;
        bool pushed;
    } cases[] = {
        {116, 4, false}, // ends just before the range
        {136, 4, false}, // begins just after it
        {140, 8, false}, // the same page, further on
        {64, 56, false}, // the page before, up to the range
        {118, 4, true},  // over its start
        {128, 2, true},  // the second page alone
        {135, 1, true},  // its last byte
        {126, 4, true},  // across the page boundary
        {100, 64, true}, // all of it and more
    };
    char fill = 'A';
    std::string now = Bytes('a', length);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        std::string bytes(c.length, fill++);
        Write(writer, c.address, bytes);
        ASSERT_TRUE(Fence(writer));
        for (int i = 0; i < c.length; i++)
        {
            uint32_t a = c.address + (uint32_t)i;
            if (a >= at && a < at + length)
                now[a - at] = bytes[(size_t)i];
        }
        std::vector<MemoryMessage> pushes = PushesBeforeReply(watcher);
        ASSERT_EQ(pushes.size(), c.pushed ? 1u : 0u);
        if (c.pushed)
        {
            EXPECT_EQ(pushes[0].Address, at);
            EXPECT_EQ(pushes[0].Length, length);
            EXPECT_EQ(Data(pushes[0], length), now);
        }
    }
    close(watcher);
    close(writer);
}

TEST(MemoryServerWatch, StoresOfEveryKindPushToEveryWatcherTheWriterIncluded)
{
    WatchServer server;
    ASSERT_TRUE(server.Start({"--quiet", "--udp"}));
    int a = ConnectTcp(server.Port());
    int b = ConnectTcp(server.Port());
    for (int fd : {a, b})
        ASSERT_EQ(WatchRange(fd, 200, 8).Type, MEMORY_MSG_REPLY);

    // The writer gets its own push (before the reply to its next read).
    Write(a, 204, "beat");
    for (int fd : {a, b})
    {
        std::vector<MemoryMessage> pushes = PushesBeforeReply(fd);
        ASSERT_EQ(pushes.size(), 1u) << (fd == a ? "writer" : "other");
        EXPECT_EQ(Data(pushes[0], 8), std::string("\0\0\0\0beat", 8));
    }

    // A swap that stores pushes; one that fails stores nothing and pushes nothing.
    struct Case
    {
        uint32_t expected, desired;
        bool pushed;
    } swaps[] = {{0, 11, true}, {0, 22, false}, {11, 0, true}};
    for (const Case& c : swaps)
    {
        SCOPED_TRACE(c.desired);
        uint32_t words[2] = {c.expected, c.desired};
        MemoryMessage swap = Record(MEMORY_MSG_SWAP, 200, MEMORY_SWAP_LENGTH, words), reply;
        ASSERT_TRUE(SendAll(b, &swap, RECORD));
        ASSERT_TRUE(ReceiveRecord(b, &reply));
        ASSERT_EQ(reply.Type, MEMORY_MSG_REPLY);
        EXPECT_EQ(PushesBeforeReply(b).size(), c.pushed ? 1u : 0u);
        EXPECT_EQ(PushesBeforeReply(a).size(), c.pushed ? 1u : 0u);
    }

    // A datagram's write pushes to the watchers on TCP.
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback(server.Port() + 1);
    MemoryMessage w = Record(MEMORY_MSG_WRITE, 200, 4, "udp!");
    ASSERT_EQ(sendto(u, &w, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
    MemoryMessage push;
    ASSERT_TRUE(ReceiveRecord(a, &push));
    EXPECT_EQ(push.Type, MEMORY_MSG_PUSH);
    EXPECT_EQ(Data(push, 8), "udp!beat");
    // A datagram cannot watch: it gets no answer.
    MemoryMessage watch = Record(MEMORY_MSG_WATCH, 300, 4);
    ASSERT_EQ(sendto(u, &watch, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
    pollfd p = {u, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "a watch by datagram was answered";
    close(u);

    // Unwatched, a range is pushed no more; an unknown range's unwatch is ignored.
    EXPECT_EQ(PushesBeforeReply(b).size(), 1u);
    Unwatch(b, 200, 8);
    Unwatch(b, 200, 4);
    Unwatch(b, 9000, 8);
    Write(a, 200, "more");
    EXPECT_EQ(PushesBeforeReply(a).size(), 1u);
    EXPECT_EQ(PushesBeforeReply(b).size(), 0u);
    close(a);
    close(b);
}

TEST(MemoryServerWatch, RangesBeyondTheLimitOrTheBlockAreRefusedAndTheConnectionGoesOn)
{
    WatchServer server;
    const uint32_t size = 8192;
    ASSERT_TRUE(server.Start({"--quiet", "--size", std::to_string(size)}));
    int fd = ConnectTcp(server.Port());
    for (int i = 0; i < MEMORY_MAX_WATCHES; i++)
        ASSERT_EQ(WatchRange(fd, (uint32_t)i * 100, 4).Type, MEMORY_MSG_REPLY) << i;
    // Watched again: answered, and it takes no place.
    EXPECT_EQ(WatchRange(fd, 0, 4).Type, MEMORY_MSG_REPLY);
    MemoryMessage refused = WatchRange(fd, 7000, 4);
    EXPECT_EQ(refused.Type, MEMORY_MSG_REFUSAL);
    EXPECT_EQ(refused.Address, 7000u);
    EXPECT_EQ(refused.Length, 4);
    // A place freed is taken again.
    Unwatch(fd, 100, 4);
    EXPECT_EQ(WatchRange(fd, 7000, 4).Type, MEMORY_MSG_REPLY);
    Unwatch(fd, 7000, 4);

    struct Case
    {
        uint32_t address;
        int length;
    } outside[] = {{size - 4, 8}, {size, 1}, {0xFFFFFFF0u, 32}, {0xFFFFFFFFu, 64}};
    for (const Case& c : outside)
    {
        SCOPED_TRACE(c.address);
        MemoryMessage answer = WatchRange(fd, c.address, c.length);
        EXPECT_EQ(answer.Type, MEMORY_MSG_REFUSAL);
        EXPECT_EQ(answer.Address, c.address);
        EXPECT_EQ(answer.Length, c.length);
    }
    EXPECT_EQ(WatchRange(fd, size - 64, 64).Type, MEMORY_MSG_REPLY);
    EXPECT_TRUE(Fence(fd));
    close(fd);
}

TEST(MemoryServerWatch, BadWatchRecordsAndWatchesOnAServerWithoutThemClose)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        MemoryMessage record;
    } cases[] = {
        {"length 0", {"--quiet"}, Record(MEMORY_MSG_WATCH, 100, 0)},
        {"length 65", {"--quiet"}, Record(MEMORY_MSG_WATCH, 100, 65)},
        {"length -1", {"--quiet"}, Record(MEMORY_MSG_WATCH, 100, -1)},
        {"unwatch of length 65", {"--quiet"}, Record(MEMORY_MSG_UNWATCH, 100, 65)},
        {"watch, no watches", {"--quiet", "--no-watches"}, Record(MEMORY_MSG_WATCH, 100, 4)},
        {"unwatch, no watches", {"--quiet", "--no-watches"}, Record(MEMORY_MSG_UNWATCH, 100, 4)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WatchServer server;
        ASSERT_TRUE(server.Start(c.args));
        int fd = ConnectTcp(server.Port());
        ASSERT_TRUE(Fence(fd));
        ASSERT_TRUE(SendAll(fd, &c.record, RECORD));
        EXPECT_TRUE(ClosedByServer(fd));
        close(fd);
        // Others are still served.
        fd = ConnectTcp(server.Port());
        EXPECT_TRUE(Fence(fd));
        close(fd);
    }
}

TEST(MemoryServerWatch, ASlowReaderGetsFewPushesEndingWithTheNewestAndStaysOpen)
{
    WatchServer server;
    ASSERT_TRUE(server.Start({}));
    int slow = ConnectTcp(server.Port(), 5, 4096);
    ASSERT_EQ(WatchRange(slow, 1000, 8).Type, MEMORY_MSG_REPLY);
    ASSERT_EQ(WatchRange(slow, 1100, 4).Type, MEMORY_MSG_REPLY);
    int writer = ConnectTcp(server.Port());
    // Far more pushes than the kernel's buffers hold, were each write pushed.
    const uint32_t writes = 60000;
    std::vector<MemoryMessage> batch;
    for (uint32_t i = 1; i <= writes; i++)
    {
        uint32_t words[2] = {i, ~i};
        batch.push_back(Record(MEMORY_MSG_WRITE, 1000, 8, words));
        if (i % 1000 == 0)
        {
            ASSERT_TRUE(SendAll(writer, batch.data(), batch.size() * RECORD));
            batch.clear();
        }
    }
    // Written after the pose: a reader that sees it must see the newest pose too.
    Write(writer, 1100, "last");
    ASSERT_TRUE(Fence(writer));

    // Everything queued is read now; then nothing more comes.
    uint32_t pushes = 0, newest = 0;
    bool sawBeat = false;
    MemoryMessage m;
    for (;;)
    {
        pollfd p = {slow, POLLIN, 0};
        if (poll(&p, 1, 500) != 1)
            break;
        ASSERT_TRUE(ReceiveRecord(slow, &m));
        ASSERT_EQ(m.Type, MEMORY_MSG_PUSH);
        pushes++;
        if (m.Address == 1100)
        {
            sawBeat = true;
            EXPECT_EQ(Data(m, 4), "last");
            // Pushes of one moment come from one state: the pose written before is there.
            EXPECT_EQ(newest, writes);
            continue;
        }
        uint32_t words[2];
        memcpy(words, m.Data, sizeof words);
        EXPECT_EQ(words[1], ~words[0]);
        EXPECT_GT(words[0], newest) << "pushes go forward only";
        newest = words[0];
    }
    EXPECT_TRUE(sawBeat);
    EXPECT_EQ(newest, writes);
    EXPECT_LT(pushes, writes / 4) << "pushes queued behind each other";
    EXPECT_TRUE(Fence(slow)) << "the slow reader was closed";
    EXPECT_EQ(server.Process().Err().find("does not read"), std::string::npos)
        << server.Process().Err();
    close(slow);
    close(writer);
}

} // namespace
