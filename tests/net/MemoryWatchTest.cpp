// The Memory Server client's watches against the real kolm-memory-server: the
// watch's reply, pushes of every client's writes taken in order with the
// newest value per range, refusals, a server without watches, a silent link
// noticed through the push a write owes, and pacing that learns from pushes.
#include "DelayProxy.h"
#include "MemoryPeer.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Services the client until done() or seconds pass; false on the time-out or
// a failed connection.
bool ServiceUntil(const std::function<bool()>& done, double seconds = 5)
{
    double end = MonotonicMilliseconds() + seconds * 1000;
    while (!done())
    {
        if (WaitOnRemoteMemoryIP(20) < 0 || MonotonicMilliseconds() > end)
            return false;
    }
    return true;
}

// Every push that waits now, in the order the table gives them.
std::vector<RemoteMemoryPush> TakeAll()
{
    std::vector<RemoteMemoryPush> taken;
    RemoteMemoryPush p;
    while (TakeRemoteMemoryPush(&p))
        taken.push_back(p);
    return taken;
}

std::string Bytes(const void* data, size_t n)
{
    return std::string((const char*)data, n);
}

// Writes from another client, then a read on its connection, so that the
// server has taken them (and queued their pushes) when it returns.
void WriteAsAnother(int fd, uint32_t address, const std::string& bytes)
{
    MemoryMessage w = Record(MEMORY_MSG_WRITE, address, (int32_t)bytes.size(), bytes.data());
    MemoryMessage r = Record(MEMORY_MSG_READ, address, 1);
    ASSERT_TRUE(SendAll(fd, &w, RECORD));
    ASSERT_TRUE(SendAll(fd, &r, RECORD));
    MemoryMessage reply;
    ASSERT_TRUE(ReceiveRecord(fd, &reply));
}

// Pushes come between replies whenever the server hands them on: services
// and takes them until one shows these bytes at address; all taken, in order.
std::vector<RemoteMemoryPush> PushesUntil(unsigned short address, const std::string& bytes)
{
    std::vector<RemoteMemoryPush> taken;
    ServiceUntil(
        [&]
        {
            std::vector<RemoteMemoryPush> more = TakeAll();
            taken.insert(taken.end(), more.begin(), more.end());
            return !taken.empty() && taken.back().address == address &&
                   Bytes(taken.back().data, bytes.size()) == bytes;
        });
    return taken;
}

// Bytes that have come to the client's socket, not yet taken by it.
int Unread()
{
    int n = 0;
    return ioctl(MemorySocketIP, FIONREAD, &n) == 0 ? n : -1;
}

long long WatchAndWait(unsigned short address, int length, void* into, int* state)
{
    RemoteMemoryRequest request = {into, 0, 0, 0};
    long long id = RequestWatchOnRemoteMemoryIP(&request, address, length, true);
    ServiceUntil([&] { return request.state >= REMOTE_REQUEST_ANSWERED; });
    *state = request.state;
    return id;
}

class Server : public ServerUnderTest
{
  public:
    Server() : ServerUnderTest(MEMORY_SERVER) {}
};

TEST(MemoryWatches, AWatchAnswersWithTheRangeAndEveryWriteInsideItIsPushed)
{
    Server server;
    ASSERT_TRUE(server.Start());
    int other = ConnectTcp(server.Port());
    ASSERT_GE(other, 0);
    WriteAsAnother(other, 200, "ABCDEFGH");
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)server.Port()), 1);
    // The connection's first round trip was heard already.
    double connected = RemoteMemoryLastHeard();
    EXPECT_GT(connected, 0);

    char range[8] = {};
    int state = 0;
    EXPECT_GT(WatchAndWait(200, 8, range, &state), 0);
    ASSERT_EQ(state, REMOTE_REQUEST_ANSWERED);
    EXPECT_EQ(Bytes(range, 8), "ABCDEFGH");
    double heard = RemoteMemoryLastHeard();
    EXPECT_GE(heard, connected);

    // One beside the range, another client's write into it, and ours.
    char mark[4];
    WatchAndWait(300, 4, mark, &state);
    ASSERT_EQ(state, REMOTE_REQUEST_ANSWERED);
    WriteOnRemoteMemoryIP("beside", 208, 6);
    WriteAsAnother(other, 204, "wxyz");
    WriteOnRemoteMemoryIP("12", 200, 2);
    std::vector<RemoteMemoryPush> pushes = PushesUntil(200, "12CDwxyz");
    ASSERT_FALSE(pushes.empty());
    for (const RemoteMemoryPush& p : pushes)
    {
        EXPECT_EQ(p.address, 200);
        EXPECT_EQ(p.length, 8);
        EXPECT_GE(p.receivedMs, heard);
    }
    EXPECT_EQ(Bytes(pushes.back().data, 8), "12CDwxyz");
    EXPECT_GE(RemoteMemoryLastHeard(), pushes.back().receivedMs);

    // Unwatched: a write there is pushed no more, the one after it elsewhere is.
    UnwatchRemoteMemoryIP(200, 8);
    ASSERT_EQ(ServiceRemoteMemoryIP(), 0);
    WriteAsAnother(other, 200, "after");
    WriteAsAnother(other, 300, "mark");
    pushes = PushesUntil(300, "mark");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].address, 300);
    close(other);
    CloseRemoteMemoryIP();
}

TEST(MemoryWatches, PushesAreTakenOldestFirstWithTheNewestValueOfEachRange)
{
    Server server;
    ASSERT_TRUE(server.Start());
    int other = ConnectTcp(server.Port());
    ASSERT_GE(other, 0);
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)server.Port()), 1);
    char a[4], b[4];
    int state = 0;
    WatchAndWait(300, 4, a, &state);
    ASSERT_EQ(state, REMOTE_REQUEST_ANSWERED);
    WatchAndWait(400, 4, b, &state);
    ASSERT_EQ(state, REMOTE_REQUEST_ANSWERED);

    // A first, then B, then A again: A keeps its place with its newest bytes.
    // The pushes are left in the socket until all have come (or the server
    // made one of A's two), then taken in one go.
    WriteAsAnother(other, 300, "a1a1");
    WriteAsAnother(other, 400, "b1b1");
    WriteAsAnother(other, 300, "a2a2");
    for (int i = 0; i < 100 && Unread() < (int)(3 * RECORD); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(Unread(), (int)(2 * RECORD));
    ASSERT_EQ(ServiceRemoteMemoryIP(), 0);
    std::vector<RemoteMemoryPush> pushes = TakeAll();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].address, 300);
    EXPECT_EQ(Bytes(pushes[0].data, 4), "a2a2");
    EXPECT_EQ(pushes[1].address, 400);
    EXPECT_EQ(Bytes(pushes[1].data, 4), "b1b1");
    EXPECT_GE(pushes[0].receivedMs, pushes[1].receivedMs) << "the time is the newest push's";
    close(other);
    CloseRemoteMemoryIP();
}

TEST(MemoryWatches, WatchesTheServerWillNotTakeAreRefusedAndTheConnectionGoesOn)
{
    Server server;
    ASSERT_TRUE(server.Start({"--size", "4096"}));
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)server.Port()), 1);
    char into[64];
    memset(into, 0x5A, sizeof into);
    int state = 0;
    // Out of the block, then as many as a connection may watch and one more.
    WatchAndWait(4090, 8, into, &state);
    EXPECT_EQ(state, REMOTE_REQUEST_REFUSED);
    EXPECT_EQ(into[0], 0x5A) << "a refusal copies nothing";
    std::vector<RemoteMemoryRequest> requests(MEMORY_MAX_WATCHES + 1);
    std::vector<char> ranges(requests.size() * 4);
    for (size_t i = 0; i < requests.size(); i++)
    {
        requests[i] = {&ranges[i * 4], 0, 0, 0};
        ASSERT_GT(RequestWatchOnRemoteMemoryIP(&requests[i], (unsigned short)(i * 4), 4, false), 0);
    }
    ASSERT_TRUE(ServiceUntil([&] { return requests.back().state >= REMOTE_REQUEST_ANSWERED; }));
    for (size_t i = 0; i + 1 < requests.size(); i++)
        EXPECT_EQ(requests[i].state, REMOTE_REQUEST_ANSWERED) << i;
    EXPECT_EQ(requests.back().state, REMOTE_REQUEST_REFUSED);
    EXPECT_STREQ(RemoteMemoryFailure(), "");

    // The refused range is not watched: writes into it bring no push.
    int other = ConnectTcp(server.Port());
    ASSERT_GE(other, 0);
    WriteAsAnother(other, (uint32_t)(MEMORY_MAX_WATCHES * 4), "zz");
    WriteAsAnother(other, 0, "yy");
    std::vector<RemoteMemoryPush> pushes = PushesUntil(0, "yy");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].address, 0);
    close(other);
    CloseRemoteMemoryIP();
}

TEST(MemoryWatches, AServerWithoutWatchesClosesTheConnectionAndSaysSo)
{
    Server server;
    ASSERT_TRUE(server.Start({"--no-watches"}));
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)server.Port()), 1);
    char into[4];
    RemoteMemoryRequest watch = {into, 0, 0, 0};
    ASSERT_GT(RequestWatchOnRemoteMemoryIP(&watch, 44, 4, true), 0);
    EXPECT_FALSE(ServiceUntil([] { return false; }, 5));
    EXPECT_EQ(RemoteMemoryClosedByServer(), 1) << RemoteMemoryFailure();
    EXPECT_STREQ(RemoteMemoryFailureCause(), "closed the connection");
    EXPECT_NE(watch.state, REMOTE_REQUEST_ANSWERED);
    CloseRemoteMemoryIP();
}

TEST(MemoryWatches, AWriteIntoAWatchedRangeNoticesASilentLinkWithinTheTimeOut)
{
    Server server;
    ASSERT_TRUE(server.Start());
    DelayProxy link;
    ASSERT_TRUE(link.Start(server.Port(), 20));
    SetRemoteMemoryTimeout(0.5);
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)link.Port()), 1);
    uint32_t beat = 0;
    int state = 0;
    WatchAndWait(500, 4, &beat, &state);
    ASSERT_EQ(state, REMOTE_REQUEST_ANSWERED);
    beat = 1;
    WriteOnRemoteMemoryIP(&beat, 500, 4);
    ASSERT_TRUE(ServiceUntil(
        []
        {
            RemoteMemoryPush p;
            return TakeRemoteMemoryPush(&p) == 1;
        }));

    link.DropAll(DropKind::Silent);
    // Watching alone awaits nothing: the quiet link is no failure yet.
    EXPECT_FALSE(ServiceUntil([] { return false; }, 1.2));
    EXPECT_STREQ(RemoteMemoryFailure(), "");
    // A write owes its push: it fails the connection within the time-out.
    beat = 2;
    WriteOnRemoteMemoryIP(&beat, 500, 4);
    EXPECT_FALSE(ServiceUntil([] { return false; }, 5));
    EXPECT_STREQ(RemoteMemoryFailureCause(), "gave no reply for 0.5 s");
    EXPECT_EQ(RemoteMemoryClosedByServer(), 0);
    SetRemoteMemoryTimeout(10);
    CloseRemoteMemoryIP();
}

TEST(MemoryWatches, PacingLearnsFromPushesAndKeepsASlowUplinkQueueShort)
{
    // Three poses a frame at 60 frames a second, about 110 kbit/s, into a
    // 64 kbit/s uplink: what the link cannot carry must wait in the client's
    // queue, where the newest pose replaces the one before.
    Server server;
    ASSERT_TRUE(server.Start());
    DelayProxy link;
    ASSERT_TRUE(link.Start(server.Port(), 20));
    link.SetRate(64000, 0, 8192);
    SetRemoteMemoryPacing(1);
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)link.Port()), 1);
    const unsigned short poses[3] = {600, 700, 800};
    char initial[24];
    for (unsigned short address : poses)
    {
        int state = 0;
        WatchAndWait(address, 24, initial, &state);
        ASSERT_EQ(state, REMOTE_REQUEST_ANSWERED);
    }
    const int frames = 240;
    long long mostWaiting = 0;
    uint32_t newest[3] = {};
    int pushes = 0;
    for (int frame = 1; frame <= frames; frame++)
    {
        for (int i = 0; i < 3; i++)
        {
            char pose[24] = {};
            uint32_t stamp = (uint32_t)frame;
            memcpy(pose, &stamp, sizeof stamp);
            WriteLatestOnRemoteMemoryIP(pose, poses[i], sizeof pose);
        }
        ASSERT_GE(WaitOnRemoteMemoryIP(16), 0) << RemoteMemoryFailure();
        RemoteMemoryPush p;
        while (TakeRemoteMemoryPush(&p))
        {
            pushes++;
            for (int i = 0; i < 3; i++)
                if (p.address == poses[i])
                    memcpy(&newest[i], p.data, 4);
        }
        // The first two seconds let a new connection fill its round trip.
        if (frame > 150 && link.Waiting(Way::Up) > mostWaiting)
            mostWaiting = link.Waiting(Way::Up);
    }
    // The link's queue stayed short: without pacing it fills the link's whole
    // 8 KB buffer; with it, a few poses wait there (about 1 KB), a little
    // more on a busy machine, and never half the buffer.
    EXPECT_LE(mostWaiting, 4096);
    EXPECT_LT(pushes, 3 * frames) << "the link took every pose: nothing was held back";
    // And the newest of each comes through.
    ASSERT_TRUE(ServiceUntil(
        [&]
        {
            RemoteMemoryPush p;
            while (TakeRemoteMemoryPush(&p))
                for (int i = 0; i < 3; i++)
                    if (p.address == poses[i])
                        memcpy(&newest[i], p.data, 4);
            return newest[0] == frames && newest[1] == frames && newest[2] == frames;
        }));
    SetRemoteMemoryPacing(0);
    CloseRemoteMemoryIP();
}

} // namespace

namespace
{

// What a raw client reads at address: length bytes.
std::string ReadAsAnother(int fd, uint32_t address, int length)
{
    MemoryMessage r = Record(MEMORY_MSG_READ, address, length), reply;
    if (!SendAll(fd, &r, RECORD) || !ReceiveRecord(fd, &reply))
        return "no reply";
    return Bytes(reply.Data, (size_t)length);
}

// A range owned by the client is ours alone until it is disowned: another
// connection's writes are dropped and its swaps refused; a range another
// owns is refused to us; a server without owners closes on the probe.
TEST(MemoryOwners, AnOwnedRangeTakesNoOtherWriteUntilDisownedAndAnOwnedOneIsRefused)
{
    Server server;
    ASSERT_TRUE(server.Start());
    int other = ConnectTcp(server.Port());
    ASSERT_GE(other, 0);
    WriteAsAnother(other, 300, "ABCD");
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)server.Port()), 1);

    char range[4] = {};
    RemoteMemoryRequest own = {range, 0, 0, 0};
    ASSERT_GT(RequestOwnOnRemoteMemoryIP(&own, 300, 4, MEMORY_OWN_CLEAR_ON_CLOSE, true), 0);
    ASSERT_TRUE(ServiceUntil([&] { return own.state >= REMOTE_REQUEST_ANSWERED; }));
    EXPECT_EQ(own.state, REMOTE_REQUEST_ANSWERED);
    EXPECT_EQ(Bytes(range, 4), "ABCD");
    WriteAsAnother(other, 300, "xyzw");
    uint32_t swap[2];
    memcpy(&swap[0], "ABCD", 4);
    memcpy(&swap[1], "wxyz", 4);
    MemoryMessage s = Record(MEMORY_MSG_SWAP, 300, MEMORY_SWAP_LENGTH, swap), reply;
    ASSERT_TRUE(SendAll(other, &s, RECORD) && ReceiveRecord(other, &reply));
    EXPECT_EQ(reply.Type, MEMORY_MSG_REFUSAL);
    EXPECT_EQ(ReadAsAnother(other, 300, 4), "ABCD");

    // The other owns a range of its own: ours is refused.
    MemoryMessage theirs = Record(MEMORY_MSG_OWN, 400, 4);
    ASSERT_TRUE(SendAll(other, &theirs, RECORD) && ReceiveRecord(other, &reply));
    ASSERT_EQ(reply.Type, MEMORY_MSG_REPLY);
    RemoteMemoryRequest refused = {range, 0, 0, 0};
    RequestOwnOnRemoteMemoryIP(&refused, 400, 4, 0, false);
    ASSERT_TRUE(ServiceUntil([&] { return refused.state >= REMOTE_REQUEST_ANSWERED; }));
    EXPECT_EQ(refused.state, REMOTE_REQUEST_REFUSED);

    DisownRemoteMemoryIP(300, 4);
    ASSERT_TRUE(ServiceUntil([] { return ServiceRemoteMemoryIP() == 0; }));
    char check[4];
    ReadFromRemoteMemoryIP(check, 300, 4);
    WriteAsAnother(other, 300, "free");
    EXPECT_EQ(ReadAsAnother(other, 300, 4), "free");
    CloseRemoteMemoryIP();
    close(other);

    // A server that predates owners closes the connection on the record.
    Server older;
    ASSERT_TRUE(older.Start({"--no-owners"}));
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)older.Port()), 1);
    RemoteMemoryRequest probe = {range, 0, 0, 0};
    ASSERT_GT(RequestOwnOnRemoteMemoryIP(&probe, 300, 4, 0, true), 0);
    EXPECT_FALSE(ServiceUntil([] { return false; }, 5));
    EXPECT_EQ(RemoteMemoryClosedByServer(), 1) << RemoteMemoryFailure();
    EXPECT_NE(probe.state, REMOTE_REQUEST_ANSWERED);
    CloseRemoteMemoryIP();
}

} // namespace
