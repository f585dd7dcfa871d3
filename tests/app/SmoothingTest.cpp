// The drawing of another user's path, fed with synthetic streams on a synthetic
// clock: a partner writing its pose every 16 ms while walking at 10 units/s,
// its poses reaching a copy at 60 frames/s either pushed (each write, stamped
// with the frame that takes it) or read (one read a frame, stamped with the
// middle of its round trip, repeats included; or only the newest of a frame's
// pushes, as a copy that takes one pose a frame does), over links with delay,
// jitter and stalls. Every frame draws the path; the checks are on what was drawn.
#include "Kolm_Smoothing.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

const double FRAME_MS = 1000.0 / 60;
const double WRITE_MS = 16;
const double SPEED = 0.01; // units per ms
const double HEADING = 180;

enum class Arrival
{
    Pushed,
    NewestPushed, // of the pushes a frame takes, only the newest
    Polled
};

struct Stream
{
    const char* name;
    Arrival arrival;
    double oneWayMs;
    double jitterMs;                     // each way, drawn evenly within plus or minus this
    double stallAtMs = -1, stallMs = 0;  // nothing passes either way meanwhile
    double stopAtMs = -1;                // the partner stands from then on
    bool writesWhileStanding = true;     // a pushed partner that stands still writes on
    double badFromMs = -1, badToMs = -1; // poses written meanwhile are not finite
    double seconds = 10;
};

struct Frame
{
    double now;
    double x;
    double heading;
};

struct Trace
{
    std::vector<Frame> frames;
    double firstX = 1e300, lastX = -1e300; // the box of the accepted poses along x
    double lastMoveSeenMs = -1;            // when the newest pose that moved came
    double stallEndsSeenMs = -1;           // when the first pose after the stall came
};

double WalkX(const Stream& s, double writtenMs)
{
    return SPEED * (s.stopAtMs >= 0 ? std::min(writtenMs, s.stopAtMs) : writtenMs);
}

// Each pose's way through the link: in order, held up by a stall.
struct Way
{
    const Stream& s;
    std::mt19937& random;
    double last = 0;
    double Pass(double at)
    {
        std::uniform_real_distribution<double> jitter(-s.jitterMs, s.jitterMs);
        double arrives = at + s.oneWayMs + (s.jitterMs > 0 ? jitter(random) : 0);
        if (s.stallAtMs >= 0 && arrives >= s.stallAtMs && arrives < s.stallAtMs + s.stallMs)
            arrives = s.stallAtMs + s.stallMs;
        last = std::max(last, arrives);
        return last;
    }
};

struct Delivery
{
    double arrivesMs;
    double sentMs; // for a read, when it was sent
    double x;
    bool bad;
};

Trace Play(const Stream& s, unsigned seed = 1)
{
    std::mt19937 random(seed);
    Way up{s, random}, down{s, random};
    std::vector<Delivery> deliveries;
    const double end = s.seconds * 1000;
    auto bad = [&](double w) { return w >= s.badFromMs && w < s.badToMs; };
    if (s.arrival != Arrival::Polled)
    {
        for (double w = 0; w < end; w += WRITE_MS)
            if (s.writesWhileStanding || s.stopAtMs < 0 || w <= s.stopAtMs)
                deliveries.push_back({down.Pass(w), 0, WalkX(s, w), bad(w)});
    }
    else
    {
        for (double f = 0; f < end; f += FRAME_MS)
        {
            double atServer = up.Pass(f);
            double written = std::floor(atServer / WRITE_MS) * WRITE_MS;
            deliveries.push_back({down.Pass(atServer), f, WalkX(s, written), bad(written)});
        }
    }
    auto path = std::make_unique<PartnerPath>();
    Trace t;
    size_t next = 0;
    double previousX = NAN;
    for (double f = 0; f < end; f += FRAME_MS)
    {
        for (; next < deliveries.size() && deliveries[next].arrivesMs <= f; next++)
        {
            if (s.arrival == Arrival::NewestPushed && next + 1 < deliveries.size() &&
                deliveries[next + 1].arrivesMs <= f)
                continue;
            const Delivery& d = deliveries[next];
            double position[3] = {d.bad ? NAN : d.x, 1.5, -1};
            double stamp = s.arrival == Arrival::Polled ? (d.sentMs + f) / 2 : f;
            if (!AddPartnerPose(*path, "TWO", stamp, position, HEADING, f))
                continue;
            t.firstX = std::min(t.firstX, d.x);
            t.lastX = std::max(t.lastX, d.x);
            if (d.x != previousX)
                t.lastMoveSeenMs = f;
            previousX = d.x;
            if (s.stallAtMs >= 0 && t.stallEndsSeenMs < 0 && f >= s.stallAtMs + s.stallMs)
                t.stallEndsSeenMs = f;
        }
        Frame frame = {f, 0, 0};
        double position[3];
        if (!PartnerPathHasPose(*path))
            continue;
        DrawPartnerPath(*path, f, position, &frame.heading);
        frame.x = position[0];
        t.frames.push_back(frame);
    }
    return t;
}

// How old the drawn pose is: the walk tells when the partner stood there.
double Age(const Frame& f)
{
    return f.now - f.x / SPEED;
}

struct Movement
{
    int frames = 0, repeats = 0;
    double cv = 0, meanAge = 0, biggest = 0;
};

Movement Measure(const Trace& t, double fromMs, double toMs)
{
    Movement m;
    double sum = 0, squares = 0, ages = 0;
    for (size_t i = 1; i < t.frames.size(); i++)
    {
        const Frame& f = t.frames[i];
        if (f.now < fromMs || f.now >= toMs)
            continue;
        double step = f.x - t.frames[i - 1].x;
        m.frames++;
        m.repeats += std::fabs(step) < 1e-9;
        m.biggest = std::max(m.biggest, std::fabs(step));
        sum += step;
        squares += step * step;
        ages += Age(f);
    }
    double mean = sum / m.frames;
    m.cv = std::sqrt(std::max(0.0, squares / m.frames - mean * mean)) / mean;
    m.meanAge = ages / m.frames;
    return m;
}

// The floor: the pose at its arrival, drawn in the frame that takes it.
double Floor(const Stream& s)
{
    return s.oneWayMs + (s.arrival == Arrival::Polled ? s.oneWayMs : 0) + FRAME_MS / 2 +
           WRITE_MS / 2;
}

const Stream STEADY[] = {
    {"pushed, one way 10 ms", Arrival::Pushed, 10, 0},
    {"pushed, one way 50 +- 10 ms", Arrival::Pushed, 50, 10},
    {"pushed, one way 25 +- 20 ms", Arrival::Pushed, 25, 20},
    {"newest pushed, one way 10 ms", Arrival::NewestPushed, 10, 0},
    {"newest pushed, one way 50 +- 10 ms", Arrival::NewestPushed, 50, 10},
    {"polled, one way 10 ms", Arrival::Polled, 10, 0},
    {"polled, one way 50 +- 10 ms", Arrival::Polled, 50, 10},
};

TEST(Smoothing, SteadyWalkOverJitterMovesInEveryFrameEvenlyAndLittleBehind)
{
    for (const Stream& s : STEADY)
        for (unsigned seed = 1; seed <= 3; seed++)
        {
            SCOPED_TRACE(std::string(s.name) + ", seed " + std::to_string(seed));
            Trace t = Play(s, seed);
            Movement m = Measure(t, 2000, 1e300);
            EXPECT_EQ(m.repeats, 0);
            EXPECT_LT(m.cv, 0.1);
            // The delay covers the jitter and not much more.
            EXPECT_LT(m.meanAge, Floor(s) + 2 * s.jitterMs + 35) << "floor " << Floor(s);
        }
}

TEST(Smoothing, AfterAStallTheBurstIsCaughtUpWithinHalfASecondAlongThePath)
{
    const Stream stalls[] = {
        {"pushed, 2 s", Arrival::Pushed, 50, 10, 4000, 2000},
        {"pushed, 3 s", Arrival::Pushed, 10, 0, 4000, 3000},
        {"newest pushed, 2 s", Arrival::NewestPushed, 50, 10, 4000, 2000},
        {"polled, 2 s", Arrival::Polled, 50, 10, 4000, 2000},
        {"polled, 1 s", Arrival::Polled, 10, 0, 4000, 1000},
    };
    for (const Stream& s : stalls)
    {
        SCOPED_TRACE(s.name);
        Trace t = Play(s);
        Movement before = Measure(t, 2000, s.stallAtMs);
        ASSERT_GT(t.stallEndsSeenMs, 0);
        const double caughtUp = t.stallEndsSeenMs + 500;
        Movement after = Measure(t, caughtUp, caughtUp + 2000);
        EXPECT_LT(after.meanAge, before.meanAge + 30);
        for (const Frame& f : t.frames)
        {
            if (f.now >= caughtUp)
            {
                EXPECT_LT(Age(f), before.meanAge + 60) << "at " << f.now;
            }
        }
        // On along the path, never back, and no leap: no frame covers more
        // than the stall's stretch of the path (and half a second more)
        // spread over a fifth of a second.
        double most = SPEED * (s.stallMs + 500) * FRAME_MS / 200;
        for (size_t i = 1; i < t.frames.size(); i++)
        {
            double step = t.frames[i].x - t.frames[i - 1].x;
            EXPECT_GE(step, 0) << "at " << t.frames[i].now;
            EXPECT_LT(step, most) << "at " << t.frames[i].now;
        }
    }
}

TEST(Smoothing, AStoppedPartnerStandsWithinATenthOfASecondOfItsLastMove)
{
    const Stream stops[] = {
        {"pushed, writing on", Arrival::Pushed, 50, 10, -1, 0, 5000, true},
        {"pushed, writing nothing", Arrival::Pushed, 50, 10, -1, 0, 5000, false},
        {"newest pushed", Arrival::NewestPushed, 50, 10, -1, 0, 5000},
        {"polled", Arrival::Polled, 50, 10, -1, 0, 5000},
    };
    for (const Stream& s : stops)
    {
        SCOPED_TRACE(s.name);
        Trace t = Play(s);
        const double stop = WalkX(s, s.stopAtMs);
        for (size_t i = 1; i < t.frames.size(); i++)
        {
            if (t.frames[i].now > t.lastMoveSeenMs + 100)
            {
                ASSERT_EQ(t.frames[i].x, t.frames[i - 1].x) << "at " << t.frames[i].now;
            }
        }
        EXPECT_NEAR(t.frames.back().x, stop, 0.1 + 1e-9);
        EXPECT_LE(t.frames.back().x, t.lastX + 0.1 + 1e-9);
    }
}

TEST(Smoothing, RefusedPosesNeitherBendThePathNorItsTimingAndItStaysInTheBox)
{
    const Stream refusals[] = {
        {"pushed", Arrival::Pushed, 50, 10, -1, 0, -1, true, 4000, 6500},
        {"polled", Arrival::Polled, 50, 10, -1, 0, -1, true, 4000, 6500},
        {"newest pushed", Arrival::NewestPushed, 50, 10, -1, 0, -1, true, 4000, 6500},
        {"pushed, then a stop", Arrival::Pushed, 10, 0, -1, 0, 4500, true, 4000, 4400},
    };
    for (const Stream& s : refusals)
    {
        SCOPED_TRACE(s.name);
        testing::internal::CaptureStdout();
        Trace t = Play(s);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("Pose of client TWO refused (not finite, or beyond 1e6): nan, 1.5, -1, "
                            "heading 180\n"),
                  std::string::npos);
        for (const Frame& f : t.frames)
        {
            ASSERT_GE(f.x, t.firstX - 0.1 - 1e-9) << "at " << f.now;
            ASSERT_LE(f.x, t.lastX + 0.1 + 1e-9) << "at " << f.now;
            ASSERT_EQ(f.heading, HEADING);
        }
        // Once good poses come again, the walk is drawn as before.
        Movement before = Measure(t, 2000, 4000);
        Movement after = Measure(t, s.badToMs + 1000, s.stopAtMs >= 0 ? s.stopAtMs : 1e300);
        if (after.frames > 0 && s.stopAtMs < 0)
        {
            EXPECT_EQ(after.repeats, 0);
            EXPECT_LT(after.meanAge, before.meanAge + 30);
        }
    }
}

// A path that turns: the heading goes the shorter way round, as the poses do.
TEST(Smoothing, HeadingTurnsTheShorterWay)
{
    PartnerPath path;
    const double position[3] = {0, 1.5, -1};
    double now = 0, previous = 170, heading = 0, p[3];
    for (int i = 0; i < 60; i++, now += FRAME_MS)
    {
        // 170 → 190 (written as -170) in ten degrees a frame.
        double h = i < 2 ? 170 : -170;
        AddPartnerPose(path, "TWO", now, position, h, now);
        DrawPartnerPath(path, now, p, &heading);
        double turned = std::fmod(heading - previous + 540, 360) - 180;
        EXPECT_GE(turned, -1e-9) << "frame " << i;
        EXPECT_LE(turned, 20 + 1e-9) << "frame " << i;
        previous = heading;
    }
    EXPECT_NEAR(std::fmod(heading + 360, 360), 190, 1e-6);
}

} // namespace
