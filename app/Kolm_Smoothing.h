// One other user's path as its poses come, and the pose to draw it at in each
// frame: a little behind the newest pose, moving along the path at the
// partner's own speed, so that the avatar moves smoothly whatever the link's
// round trip, jitter or stalls. Plain data and functions: no network, no clock
// of its own (every time is given, in milliseconds of one monotonic clock).
#ifndef KOLM_SMOOTHING_H
#define KOLM_SMOOTHING_H

// Poses kept for drawing: a few seconds of a partner writing 60 a second, so
// that the burst after a stall is played out whole.
#define PARTNER_PATH_SAMPLES 512
#define PARTNER_PATH_NEED_BUCKETS 4

struct PoseSample
{
    double stampMs; // when it was current at the server, as far as its arrival tells
    double seenMs;  // when it was taken
    double path;    // the length of the path up to it
    double position[3];
    double heading;
};

struct PartnerPath
{
    PoseSample samples[PARTNER_PATH_SAMPLES];
    int sampleCount = 0;
    bool newestMoved = false;   // the newest pose differs from the one before it
    double newestChangeMs = -1; // when the newest pose that moved was taken
    double previousChangeMs = -1;
    double settleUntilMs = -1; // after a stall, the delay is not judged until then
    // How far behind the clock the path is drawn, and what the latest
    // arrivals showed it must be.
    double delayMs = 0;
    double needMax[PARTNER_PATH_NEED_BUCKETS] = {0, 0, 0, 0};
    double needBucketMs = -1;
    double slackMinMs = 0; // the least time the drawing had left since the newest move
    bool slackSeen = false;
    double dryFromMs = -1; // the drawing has stood at the newest pose since, wanting more
    // The drawing: where along the path it stands and how fast it goes.
    bool drawing = false;
    double drawnPath = 0;
    double drawnAtMs = 0;
    double pathSpeed = 0;    // of the path at the moment drawn, length per ms
    double catchUpSpeed = 0; // while far behind, the even pace of catching up
    double drawn[3] = {0, 0, 0};
    double drawnHeading = 0;
    double lastRefusalMs = -1e9;
};

// Forgets every pose: the path of a new session starts empty.
void ClearPartnerPath(PartnerPath& path);
// Takes a pose of the user called name (for the refusal line) that was current
// at the server at stampMs (a push: when it came; a read: the middle of its
// round trip), seen at nowMs. A pose that is not finite or lies beyond 1e6 is
// refused with a line at most once a second: false, and the path and its
// timing are unchanged.
bool AddPartnerPose(PartnerPath& path, const char* name, double stampMs, const double* position,
                    double heading, double nowMs);
// 1 once the path holds a pose.
inline int PartnerPathHasPose(const PartnerPath& path)
{
    return path.sampleCount > 0 ? 1 : 0;
}
// The pose to draw at nowMs; nothing is written while the path is empty.
void DrawPartnerPath(PartnerPath& path, double nowMs, double* position, double* heading);

#endif
