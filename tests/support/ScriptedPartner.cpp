// The scripted partner's loop: one thread, a non-blocking socket and a queue
// of its own, ticking on the pose and heartbeat cadences and taking the
// replies to its reads of the other identity's pose as they come.
#include "ScriptedPartner.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace
{

// Run takes the first row for CLIENT_ONE and the second for the other identity, so the table's
// order matters here.
const KolmLayout::IdentityRow& ROW_ONE = KolmLayout::IDENTITIES[0];
const KolmLayout::IdentityRow& ROW_TWO = KolmLayout::IDENTITIES[1];
// Beyond this many bytes unsent, a pose tick writes nothing: the next one is fresher.
const size_t MAX_UNSENT = 8 * RECORD;

} // namespace

// Milliseconds on the monotonic clock, so that setting the system time cannot disturb the
// cadences.
double PartnerClockMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// The thread uses this object's members, so it must be joined before they are destroyed.
ScriptedPartner::~ScriptedPartner()
{
    Stop();
}

bool ScriptedPartner::Start(int port, int identity)
{
    Script script;
    script.identity = identity;
    if (identity == CLIENT_ONE)
    {
        script.start[2] = 5.0;
        script.heading = 0.0;
    }
    return Start(port, script);
}

bool ScriptedPartner::Start(int port, const Script& script)
{
    // A zero speed would make TimeOfX divide by zero, and a cadence of zero or less would keep the
    // catch-up loops in Run from ending. A thread that ended by itself is still joinable and needs
    // Stop first, since assigning over it would terminate the program.
    if (running_ || thread_.joinable() ||
        (script.identity != CLIENT_ONE && script.identity != CLIENT_TWO) ||
        script.poseEveryMs <= 0 || script.heartbeatMs <= 0 || script.speed == 0)
        return false;
    if (fd_ >= 0)
        close(fd_); // left open by a silent death
    fd_ = ConnectTcp(port, 0);
    if (fd_ < 0)
        return false;
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    script_ = script;
    uint32_t token = 0;
    // A token is never zero: zero draws again, and the clock fallback sets the lowest bit.
    while (token == 0)
        if (getrandom(&token, sizeof token, 0) != (ssize_t)sizeof token)
            token = (uint32_t)PartnerClockMs() | 1u;
    token_ = token;
    heartbeat_ = 0;
    poses_ = 0;
    out_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }
    stop_ = leave_ = keepOpen_ = left_ = false;
    // The time origin of XAt, TimeOfX and both cadences, set before the thread that reads it
    // starts.
    originMs_ = PartnerClockMs();
    running_ = true;
    thread_ = std::thread(&ScriptedPartner::Run, this);
    return true;
}

void ScriptedPartner::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
    {
        close(fd_);
        fd_ = -1;
    }
}

// Joins without setting stop_, because the loop tests that first and would end before queueing the
// leave. The result tells that the socket took every queued byte, not that the server has read
// them.
bool ScriptedPartner::Leave()
{
    leave_ = true;
    if (thread_.joinable())
        thread_.join();
    Stop();
    return left_;
}

// Ends the loop without a leave. With the connection kept open the server sees no end of stream,
// only silence; the descriptor stays in fd_ until Stop or the next Start closes it.
void ScriptedPartner::Die(bool keepConnectionOpen)
{
    keepOpen_ = keepConnectionOpen;
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (!keepConnectionOpen)
        Stop();
}

// With a start of 2 and a speed of 3, x is 3.5 at 500 ms after the origin, and TimeOfX(3.5) gives
// that moment back.
double ScriptedPartner::XAt(double ms) const
{
    return script_.start[0] + script_.speed * (ms - originMs_) / 1000.0;
}

double ScriptedPartner::TimeOfX(double x) const
{
    return originMs_ + (x - script_.start[0]) * 1000.0 / script_.speed;
}

std::vector<SeenPose> ScriptedPartner::OtherPoseChanges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

// Only appends to the queue; nothing is sent until Flush. While the thread runs, out_ belongs to
// it alone and needs no lock.
void ScriptedPartner::Queue(uint32_t address, const void* bytes, int length)
{
    MemoryMessage m = Record(MEMORY_MSG_WRITE, address, length, bytes);
    out_.append((const char*)&m, sizeof m);
}

// Sends what the socket takes now; false when the connection has failed.
bool ScriptedPartner::Flush()
{
    while (!out_.empty())
    {
        ssize_t n = send(fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0)
            return false;
        // A send may stop in the middle of a record. The rest stays at the front of the queue, so
        // the server still receives an unbroken stream of records.
        out_.erase(0, (size_t)n);
    }
    return true;
}

// Queues the identity, the token and a first heartbeat of 0 ahead of any pose, then repeats: queue
// what is due, flush, and sleep in poll until the next tick or a reply. Stop and leave requests
// are noticed at the next turn of the loop.
void ScriptedPartner::Run()
{
    bool one = script_.identity == CLIENT_ONE;
    const KolmLayout::IdentityRow& row = one ? ROW_ONE : ROW_TWO;
    uint32_t slot = row.slot;
    uint32_t position = row.position;
    uint32_t heading = row.heading;
    uint32_t otherPosition = (one ? ROW_TWO : ROW_ONE).position;
    int32_t identity = script_.identity;
    uint32_t token = token_, beat = 0;
    Queue(slot, &identity, sizeof identity);
    Queue(row.token, &token, sizeof token);
    Queue(row.heartbeat, &beat, sizeof beat);

    // The first pose is due at once, the first beat a full period later, as beat 0 is already
    // queued.
    double nextPose = originMs_, nextBeat = originMs_ + script_.heartbeatMs;
    bool asked = false; // a read of the other's pose is outstanding
    bool seenAny = false;
    double last[3] = {0, 0, 0};
    std::string in;
    bool alive = true;
    while (!stop_ && alive)
    {
        double now = PartnerClockMs();
        if (leave_)
        {
            int32_t zero = 0;
            Queue(slot, &zero, sizeof zero);
            // The leave goes out behind what is queued; wait until the socket took it.
            for (double until = now + 5000; alive && !out_.empty() && PartnerClockMs() < until;)
            {
                pollfd p = {fd_, POLLOUT, 0};
                poll(&p, 1, 50);
                alive = Flush();
            }
            left_ = alive && out_.empty();
            break;
        }
        if (now >= nextBeat)
        {
            beat = ++heartbeat_;
            Queue(row.heartbeat, &beat, sizeof beat);
            // Missed ticks are skipped, not made up. With a pose due at 1000 every 16 ms and the
            // time now 1040, one pose is queued and the next is due at 1048.
            while (nextBeat <= now)
                nextBeat += script_.heartbeatMs;
        }
        if (now >= nextPose)
        {
            if (out_.size() <= MAX_UNSENT)
            {
                double p[3] = {XAt(now), script_.start[1], script_.start[2]};
                Queue(position, p, sizeof p);
                Queue(heading, &script_.heading, sizeof script_.heading);
                poses_++;
            }
            // At most one read is outstanding, so a slow server does not gather a backlog of them.
            if (script_.readOther && !asked)
            {
                MemoryMessage m = Record(MEMORY_MSG_READ, otherPosition, 24);
                out_.append((const char*)&m, sizeof m);
                asked = true;
            }
            while (nextPose <= now)
                nextPose += script_.poseEveryMs;
        }
        alive = Flush();
        if (!alive)
            break;

        double wake = std::min(nextPose, nextBeat);
        // The cast cuts off the fraction, and the added 1 keeps poll from waking just before the
        // tick and spinning: 3.7 ms becomes 4.
        int waitMs = (int)std::max(0.0, wake - PartnerClockMs()) + 1;
        // POLLOUT is asked for only with bytes queued; an idle socket is nearly always writable
        // and would wake poll at once. A wake-up for writing alone goes back to the loop's Flush.
        pollfd p = {fd_, (short)(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, waitMs) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char bytes[4096];
        ssize_t n = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break; // the server has gone
        in.append(bytes, (size_t)n);
        // One arrival time serves all records completed by this read. A partial record waits in
        // the buffer for the next one.
        double at = PartnerClockMs();
        while (in.size() >= RECORD)
        {
            MemoryMessage m;
            memcpy(&m, in.data(), RECORD);
            in.erase(0, RECORD);
            if (m.Type != MEMORY_MSG_REPLY || m.Address != otherPosition)
                continue;
            asked = false;
            double seen[3];
            memcpy(seen, m.Data, sizeof seen);
            // Compares the bytes, so any change of bits counts. The first reply is kept even if it
            // is all zeros, like the initial last.
            if (!seenAny || memcmp(seen, last, sizeof seen) != 0)
            {
                seenAny = true;
                memcpy(last, seen, sizeof seen);
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back(SeenPose{at, {seen[0], seen[1], seen[2]}});
            }
        }
    }
    running_ = false;
}
