// How another user is drawn over a poor link, as a user would see it: a real
// kolm (client ONE) on a private X server reaches a real kolm-memory-server
// through the link emulator, while a scripted partner (TWO) walks straight on
// the server at 10 units/s, writing its pose every 16 ms. Every frame Kolm
// prints where it draws the partner, so each line tells how old the drawn pose
// is (the walk says when the partner stood there) and how far the avatar moved
// since the frame before.
#include "DelayProxy.h"
#include "MemoryPeer.h"
#include "ScriptedPartner.h"
#include "XWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// One partner line as Kolm printed it, with the moment the test read it.
struct Drawn
{
    double atMs;
    double p[3];
};

class LinkSmoothing : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Start());
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}));
        ASSERT_TRUE(link.Start(port, 0));
    }

    void TearDown() override
    {
        partner.Stop();
        if (window != 0 && !kolm.Exited())
            PressKey(window, "Escape");
        if (!kolm.Wait(10))
            kolm.Kill(SIGKILL);
        server.Kill(SIGTERM);
        server.Wait(5);
    }

    // Kolm as ONE through the link, the partner as TWO on the server, and the
    // partner drawn.
    void Meet(const ScriptedPartner::Script& script = ScriptedPartner::Script())
    {
        ASSERT_TRUE(
            kolm.Start({KOLM_BINARY}, {"KOLM_SERVER=127.0.0.1:" + std::to_string(link.Port())}));
        ASSERT_NE(kolm.WaitFor("Sou o cliente UM!\n", 30), std::string::npos) << kolm.Out();
        window = FindWindowOfPid(kolm.Pid(), 20);
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(partner.Start(port, script));
        ASSERT_NE(kolm.WaitFor("Posicao do Parceiro:", 20), std::string::npos) << Tail();
        read = kolm.Out().size();
    }

    // The partner lines Kolm prints for the next seconds; other work may be
    // done in between by during(ms since the start), every few ms.
    std::vector<Drawn> Watch(double seconds, const std::function<void(double)>& during = nullptr)
    {
        std::vector<Drawn> lines;
        auto start = std::chrono::steady_clock::now();
        std::string pending;
        for (;;)
        {
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (ms >= seconds * 1000 || kolm.Exited())
                break;
            if (during)
                during(ms);
            std::string out = kolm.Out();
            double at = PartnerClockMs();
            pending += out.substr(read);
            read = out.size();
            size_t from = 0;
            for (size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1)
            {
                Drawn d = {at, {0, 0, 0}};
                if (sscanf(pending.c_str() + from, "Posicao do Parceiro: %lf, %lf, %lf", &d.p[0],
                           &d.p[1], &d.p[2]) == 3)
                    lines.push_back(d);
            }
            pending.erase(0, from);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return lines;
    }

    double Age(const Drawn& d) { return d.atMs - partner.TimeOfX(d.p[0]); }

    double MeanAge(const std::vector<Drawn>& lines, double fromMs, double toMs)
    {
        double sum = 0;
        int n = 0;
        for (const Drawn& d : lines)
            if (d.atMs >= fromMs && d.atMs < toMs)
            {
                sum += Age(d);
                n++;
            }
        return n > 0 ? sum / n : NAN;
    }

    std::string Tail()
    {
        std::string out = kolm.Out();
        return out.substr(out.size() > 600 ? out.size() - 600 : 0);
    }

    TestXServer x;
    TestProcess server;
    TestProcess kolm;
    DelayProxy link;
    ScriptedPartner partner;
    int port = 0;
    unsigned long window = 0;
    size_t read = 0;
};

// Repeats and the evenness of the movement from one drawn frame to the next.
struct Evenness
{
    int frames = 0, repeats = 0;
    double cv = NAN;
};

Evenness Measure(const std::vector<Drawn>& lines)
{
    Evenness e;
    double sum = 0, squares = 0;
    for (size_t i = 1; i < lines.size(); i++)
    {
        double step =
            std::hypot(lines[i].p[0] - lines[i - 1].p[0], lines[i].p[2] - lines[i - 1].p[2]);
        e.frames++;
        e.repeats += step == 0;
        sum += step;
        squares += step * step;
    }
    if (e.frames > 1 && sum > 0)
    {
        double mean = sum / e.frames;
        e.cv = std::sqrt(std::max(0.0, squares / e.frames - mean * mean)) / mean;
    }
    return e;
}

TEST_F(LinkSmoothing, OverAJitteryLinkAWalkingPartnerMovesInEveryFrame)
{
    link.SetDelay(25, 25);
    link.SetJitter(10, 10);
    Meet();
    Watch(2); // the delay learns the link
    std::vector<Drawn> lines = Watch(6);
    Evenness e = Measure(lines);
    ASSERT_GT(e.frames, 200);
    EXPECT_EQ(e.repeats, 0) << "of " << e.frames << " frames";
    EXPECT_LT(e.cv, 0.2);
}

TEST_F(LinkSmoothing, AfterAStallThePartnerIsCaughtUpWithinHalfASecondAlongItsPath)
{
    link.SetRoundTrip(40);
    Meet();
    Watch(2);
    const double stallAt = 2000, stallMs = 2000;
    bool stalled = false;
    double start = PartnerClockMs();
    std::vector<Drawn> lines = Watch(7,
                                     [&](double ms)
                                     {
                                         if (!stalled && ms >= stallAt)
                                         {
                                             link.Stall((int)stallMs);
                                             stalled = true;
                                         }
                                     });
    double before = MeanAge(lines, start, start + stallAt);
    // The link is back stallMs after the stall began, and the partner's poses
    // a one-way delay after that.
    double back = start + stallAt + stallMs + 20;
    double after = MeanAge(lines, back + 500, back + 2500);
    EXPECT_LT(after, before + 30) << "steady " << before;
    // Along the walk (+x), never back, and no leap past a frame's share of
    // the stall's stretch spread over a fifth of a second.
    const double most = 10.0 * (stallMs + 500) / 1000 * (1000.0 / 60) / 200;
    for (size_t i = 1; i < lines.size(); i++)
    {
        double step = lines[i].p[0] - lines[i - 1].p[0];
        EXPECT_GE(step, -0.005) << "at " << lines[i].atMs - start << " ms";
        EXPECT_LT(step, most) << "at " << lines[i].atMs - start << " ms";
    }
}

TEST_F(LinkSmoothing, RefusedPosesAmongGoodOnesNeverTakeThePartnerOutOfItsBox)
{
    link.SetRoundTrip(20);
    Meet();
    int fd = ConnectTcp(port);
    ASSERT_GE(fd, 0);
    // Between the partner's writes, poses no copy may believe.
    const double bad[][3] = {{NAN, 1.5, -1}, {1e308, 1.5, -1}, {0, -INFINITY, -1}, {0, 1.5, 2e6}};
    int written = 0;
    // The partner walks along +x from where its script starts it.
    const double lowX = ScriptedPartner::Script().start[0];
    std::vector<Drawn> lines =
        Watch(4,
              [&](double ms)
              {
                  if (ms < 3000 && ms >= written * 30.0)
                  {
                      MemoryMessage m = Record(MEMORY_MSG_WRITE, 1600, 24, bad[written % 4]);
                      ASSERT_TRUE(SendAll(fd, &m, RECORD));
                      written++;
                  }
              });
    close(fd);
    EXPECT_NE(kolm.Out().find("Pose of client TWO refused"), std::string::npos) << Tail();
    ASSERT_GT(lines.size(), 100u);
    for (const Drawn& d : lines)
    {
        // The box of the partner's poses: its walk along x so far, y 1.5, z -1.
        EXPECT_GE(d.p[0], lowX - 0.1 - 0.01);
        EXPECT_LE(d.p[0], partner.XAt(d.atMs) + 0.1 + 0.01);
        EXPECT_NEAR(d.p[1], 1.5, 0.1 + 0.005);
        EXPECT_NEAR(d.p[2], -1, 0.1 + 0.005);
    }
}

TEST_F(LinkSmoothing, AfterALongRunOfRefusedPosesTheNextGoodOneIsReachedWithoutOvershoot)
{
    // The partner writes its pose once and then only its heartbeat; the test
    // writes the poses: a run of refused ones, then a good one 3 units away.
    ScriptedPartner::Script script;
    script.poseEveryMs = 100000000;
    script.speed = 1e-9;
    link.SetRoundTrip(20);
    Meet(script);
    int fd = ConnectTcp(port);
    ASSERT_GE(fd, 0);
    const double start[3] = {script.start[0], script.start[1], script.start[2]};
    const double bad[3] = {NAN, 1.5, -1};
    const double good[3] = {start[0] + 3, start[1], start[2]};
    const double* last = nullptr;
    std::vector<Drawn> lines = Watch(4,
                                     [&](double ms)
                                     {
                                         const double* pose = ms < 1500 ? bad : good;
                                         if (pose != last)
                                         {
                                             MemoryMessage m =
                                                 Record(MEMORY_MSG_WRITE, 1600, 24, pose);
                                             ASSERT_TRUE(SendAll(fd, &m, RECORD));
                                             last = pose;
                                         }
                                     });
    close(fd);
    EXPECT_NE(kolm.Out().find("Pose of client TWO refused"), std::string::npos) << Tail();
    ASSERT_GT(lines.size(), 100u);
    for (const Drawn& d : lines)
    {
        EXPECT_GE(d.p[0], start[0] - 0.1 - 0.005);
        EXPECT_LE(d.p[0], good[0] + 0.1 + 0.005);
        EXPECT_NEAR(d.p[2], start[2], 0.1 + 0.005);
    }
    EXPECT_NEAR(lines.back().p[0], good[0], 0.005);
}

// Whether Kolm watched the partner's pose on this link rather than reading it.
bool Watches(DelayProxy& link)
{
    for (const MemoryMessage& m : RecordsIn(link.SentBy(0)))
        if (m.Type == MEMORY_MSG_WATCH)
            return true;
    return false;
}

TEST_F(LinkSmoothing, SlowUplinksKeepThePartnerFresh)
{
    struct Uplink
    {
        long bitsPerSecond;
        double meanAgeMs;
    } uplinks[] = {{256000, 50}, {128000, 60}, {64000, 150}};
    for (const Uplink& u : uplinks)
    {
        SCOPED_TRACE(std::to_string(u.bitsPerSecond / 1000) + " kbit/s");
        link.SetRoundTrip(20);
        link.SetRate(u.bitsPerSecond, 0);
        if (kolm.Pid() <= 0)
            Meet();
        if (!Watches(link))
            GTEST_SKIP() << "Kolm reads its partner on this build instead of watching it";
        Watch(3);
        double start = PartnerClockMs();
        std::vector<Drawn> lines = Watch(8);
        EXPECT_LT(MeanAge(lines, start, start + 8000), u.meanAgeMs);
        EXPECT_EQ(Measure(lines).repeats, 0);
    }
}

} // namespace
