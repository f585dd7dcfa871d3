// A second user for tests and benchmarks: a thread that plays client ONE or
// TWO straight on the Memory Server over a TCP connection of its own, as a
// copy of Kolm would. It writes its identity, a token in the next word and a
// heartbeat counter in the word after that, and walks at a steady speed,
// writing its pose on a fixed cadence, so that the pose tells the moment it
// was written: a Kolm that prints the pose it draws thereby tells the age of
// what it shows. It also reads the other identity's pose back, so that a
// benchmark can see how fresh its own view of that user is.
#ifndef KOLM_TEST_SCRIPTEDPARTNER_H
#define KOLM_TEST_SCRIPTEDPARTNER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The other identity's position as read back, and when its reply came.
struct SeenPose
{
    double atMs; // on PartnerClockMs()
    double position[3];
};

// Milliseconds on the monotonic clock that the partner stamps its poses with.
double PartnerClockMs();

class ScriptedPartner
{
  public:
    struct Script
    {
        int identity = 22;     // 11 (ONE) or 22 (TWO)
        int poseEveryMs = 16;  // pose cadence
        int heartbeatMs = 100; // heartbeat cadence, at most 250
        double speed = 10.0;   // units per second along +x: 0.01 unit is 1 ms
        double start[3] = {0.0, 1.5, -1.0};
        double heading = 180.0; // degrees, held all along
        bool readOther = true;  // read the other identity's pose every pose tick
    };

    ScriptedPartner() = default;
    ~ScriptedPartner();
    ScriptedPartner(const ScriptedPartner&) = delete;
    ScriptedPartner& operator=(const ScriptedPartner&) = delete;

    // Connects to 127.0.0.1:port, claims the identity outright (identity,
    // token, heartbeat, then the first pose) and plays it until stopped.
    // False when it cannot connect or is already playing.
    bool Start(int port, const Script& script);
    bool Start(int port, int identity);
    bool Running() const { return running_; }
    // Ends the play and closes the connection; the slots keep what they hold.
    void Stop();
    // Writes 0 into the identity slot, as a copy that leaves does, then stops.
    // False when the write could not be sent.
    bool Leave();
    // Stops everything at once, the heartbeat included, clearing nothing; the
    // connection is closed as by a killed process, or kept open and silent as
    // by a machine that went quiet.
    void Die(bool keepConnectionOpen = false);

    // The walk: where the pose stands at a moment, and the moment a position
    // along the walk was written (both on PartnerClockMs()).
    double XAt(double ms) const;
    double TimeOfX(double x) const;
    uint32_t Token() const { return token_; }
    uint32_t Heartbeat() const { return heartbeat_; }
    long PosesWritten() const { return poses_; }
    // Each change of the other identity's position as read back, in order.
    std::vector<SeenPose> OtherPoseChanges();

  private:
    void Run();
    void Queue(uint32_t address, const void* bytes, int length);
    bool Flush();

    Script script_;
    int fd_ = -1;
    double originMs_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> leave_{false};
    std::atomic<bool> keepOpen_{false};
    std::atomic<bool> left_{false};
    std::atomic<uint32_t> token_{0};
    std::atomic<uint32_t> heartbeat_{0};
    std::atomic<long> poses_{0};
    std::string out_; // records not yet taken by the socket
    std::thread thread_;
    std::mutex mutex_; // guards seen_
    std::vector<SeenPose> seen_;
};

#endif
