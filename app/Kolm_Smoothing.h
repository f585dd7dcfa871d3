// One other user's path as its poses come, and the pose to draw it at in each
// frame: a little behind the newest pose, between the two that bracket that
// moment, so that the avatar moves smoothly whatever the link's round trip.
// Plain data and functions: no network, no clock of its own (every time is
// given, in milliseconds of one monotonic clock).
#ifndef KOLM_SMOOTHING_H
#define KOLM_SMOOTHING_H

// Poses kept for drawing.
#define PARTNER_PATH_SAMPLES 48
#define PARTNER_PATH_LAG_BUCKETS 4

struct PoseSample
{
    double stampMs; // when it was written, as far as its arrival tells
    double readMs;  // when it was known to be at the server
    double path;    // the length of the path up to it
    double position[3];
    double heading;
};

struct PartnerPath
{
    PoseSample samples[PARTNER_PATH_SAMPLES];
    int sampleCount = 0;
    int repeats = 0;             // poses in a row that brought the newest again
    double newestReadMs = -1;    // the newest pose's stamp, changed or not
    double changeIntervalMs = 0; // between poses that differ
    double readIntervalMs = 0;   // between poses
    double lagMax[PARTNER_PATH_LAG_BUCKETS] = {0, 0, 0, 0};
    double lagBucketMs = 0;
    bool rendering = false;
    double renderMs = 0;   // the moment of the path drawn now
    double renderedAt = 0; // when renderMs was last moved
    double drawn[3] = {0, 0, 0};
    double drawnHeading = 0;
    double lastRefusalMs = -1e9;
};

// Forgets every pose: the path of a new session starts empty.
void ClearPartnerPath(PartnerPath& path);
// Takes a pose of the user called name (for the refusal line) that was current
// at the server at stampMs (a push: when it came; a read: the middle of its
// round trip), seen at nowMs. A pose that is not finite or lies beyond 1e6 is
// refused with a line at most once a second: false, and the path is unchanged.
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
