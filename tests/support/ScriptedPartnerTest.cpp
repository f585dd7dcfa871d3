// The scripted partner on a real Memory Server: what other tests and the link
// benchmark rely on it to leave in the shared memory, while it plays, after it
// leaves and after it dies.
#include "MemoryPeer.h"
#include "ScriptedPartner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace
{

struct Words
{
    int32_t identity;
    uint32_t token;
    uint32_t heartbeat;
};

// Reads one slot's identity, token and heartbeat, or the pose of a slot.
bool ReadWords(int fd, uint32_t slot, Words* w)
{
    MemoryMessage m = Record(MEMORY_MSG_READ, slot, sizeof *w);
    MemoryMessage reply;
    if (!SendAll(fd, &m, RECORD) || !ReceiveRecord(fd, &reply))
        return false;
    memcpy(w, reply.Data, sizeof *w);
    return true;
}

bool ReadPose(int fd, uint32_t position, double p[3])
{
    MemoryMessage m = Record(MEMORY_MSG_READ, position, 24);
    MemoryMessage reply;
    if (!SendAll(fd, &m, RECORD) || !ReceiveRecord(fd, &reply))
        return false;
    memcpy(p, reply.Data, 24);
    return true;
}

// Polls the slot until its heartbeat differs from `from`, for at most seconds.
bool HeartbeatMoves(int fd, uint32_t slot, uint32_t from, double seconds)
{
    for (double until = PartnerClockMs() + seconds * 1000; PartnerClockMs() < until;)
    {
        Words w;
        if (!ReadWords(fd, slot, &w))
            return false;
        if (w.heartbeat != from)
            return true;
        usleep(20000);
    }
    return false;
}

class Partner : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        port = FreeLoopbackPort();
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}));
        fd = ConnectTcp(port, 5);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
    }
    TestProcess server;
    int port = 0;
    int fd = -1;
};

} // namespace

TEST_F(Partner, PlaysItsIdentityWithTokenHeartbeatAndAWalkThatTellsTheTime)
{
    struct Case
    {
        int identity;
        uint32_t slot, position;
    };
    for (Case c : {Case{11, 44, 800}, Case{22, 88, 1600}})
    {
        SCOPED_TRACE(c.identity);
        ScriptedPartner partner;
        ASSERT_TRUE(partner.Start(port, c.identity));
        Words w = {0, 0, 0};
        for (int i = 0; i < 200 && w.identity != c.identity; i++, usleep(10000))
            ASSERT_TRUE(ReadWords(fd, c.slot, &w));
        ASSERT_EQ(w.identity, c.identity);
        EXPECT_EQ(w.token, partner.Token());
        EXPECT_NE(w.token, 0u);
        EXPECT_TRUE(HeartbeatMoves(fd, c.slot, w.heartbeat, 10));

        // Each pose read back was written before it was read, and the walk goes on.
        double p[3] = {0, 0, 0};
        double before = PartnerClockMs();
        for (double until = before + 10000; PartnerClockMs() < until;)
        {
            ASSERT_TRUE(ReadPose(fd, c.position, p));
            EXPECT_LE(partner.TimeOfX(p[0]), PartnerClockMs());
            if (partner.TimeOfX(p[0]) > before)
                break;
            usleep(5000);
        }
        EXPECT_GT(partner.TimeOfX(p[0]), before);
        EXPECT_DOUBLE_EQ(p[1], 1.5);
        EXPECT_NEAR(partner.XAt(partner.TimeOfX(3.25)), 3.25, 1e-9);
        partner.Stop();
    }
}

TEST_F(Partner, SeesTheOtherIdentitysPoseChange)
{
    ScriptedPartner partner;
    ASSERT_TRUE(partner.Start(port, 22));
    for (int i = 0; i < 500 && partner.OtherPoseChanges().empty(); i++)
        usleep(10000);
    ASSERT_EQ(partner.OtherPoseChanges().size(), 1u);
    EXPECT_EQ(partner.OtherPoseChanges()[0].position[2], 0.0) << "a fresh server holds zeros";
    const double poses[][3] = {{1, 1.5, 5}, {2, 1.5, 5}, {3, 1.5, 4}};
    for (const auto& pose : poses)
    {
        MemoryMessage m = Record(MEMORY_MSG_WRITE, 800, 24, pose);
        ASSERT_TRUE(SendAll(fd, &m, RECORD));
        bool seen = false;
        for (int i = 0; i < 500 && !seen; i++, usleep(10000))
        {
            std::vector<SeenPose> changes = partner.OtherPoseChanges();
            seen = !changes.empty() && memcmp(changes.back().position, pose, 24) == 0;
        }
        EXPECT_TRUE(seen) << pose[0];
    }
    // The zeros first found, then one entry per change.
    EXPECT_EQ(partner.OtherPoseChanges().size(), 4u);
}

TEST_F(Partner, LeavingClearsTheIdentityDyingFreezesEverything)
{
    ScriptedPartner leaver;
    ASSERT_TRUE(leaver.Start(port, 11));
    ASSERT_TRUE(HeartbeatMoves(fd, 44, 0, 10));
    EXPECT_TRUE(leaver.Leave());
    Words w;
    ASSERT_TRUE(ReadWords(fd, 44, &w));
    EXPECT_EQ(w.identity, 0);

    for (bool keepOpen : {false, true})
    {
        SCOPED_TRACE(keepOpen ? "silent" : "killed");
        ScriptedPartner dead;
        ASSERT_TRUE(dead.Start(port, 22));
        ASSERT_TRUE(HeartbeatMoves(fd, 88, 0, 10));
        dead.Die(keepOpen);
        Words first, later;
        double pose[3], laterPose[3];
        ASSERT_TRUE(ReadWords(fd, 88, &first));
        ASSERT_TRUE(ReadPose(fd, 1600, pose));
        // Longer than a heartbeat's period, and than many pose ticks.
        EXPECT_FALSE(HeartbeatMoves(fd, 88, first.heartbeat, 0.6));
        ASSERT_TRUE(ReadWords(fd, 88, &later));
        ASSERT_TRUE(ReadPose(fd, 1600, laterPose));
        EXPECT_EQ(later.identity, 22);
        EXPECT_EQ(memcmp(pose, laterPose, sizeof pose), 0);
        EXPECT_FALSE(dead.Running());
    }
}
