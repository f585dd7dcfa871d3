// The drawing of another user's path. Poses are kept with the moment they were
// current and the length of the path up to them (a degree of turn counts as a
// little length). The drawing moves along that path at the speed the path had a
// short delay ago, and is pulled towards the point of the path at that moment:
// gently for the small errors that jitter makes, fast for the large ones after
// a stall. The delay is learnt from the drawing itself: whenever the drawing
// came close to running out of path before the next pose came, the delay grows
// at once; while it has time to spare it shrinks slowly. The drawing never
// passes the newest pose by more than a short run-on, never leaves the box of
// the poses by more than 0.1 unit, and a refused pose changes nothing.
#include "Kolm_Smoothing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// --- Constants ---

// After the newest pose the drawing may run on along the last movement for
// this long, and no farther than this outside the box of the poses.
static const double RUN_ON_MS = 100;
static const double BOX_MARGIN = 0.1;
// A degree of turn counts as this much length of the path.
static const double PATH_PER_DEGREE = 0.02;
// The path's speed is taken over this stretch, in parts, and smoothed over this time.
static const double SPEED_SPAN_MS = 200;
static const int SPEED_PARTS = 5;
static const double SPEED_SMOOTHING_MS = 50;
// Errors of the drawing are made good within these times: small ones slowly,
// so that jitter does not show, large ones (beyond this many ms of path) fast,
// so that a stall is caught up within half a second.
static const double SLOW_PULL_MS = 250;
static const double FAST_PULL_MS = 70;
static const double FAST_FROM_MS = 60;
static const double FAST_FROM_LENGTH = 0.05;
static const double LAST_PULL_MS = 100;
// Far behind, the drawing catches up at an even pace that closes the gap in
// this time, on top of the path's own speed.
static const double CATCH_UP_MS = 300;
// Moves further apart than this are a stall or a stop, not jitter; after a
// stall the delay is not judged for a while.
static const double STALL_MS = 250;
static const double SETTLE_MS = 1000;
// The delay: where it starts, its bounds, the time it keeps in hand, the
// stretch over which the arrivals' needs are remembered, and how fast it
// follows them (ms per ms of the clock: up at once, down slowly).
static const double FIRST_DELAY_MS = 50;
static const double MIN_DELAY_MS = 5;
static const double MAX_DELAY_MS = 1500;
static const double DELAY_MARGIN_MS = 4;
static const double NEED_BUCKET_MS = 750;
static const double DELAY_UP_PER_MS = 0.25;
static const double DELAY_DOWN_PER_MS = 0.05;
// Speeds below this (length per ms) are standing.
static const double STANDING_SPEED = 1e-6;
// Poses are believed within this bound, and a refusal is said at most this often.
static const double POSE_LIMIT = 1e6;
static const double REFUSAL_LINE_MS = 1000;

// --- Helpers ---

static double Wrap180(double degrees)
{
    degrees = std::fmod(degrees, 360.0);
    if (degrees > 180)
        degrees -= 360;
    if (degrees <= -180)
        degrees += 360;
    return degrees;
}

static bool Believable(const double* position, double heading)
{
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(position[i]) || std::fabs(position[i]) > POSE_LIMIT)
            return false;
    return std::isfinite(heading) && std::fabs(heading) <= POSE_LIMIT;
}

static bool SamePose(const PoseSample& a, const double* position, double heading)
{
    return memcmp(a.position, position, sizeof a.position) == 0 && a.heading == heading;
}

static double Distance(const PoseSample& a, const double* position, double heading)
{
    double d = 0;
    for (int k = 0; k < 3; k++)
        d += (a.position[k] - position[k]) * (a.position[k] - position[k]);
    return std::sqrt(d) + PATH_PER_DEGREE * std::fabs(Wrap180(heading - a.heading));
}

static void Drop(PartnerPath& u, int count)
{
    if (count <= 0)
        return;
    memmove(u.samples, u.samples + count, sizeof(PoseSample) * (size_t)(u.sampleCount - count));
    u.sampleCount -= count;
    if (u.drawnPath < u.samples[0].path)
        u.drawnPath = u.samples[0].path;
}

static void Append(PartnerPath& u, const PoseSample& s)
{
    // Full with poses still ahead of the drawing (a burst longer than the
    // store): the oldest quarter goes, and the drawing moves on to what is left.
    if (u.sampleCount == PARTNER_PATH_SAMPLES)
        Drop(u, PARTNER_PATH_SAMPLES / 4);
    u.samples[u.sampleCount++] = s;
}

// The needs of the latest arrivals, kept per stretch of time.
static void RotateNeeds(PartnerPath& u, double now)
{
    if (u.needBucketMs < 0)
        u.needBucketMs = now;
    while (now - u.needBucketMs >= NEED_BUCKET_MS)
    {
        for (int i = PARTNER_PATH_NEED_BUCKETS - 1; i > 0; i--)
            u.needMax[i] = u.needMax[i - 1];
        u.needMax[0] = -1;
        u.needBucketMs += NEED_BUCKET_MS;
        if (now - u.needBucketMs >= NEED_BUCKET_MS * PARTNER_PATH_NEED_BUCKETS)
            u.needBucketMs = now;
    }
}

static void NoteNeed(PartnerPath& u, double need, double now)
{
    RotateNeeds(u, now);
    if (need > u.needMax[0])
        u.needMax[0] = need;
}

// The length of the path at moment t: between the poses around it, the
// newest one beyond the newest, the oldest one before the oldest.
static double PathAt(const PartnerPath& u, double t)
{
    const PoseSample* s = u.samples;
    int i = u.sampleCount - 1;
    while (i > 0 && s[i].stampMs > t)
        i--;
    if (s[i].stampMs > t || i == u.sampleCount - 1)
        return s[i].path;
    double span = s[i + 1].stampMs - s[i].stampMs;
    return s[i].path + (s[i + 1].path - s[i].path) * (t - s[i].stampMs) / span;
}

// The path's speed before moment t: the middle one of its speeds over a few
// short stretches, so that a burst of poses that came at once (the path
// there has no time) is not taken for a speed the partner walked.
static double PathSpeed(const PartnerPath& u, double t)
{
    const double part = SPEED_SPAN_MS / SPEED_PARTS;
    double speeds[SPEED_PARTS];
    double after = PathAt(u, t);
    for (int i = 0; i < SPEED_PARTS; i++)
    {
        double before = PathAt(u, t - part * (i + 1));
        speeds[i] = (after - before) / part;
        after = before;
    }
    // Sorted by insertion; there are few.
    for (int i = 1; i < SPEED_PARTS; i++)
        for (int j = i; j > 0 && speeds[j] < speeds[j - 1]; j--)
        {
            double swap = speeds[j];
            speeds[j] = speeds[j - 1];
            speeds[j - 1] = swap;
        }
    return speeds[SPEED_PARTS / 2];
}

// The last movement: the newest stretch of the path with a length.
static int LastMove(const PartnerPath& u)
{
    int k = u.sampleCount - 1;
    while (k > 0 && u.samples[k].path <= u.samples[k - 1].path)
        k--;
    return k;
}

// The pose at length s along the path; past the newest pose, on along the
// last movement.
static void PoseAtLength(const PartnerPath& u, double length, double* position, double* heading)
{
    const PoseSample* s = u.samples;
    int n = u.sampleCount;
    const PoseSample* a = &s[n - 1];
    const PoseSample* b = a;
    double f = 0;
    if (length < s[n - 1].path)
    {
        int j = 1;
        while (j < n - 1 && s[j].path <= length)
            j++;
        a = &s[j - 1];
        b = &s[j];
        f = b->path > a->path ? (length - a->path) / (b->path - a->path) : 1;
        if (f < 0)
            f = 0;
    }
    else
    {
        int k = LastMove(u);
        if (k > 0 && length > a->path)
        {
            const PoseSample& from = s[k - 1];
            const PoseSample& to = s[k];
            double over = (length - a->path) / (to.path - from.path);
            for (int i = 0; i < 3; i++)
                position[i] = a->position[i] + (to.position[i] - from.position[i]) * over;
            *heading = a->heading + Wrap180(to.heading - from.heading) * over;
            return;
        }
    }
    for (int i = 0; i < 3; i++)
        position[i] = a->position[i] + (b->position[i] - a->position[i]) * f;
    *heading = a->heading + Wrap180(b->heading - a->heading) * f;
}

// How much length the drawing may run on past the newest pose along the last
// movement and stay within BOX_MARGIN of the box of the poses kept.
static double RunOnRoom(const PartnerPath& u)
{
    int k = LastMove(u);
    if (k == 0)
        return 0;
    const PoseSample& from = u.samples[k - 1];
    const PoseSample& to = u.samples[k];
    const PoseSample& newest = u.samples[u.sampleCount - 1];
    double length = to.path - from.path;
    double room = 1e300;
    for (int i = 0; i < 3; i++)
    {
        double low = newest.position[i], high = newest.position[i];
        for (int j = 0; j < u.sampleCount; j++)
        {
            low = std::fmin(low, u.samples[j].position[i]);
            high = std::fmax(high, u.samples[j].position[i]);
        }
        double perLength = (to.position[i] - from.position[i]) / length;
        if (perLength > 1e-12)
            room = std::fmin(room, (high + BOX_MARGIN - newest.position[i]) / perLength);
        else if (perLength < -1e-12)
            room = std::fmin(room, (newest.position[i] - (low - BOX_MARGIN)) / -perLength);
    }
    return room;
}

// The delay follows what the latest arrivals needed: up fast, down slowly.
static void FollowNeeds(PartnerPath& u, double now, double dt)
{
    RotateNeeds(u, now);
    double goal = -1;
    for (double need : u.needMax)
        goal = std::fmax(goal, need);
    if (goal < 0)
        return;
    goal = std::fmin(std::fmax(goal, MIN_DELAY_MS), MAX_DELAY_MS);
    if (goal > u.delayMs)
        u.delayMs = std::fmin(goal, u.delayMs + DELAY_UP_PER_MS * dt);
    else
        u.delayMs = std::fmax(goal, u.delayMs - DELAY_DOWN_PER_MS * dt);
}

// One step of the drawing along the path, dt ms after the last.
static void Advance(PartnerPath& u, double now, double dt)
{
    FollowNeeds(u, now, dt);
    double moment = now - u.delayMs;
    double target = PathAt(u, moment);
    double speed = PathSpeed(u, moment);
    u.pathSpeed += (speed - u.pathSpeed) * std::fmin(1.0, dt / SPEED_SMOOTHING_MS);
    double error = target - u.drawnPath;
    double fastFrom = std::fmax(u.pathSpeed * FAST_FROM_MS, FAST_FROM_LENGTH);
    bool far = std::fabs(error) > fastFrom;
    double go;
    if (far && error > 0)
    {
        u.catchUpSpeed = std::fmax(u.catchUpSpeed, error / CATCH_UP_MS);
        go = u.catchUpSpeed + std::fmax(u.pathSpeed, 0.0);
    }
    else
    {
        u.catchUpSpeed = 0;
        go = std::fmax(0.0, u.pathSpeed + error / (far ? FAST_PULL_MS : SLOW_PULL_MS));
    }

    // The last of a small error is closed at an even pace rather than ever
    // more slowly, so that a partner that stopped is soon drawn standing.
    if (error > 0)
        go = std::fmax(go, std::fmin(error / dt, FAST_FROM_LENGTH / LAST_PULL_MS));

    const PoseSample& newest = u.samples[u.sampleCount - 1];
    // A pose that came again says the partner stands there: no run-on past it.
    if (!u.newestMoved && u.drawnPath > newest.path)
        u.drawnPath = newest.path;
    double limit = newest.path;
    if (u.newestMoved && now - u.newestChangeMs <= RUN_ON_MS)
        limit += std::fmin(RunOnRoom(u), u.pathSpeed * RUN_ON_MS);
    double wanted = u.drawnPath + go * dt;
    bool dry = false;
    if (wanted > limit)
    {
        if (u.drawnPath < limit)
            u.drawnPath = limit;
        dry = go > STANDING_SPEED && u.pathSpeed > STANDING_SPEED;
    }
    else
        u.drawnPath = wanted;

    // The time the drawing had left before running out of path.
    if (dry)
    {
        if (u.dryFromMs < 0)
            u.dryFromMs = now;
        u.slackMinMs = std::fmin(u.slackSeen ? u.slackMinMs : 0, -(now - u.dryFromMs));
        u.slackSeen = true;
    }
    else
    {
        u.dryFromMs = -1;
        if (go > STANDING_SPEED)
        {
            double slack = (newest.path - u.drawnPath) / go;
            u.slackMinMs = u.slackSeen ? std::fmin(u.slackMinMs, slack) : slack;
            u.slackSeen = true;
        }
    }
}

// Poses behind the drawing and before the stretch its speed is taken over
// are of no more use.
static void Forget(PartnerPath& u, double now)
{
    double before = now - u.delayMs - SPEED_SPAN_MS - 100;
    int old = 0;
    while (old + 2 < u.sampleCount && u.samples[old + 1].path <= u.drawnPath &&
           u.samples[old + 1].stampMs < before)
        old++;
    Drop(u, old);
}

// --- Public functions ---

void ClearPartnerPath(PartnerPath& u)
{
    double lastRefusal = u.lastRefusalMs;
    u = PartnerPath();
    u.lastRefusalMs = lastRefusal;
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
    if (stamp > now)
        stamp = now;
    PoseSample s = {stamp, now, 0, {position[0], position[1], position[2]}, heading};
    if (u.sampleCount == 0)
    {
        u.delayMs = FIRST_DELAY_MS;
        u.newestChangeMs = now;
        Append(u, s);
        return true;
    }
    PoseSample& last = u.samples[u.sampleCount - 1];
    if (s.stampMs < last.stampMs)
        s.stampMs = last.stampMs;
    if (SamePose(last, position, heading))
    {
        // A stand keeps its first and its latest pose.
        if (u.sampleCount >= 2 && u.samples[u.sampleCount - 2].path == last.path &&
            SamePose(u.samples[u.sampleCount - 2], position, heading))
        {
            last.stampMs = s.stampMs;
            last.seenMs = now;
        }
        else
        {
            s.path = last.path;
            Append(u, s);
        }
        u.newestMoved = false;
        return true;
    }
    // A move: what the drawing had left when it came tells the delay it needs.
    double gap = now - u.newestChangeMs;
    if (u.slackSeen && u.drawing && gap <= STALL_MS && now >= u.settleUntilMs)
        NoteNeed(u, u.delayMs - u.slackMinMs + DELAY_MARGIN_MS, now);
    if (gap > STALL_MS)
        u.settleUntilMs = now + SETTLE_MS;
    u.slackSeen = false;
    s.path = last.path + Distance(last, position, heading);
    Append(u, s);
    u.newestMoved = true;
    u.previousChangeMs = u.newestChangeMs;
    u.newestChangeMs = now;
    return true;
}

void DrawPartnerPath(PartnerPath& u, double now, double* position, double* heading)
{
    if (u.sampleCount == 0)
        return;
    if (!u.drawing)
    {
        u.drawing = true;
        u.drawnPath = PathAt(u, now - u.delayMs);
        u.drawnAtMs = now;
    }
    else if (now > u.drawnAtMs)
    {
        // A long pause between frames is taken as one frame, not as a leap.
        Advance(u, now, std::fmin(now - u.drawnAtMs, 200.0));
        u.drawnAtMs = now;
    }
    PoseAtLength(u, u.drawnPath, u.drawn, &u.drawnHeading);
    Forget(u, now);
    memcpy(position, u.drawn, sizeof u.drawn);
    *heading = u.drawnHeading;
}
