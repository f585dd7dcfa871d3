// The drawing of another user's path: poses as they come, drawn a little
// behind them. A pose that a read brings first was written somewhere between
// the previous read and this one; its moment is taken so as to keep the
// partner's recent speed, and the moment drawn follows the clock, drifting
// towards a target delay that covers the latest lags.
#include "Kolm_Smoothing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// How far past the newest pose the drawing may run on the last movement when
// poses are late.
static const double EXTRAPOLATE_MS = 100;
static const double LAG_BUCKET_MS = 300;
static const int LAG_BUCKETS = PARTNER_PATH_LAG_BUCKETS;
static const int MAX_SAMPLES = PARTNER_PATH_SAMPLES;
static const double DELAY_MARGIN_MS = 2;
// A degree of turn counts as this much of a step in the path's length, and the
// partner's speed is taken over this stretch of its path.
static const double PATH_PER_DEGREE = 0.02;
static const double SPEED_SPAN_MS = 150;
// Poses are believed within this bound, and a refusal is said at most this often.
static const double POSE_LIMIT = 1e6;
static const double REFUSAL_LINE_MS = 1000;

void ClearPartnerPath(PartnerPath& u)
{
    u.sampleCount = 0;
    u.repeats = 0;
    u.newestReadMs = -1;
    u.rendering = false;
}

static bool Believable(const double* position, double heading)
{
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(position[i]) || std::fabs(position[i]) > POSE_LIMIT)
            return false;
    return std::isfinite(heading) && std::fabs(heading) <= POSE_LIMIT;
}

static void NoteLag(PartnerPath& u, double lag, double now)
{
    if (now - u.lagBucketMs >= LAG_BUCKET_MS)
    {
        for (int i = LAG_BUCKETS - 1; i > 0; i--)
            u.lagMax[i] = u.lagMax[i - 1];
        u.lagMax[0] = 0;
        u.lagBucketMs = now;
    }
    if (lag > u.lagMax[0])
        u.lagMax[0] = lag;
}

static void Smooth(double* average, double value)
{
    *average = *average <= 0 ? value : *average + (value - *average) / 8;
}

static double Wrap180(double degrees);

static double Distance(const PoseSample& a, const PoseSample& b)
{
    double d = 0;
    for (int k = 0; k < 3; k++)
        d += (a.position[k] - b.position[k]) * (a.position[k] - b.position[k]);
    return std::sqrt(d) + PATH_PER_DEGREE * std::fabs(Wrap180(a.heading - b.heading));
}

static void Append(PartnerPath& u, const PoseSample& s)
{
    if (u.sampleCount == MAX_SAMPLES)
    {
        memmove(u.samples, u.samples + 1, sizeof(PoseSample) * (MAX_SAMPLES - 1));
        u.sampleCount--;
    }
    u.samples[u.sampleCount++] = s;
}

// A pose that a read brings first was written after the previous read and
// before this one. Where in that span is not known; the moment that keeps
// the partner's recent speed is taken. Timing each pose by the read alone
// would make the avatar lurch whenever the partner's cadence and ours beat
// (a read that brings two steps at once would show a double step).
static double WhenWritten(const PartnerPath& u, const PoseSample& s, double previousRead)
{
    const PoseSample& last = u.samples[u.sampleCount - 1];
    double earliest = previousRead > last.stampMs ? previousRead : last.stampMs;
    if (s.readMs <= earliest)
        return s.readMs;
    int from = u.sampleCount - 1;
    while (from > 0 && s.readMs - u.samples[from - 1].readMs <= SPEED_SPAN_MS)
        from--;
    const PoseSample& first = u.samples[from];
    double span = last.readMs - first.readMs;
    double speed = span > 0 ? (last.path - first.path) / span : 0;
    if (!(speed > 0))
        return s.readMs;
    double when = last.stampMs + Distance(last, s) / speed;
    return when < earliest ? earliest : (when > s.readMs ? s.readMs : when);
}

bool AddPartnerPose(PartnerPath& u, const char* name, double stamp, const double* position,
                    double heading, double now)
{
    if (!Believable(position, heading))
    {
        if (now - u.lastRefusalMs >= REFUSAL_LINE_MS)
        {
            u.lastRefusalMs = now;
            printf("Pose of client %s refused (not finite, or beyond 1e6): %.4g, %.4g, %.4g, "
                   "heading %.4g\n",
                   name, position[0], position[1], position[2], heading);
        }
        return false;
    }
    NoteLag(u, now - stamp, now);
    double previousRead = u.newestReadMs;
    if (previousRead >= 0)
        Smooth(&u.readIntervalMs, stamp - previousRead);
    u.newestReadMs = stamp;
    PoseSample s = {stamp, stamp, 0, {position[0], position[1], position[2]}, heading};
    if (u.sampleCount == 0)
    {
        u.repeats = 0;
        Append(u, s);
        return true;
    }
    PoseSample& last = u.samples[u.sampleCount - 1];
    if (memcmp(last.position, s.position, sizeof s.position) == 0 && last.heading == heading)
    {
        // One repeat is the partner's cadence against ours; more, a stop.
        u.repeats++;
        if (u.repeats == 2)
        {
            s.path = last.path;
            Append(u, s);
        }
        else if (u.repeats > 2)
            u.samples[u.sampleCount - 1].stampMs = u.samples[u.sampleCount - 1].readMs = stamp;
        return true;
    }
    bool moving = u.repeats < 2;
    if (moving)
        Smooth(&u.changeIntervalMs, stamp - last.readMs);
    s.path = last.path + Distance(last, s);
    if (moving)
        s.stampMs = WhenWritten(u, s, previousRead);
    u.repeats = 0;
    Append(u, s);
    return true;
}

static double Wrap180(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    if (degrees > 180)
        degrees -= 360;
    if (degrees <= -180)
        degrees += 360;
    return degrees;
}

// The pose on the partner's path at moment t.
static void PoseAt(const PartnerPath& u, double t, double* position, double* heading)
{
    const PoseSample* s = u.samples;
    int n = u.sampleCount;
    int i = 0;
    while (i + 1 < n && s[i + 1].stampMs <= t)
        i++;
    const PoseSample& a = s[i];
    double f = 0;
    const PoseSample* b = &a;
    if (t > a.stampMs && i + 1 < n)
    {
        b = &s[i + 1];
        f = (t - a.stampMs) / (b->stampMs - a.stampMs);
    }
    else if (t > a.stampMs && i > 0 && t > u.newestReadMs && u.repeats == 0)
    {
        // Late: run on along the last movement, taken over a stretch of the
        // path rather than its last step, for a short while only.
        int from = i - 1;
        while (from > 0 && a.stampMs - s[from].stampMs < EXTRAPOLATE_MS / 2)
            from--;
        const PoseSample& before = s[from];
        double span = a.stampMs - before.stampMs;
        if (span > 0 && span <= 2 * EXTRAPOLATE_MS)
        {
            b = &before;
            double ahead = t - a.stampMs;
            f = -(ahead < EXTRAPOLATE_MS ? ahead : EXTRAPOLATE_MS) / span;
        }
    }
    for (int k = 0; k < 3; k++)
        position[k] = a.position[k] + (b->position[k] - a.position[k]) * f;
    *heading = a.heading + Wrap180(b->heading - a.heading) * f;
}

// How far behind the newest read the path is drawn: enough for a pose on
// each side of the moment drawn to have come, as the latest round trips show.
static double DrawingDelay(const PartnerPath& u)
{
    double lag = 0;
    for (double l : u.lagMax)
        if (l > lag)
            lag = l;
    // A pose is timed up to one read before the read that brought it.
    double wait = u.changeIntervalMs - u.readIntervalMs;
    return lag + u.readIntervalMs + (wait > 0 ? wait : 0) + DELAY_MARGIN_MS;
}

static void DrawnPose(PartnerPath& u, double now)
{
    if (u.sampleCount == 1)
    {
        // One pose of the session so far: it is drawn as it is, and the
        // clock of the path starts with the second, once the reads' pace is known.
        memcpy(u.drawn, u.samples[0].position, sizeof u.drawn);
        u.drawnHeading = u.samples[0].heading;
        return;
    }
    double target = now - DrawingDelay(u);
    if (!u.rendering)
    {
        u.rendering = true;
        u.renderMs = target;
    }
    else
    {
        // The moment drawn runs with the clock, and drifts towards the target
        // by a tenth of the time passed (a quarter when it runs ahead, towards
        // poses not yet come, or lags far behind), so that the avatar never leaps.
        double passed = now - u.renderedAt;
        u.renderMs += passed;
        double error = target - u.renderMs;
        double step = error < 0 || error > 50 ? passed / 4 : passed / 10;
        if (std::fabs(error) > 500)
            u.renderMs = target;
        else
            u.renderMs += error > step ? step : (error < -step ? -step : error);
    }
    u.renderedAt = now;
    PoseAt(u, u.renderMs, u.drawn, &u.drawnHeading);
    // Poses well behind the moment drawn are of no more use.
    int old = 0;
    while (old + 2 < u.sampleCount && u.samples[old + 1].stampMs < u.renderMs - 1000)
        old++;
    if (old > 0)
    {
        memmove(u.samples, u.samples + old, sizeof(PoseSample) * (size_t)(u.sampleCount - old));
        u.sampleCount -= old;
    }
}

void DrawPartnerPath(PartnerPath& u, double now, double* position, double* heading)
{
    if (u.sampleCount == 0)
        return;
    DrawnPose(u, now);
    memcpy(position, u.drawn, sizeof u.drawn);
    *heading = u.drawnHeading;
}
