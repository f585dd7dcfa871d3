// Benchmark (not a test): two people meeting over links of many kinds. Kolm
// (ONE, at its default 60 frames/s, on a private Xvfb) reaches its Memory
// Server through the delay proxy; the scripted partner (TWO) plays straight on
// the server, walking at 10 units/s and writing its pose every 16 ms, so the
// partner line Kolm prints ("Posicao do Parceiro: ...", the pose it draws)
// tells the age of what Kolm shows. For each link it prints:
//   - partner updates/s: distinct partner poses in the server's replies and
//     pushes that reached Kolm, counted on the proxy, against the partner's 62.5/s;
//   - the shown pose's mean and max age against the floor of a polled client
//     (one-way delay + one frame + half the partner's cadence);
//   - bytes/s each way on the proxy;
//   - smoothness: the coefficient of variation of the drawn avatar's movement
//     from one partner line to the next;
//   - the partner's view of Kolm: the bench presses "a" in Kolm's window every
//     half second (one unit sideways) and the partner, reading Kolm's pose
//     from the server, tells when each step arrived; this age includes
//     xdotool's own latency, which the RTT 0 row shows.
//   - repeated frames: partner lines that drew the partner where the line
//     before did, while the partner walked on.
// One row runs the 64 kbit/s uplink on a server without watches, where Kolm
// reads its partner and the uplink is the limit. One row brings six more
// copies of Kolm (users 3 to 8, straight on the server), so that Kolm draws
// and watches a crowd of eight. A table of goals then sets the rows against
// what they should reach. A second table keeps
// Kolm's frame loop at full speed (KOLM_FPS=0) across round trips, to show
// that the frame rate does not depend on the link.
//
// Options: --seconds N measures each row N s (default 10); --full runs the
// 64 kbit/s row for 120 s instead of 30 s; --quick measures 3 s a row.
#include "BenchOptions.h"
#include "DelayProxy.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "ScriptedPartner.h"
#include "XWindow.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

const double PARTNER_CADENCE_MS = 16.0;
const double FRAME_MS = 1000.0 / 60.0;
const double SETTLE_S = 2.0;
const double STEP_EVERY_S = 0.5;

// Kolm with its standard output on a pipe read here, line by line.
struct Kolm
{
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    bool ended = false;
    int status = 0;
};

bool StartKolm(Kolm* k, const std::string& server, const char* fps)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++)
        if (strncmp(*e, "KOLM_", 5) != 0)
            env.push_back(*e);
    env.push_back("KOLM_SERVER=" + server);
    if (fps != nullptr)
        env.push_back(std::string("KOLM_FPS=") + fps);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    k->pid = fork();
    if (k->pid < 0)
        return false;
    if (k->pid == 0)
    {
        dup2(pipeFds[1], 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        char* argv[] = {(char*)KOLM_BINARY, nullptr};
        execve(KOLM_BINARY, argv, envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    k->out = pipeFds[0];
    return true;
}

void EndKolm(Kolm* k)
{
    if (k->pid < 0)
        return;
    if (!k->ended)
    {
        kill(k->pid, SIGTERM);
        waitpid(k->pid, &k->status, 0);
    }
    close(k->out);
    k->pid = -1;
}

// Reads what Kolm printed within the wait and hands each whole line to take,
// with the moment it was read. False once Kolm has ended.
template <typename Take> bool ReadLines(Kolm* k, int waitMs, Take take)
{
    pollfd p = {k->out, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return true;
    char buffer[65536];
    ssize_t n = read(k->out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
    {
        k->ended = waitpid(k->pid, &k->status, 0) == k->pid;
        return false;
    }
    double at = PartnerClockMs();
    k->pending.append(buffer, (size_t)n);
    size_t start = 0;
    for (size_t end; (end = k->pending.find('\n', start)) != std::string::npos; start = end + 1)
        take(std::string(k->pending, start, end - start), at);
    k->pending.erase(0, start);
    return true;
}

bool WaitForLine(Kolm* k, const std::string& line, double seconds)
{
    bool seen = false;
    for (double until = PartnerClockMs() + seconds * 1000; !seen && PartnerClockMs() < until;)
        if (!ReadLines(k, 100, [&](const std::string& l, double) { seen = seen || l == line; }))
            break;
    return seen;
}

bool PartnerLine(const std::string& line, double p[3])
{
    return sscanf(line.c_str(), "Posicao do Parceiro: %lf, %lf, %lf", &p[0], &p[1], &p[2]) == 3;
}

// The partner's position in the server's replies as they reached Kolm: the
// proxy's log of the server-to-client way, cut into records.
struct ReplyCounter
{
    size_t connection = 0; // Kolm's newest: a copy that reconnects starts a new one
    size_t chunk = 0;
    std::string stream;
    bool any = false;
    double lastX = 0;
    long distinct = 0;

    void Take(DelayProxy& link, bool counting)
    {
        size_t newest = link.Connections();
        if (newest > 0 && newest - 1 != connection)
        {
            TakeFrom(link, counting); // the rest of the old one
            connection = newest - 1;
            chunk = 0;
            stream.clear();
        }
        TakeFrom(link, counting);
    }

    void TakeFrom(DelayProxy& link, bool counting)
    {
        std::vector<ProxyChunk> chunks = link.Traffic(connection, chunk);
        chunk += chunks.size();
        for (const ProxyChunk& c : chunks)
            if (!c.fromClient)
                stream += c.bytes;
        size_t at = 0;
        for (; at + RECORD <= stream.size(); at += RECORD)
        {
            MemoryMessage m;
            memcpy(&m, stream.data() + at, RECORD);
            // Any reply or push whose bytes hold TWO's x (its position starts with it).
            const uint32_t twoX = KolmLayout::IDENTITIES[1].position;
            if ((m.Type != MEMORY_MSG_REPLY && m.Type != MEMORY_MSG_PUSH) || m.Address > twoX ||
                m.Length < 8 || m.Address + (uint32_t)m.Length < twoX + 8 ||
                twoX - m.Address + 8 > 64)
                continue;
            double x;
            memcpy(&x, m.Data + (twoX - m.Address), sizeof x);
            if (!any || x != lastX)
            {
                if (counting && any)
                    distinct++;
                any = true;
                lastX = x;
            }
        }
        stream.erase(0, at);
    }
};

// Presses "a" in Kolm's window on a fixed cadence, from its own thread so that
// reading Kolm's lines never waits for xdotool.
struct Stepper
{
    unsigned long window = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<double> pressedAt; // the moment each press was asked for
    std::thread thread;

    void Start(unsigned long w)
    {
        window = w;
        thread = std::thread(
            [this]
            {
                for (double next = PartnerClockMs(); !stop;)
                {
                    double now = PartnerClockMs();
                    if (now < next)
                    {
                        usleep(2000);
                        continue;
                    }
                    next += STEP_EVERY_S * 1000;
                    if (PressKey(window, "a"))
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        pressedAt.push_back(now);
                    }
                }
            });
    }
    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

struct Row
{
    std::string name;
    int upMs, downMs;
    int upJitterMs, downJitterMs;
    long upBitsPerSecond;
    double seconds;
    int users = 2;
    bool watches = true; // the server serves watches (else Kolm reads its partner)
};

struct Stats
{
    long n = 0;
    double sum = 0, sumSquares = 0, max = -1e300;
    void Add(double v)
    {
        n++;
        sum += v;
        sumSquares += v * v;
        max = std::max(max, v);
    }
    double Mean() const { return n > 0 ? sum / n : NAN; }
    double Max() const { return n > 0 ? max : NAN; }
    double Cv() const
    {
        if (n < 2 || sum == 0)
            return NAN;
        double mean = sum / n;
        double variance = std::max(0.0, sumSquares / n - mean * mean);
        return std::sqrt(variance) / mean;
    }
};

struct Result
{
    Row row;
    bool ran = false;
    std::string failure;
    double updatesPerSecond = 0;
    Stats shownAge, movement, kolmAge;
    long repeatedFrames = 0;
    long steps = 0, stepsUnseen = 0;
    double upBytesPerSecond = 0, downBytesPerSecond = 0;
    long long maxWaitingUp = 0;
    double framesPerSecond = 0;
    bool kolmRunning = false;
    size_t connections = 0;
    double Floor() const { return row.downMs + FRAME_MS + PARTNER_CADENCE_MS / 2; }
};

Result RunRow(const Row& row)
{
    Result r;
    r.row = row;
    TestProcess server;
    int port = FreeLoopbackPort();
    std::vector<std::string> serverArgs = {"--quiet"};
    if (!row.watches)
        serverArgs.push_back("--no-watches");
    if (!StartMemoryServer(server, MEMORY_SERVER, port, serverArgs))
    {
        r.failure = "cannot start the Memory Server";
        return r;
    }
    DelayProxy link;
    if (!link.Start(port, 0))
    {
        r.failure = "cannot start the delay proxy";
        return r;
    }
    link.SetDelay(row.upMs, row.downMs);
    link.SetJitter(row.upJitterMs, row.downJitterMs);
    link.SetRate(row.upBitsPerSecond, 0);

    Kolm kolm;
    if (!StartKolm(&kolm, "127.0.0.1:" + std::to_string(link.Port()), nullptr) ||
        !WaitForLine(&kolm, "Sou o cliente UM!", 60))
    {
        r.failure = "Kolm did not become client ONE";
        EndKolm(&kolm);
        return r;
    }
    unsigned long window = FindWindowOfPid(kolm.pid, 20);
    ScriptedPartner partner;
    if (window == 0 || !partner.Start(port, 22))
    {
        r.failure = window == 0 ? "Kolm's window did not appear" : "the partner cannot connect";
        EndKolm(&kolm);
        return r;
    }

    // Users 3 to 8 straight on the server, standing where they start.
    std::vector<std::unique_ptr<TestProcess>> crowd;
    for (int n = 3; n <= row.users; n++)
    {
        crowd.push_back(std::make_unique<TestProcess>());
        TestProcess& c = *crowd.back();
        if (!c.Start({KOLM_BINARY}, {"KOLM_SERVER=127.0.0.1:" + std::to_string(port)}) ||
            c.WaitFor(ClaimLine(n), 40) == std::string::npos)
        {
            r.failure = "user " + std::to_string(n) + " did not claim its identity";
            partner.Stop();
            EndKolm(&kolm);
            return r;
        }
    }

    ReplyCounter replies;
    Stepper stepper;
    bool measuring = false, havePrevious = false, alive = true;
    double previous[3] = {0, 0, 0};
    long frames = 0;
    long long upAtStart = 0, downAtStart = 0;
    double begin = PartnerClockMs() + SETTLE_S * 1000, end = begin + row.seconds * 1000;
    double lastTally = 0;
    while (alive && PartnerClockMs() < end)
    {
        double now = PartnerClockMs();
        if (!measuring && now >= begin)
        {
            measuring = true;
            upAtStart = link.Delivered(Way::Up);
            downAtStart = link.Delivered(Way::Down);
            replies.Take(link, false);
            stepper.Start(window);
        }
        if (now - lastTally >= 50)
        {
            replies.Take(link, measuring);
            if (measuring)
                r.maxWaitingUp = std::max(r.maxWaitingUp, link.Waiting(Way::Up));
            lastTally = now;
        }
        alive = ReadLines(&kolm, 5,
                          [&](const std::string& line, double at)
                          {
                              double p[3];
                              if (line.compare(0, 5, "User:") == 0)
                                  frames += measuring;
                              if (!PartnerLine(line, p))
                                  return;
                              if (measuring)
                              {
                                  r.shownAge.Add(at - partner.TimeOfX(p[0]));
                                  if (havePrevious && memcmp(p, previous, sizeof previous) == 0)
                                      r.repeatedFrames++;
                                  if (havePrevious)
                                      r.movement.Add(
                                          std::sqrt((p[0] - previous[0]) * (p[0] - previous[0]) +
                                                    (p[1] - previous[1]) * (p[1] - previous[1]) +
                                                    (p[2] - previous[2]) * (p[2] - previous[2])));
                              }
                              havePrevious = measuring;
                              memcpy(previous, p, sizeof previous);
                          });
    }
    replies.Take(link, true);
    stepper.Stop();
    double measured = (std::min(PartnerClockMs(), end) - begin) / 1000.0;
    r.kolmRunning = alive;
    if (!alive)
        r.failure = "Kolm ended";
    r.ran = measured > 0;
    if (r.ran)
    {
        r.updatesPerSecond = replies.distinct / measured;
        r.upBytesPerSecond = (link.Delivered(Way::Up) - upAtStart) / measured;
        r.downBytesPerSecond = (link.Delivered(Way::Down) - downAtStart) / measured;
        r.framesPerSecond = frames / measured;
    }
    r.connections = link.Connections();

    // Each press moved Kolm's user one unit along -x: press k shows as x <= x0 - k + 0.5.
    std::vector<SeenPose> seen = partner.OtherPoseChanges();
    std::vector<double> pressed;
    {
        std::lock_guard<std::mutex> lock(stepper.mutex);
        pressed = stepper.pressedAt;
    }
    double x0 = 0;
    for (const SeenPose& s : seen)
        if (pressed.empty() || s.atMs < pressed[0])
            x0 = s.position[0];
    for (size_t k = 0; k < pressed.size(); k++)
    {
        r.steps++;
        double target = x0 - (double)(k + 1) + 0.5;
        auto hit = std::find_if(seen.begin(), seen.end(),
                                [&](const SeenPose& s)
                                { return s.atMs >= pressed[k] && s.position[0] <= target; });
        if (hit == seen.end())
            r.stepsUnseen++;
        else
            r.kolmAge.Add(hit->atMs - pressed[k]);
    }
    partner.Stop();
    EndKolm(&kolm);
    for (auto& c : crowd)
    {
        c->Kill(SIGTERM);
        c->Wait(5);
    }
    return r;
}

// Kolm drawing as fast as it can (KOLM_FPS=0) with the partner on line, the
// round trip changed under one session; the reference is 0 ms, first and last.
struct FrameRate
{
    int roundTripMs;
    double framesPerSecond;
};

std::vector<FrameRate> RunFrameRates(double seconds, std::string* failure)
{
    std::vector<FrameRate> out;
    TestProcess server;
    int port = FreeLoopbackPort();
    DelayProxy link;
    Kolm kolm;
    ScriptedPartner partner;
    if (!StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}) || !link.Start(port, 0) ||
        !StartKolm(&kolm, "127.0.0.1:" + std::to_string(link.Port()), "0") ||
        !WaitForLine(&kolm, "Sou o cliente UM!", 60) || !partner.Start(port, 22))
    {
        *failure = "cannot start the session";
        EndKolm(&kolm);
        return out;
    }
    for (int rtt : {0, 100, 200, 0})
    {
        link.SetRoundTrip(rtt);
        long frames = 0;
        double begin = PartnerClockMs() + 1000, end = begin + seconds * 1000;
        bool alive = true;
        while (alive && PartnerClockMs() < end)
            alive = ReadLines(&kolm, 5,
                              [&](const std::string& line, double at)
                              { frames += at >= begin && line.compare(0, 5, "User:") == 0; });
        if (!alive)
        {
            *failure = "Kolm ended";
            break;
        }
        out.push_back(FrameRate{rtt, frames / seconds});
    }
    partner.Stop();
    EndKolm(&kolm);
    return out;
}

std::string Figure(double v, const char* format = "%.0f")
{
    if (std::isnan(v))
        return "-";
    char text[32];
    snprintf(text, sizeof text, format, v);
    return text;
}

const Result* Find(const std::vector<Result>& results, const std::string& name)
{
    for (const Result& r : results)
        if (r.row.name == name && r.ran)
            return &r;
    return nullptr;
}

// One goal: a figure of a row against its bound.
void Goal(const std::vector<Result>& results, const std::string& name, const char* what,
          const std::function<double(const Result&)>& figure, double bound, bool atMost,
          const char* format = "%.0f", const char* unit = "")
{
    const Result* r = Find(results, name);
    double value = r != nullptr ? figure(*r) : NAN;
    const char* verdict = std::isnan(value)                            ? "not measured"
                          : (atMost ? value <= bound : value >= bound) ? "met"
                                                                       : "NOT met";
    printf("%-16s %-26s %10s%-5s %s %8s%-5s %s\n", name.c_str(), what,
           Figure(value, format).c_str(), unit, atMost ? "<=" : ">=", Figure(bound, format).c_str(),
           unit, verdict);
}

void PrintGoals(const std::vector<Result>& results)
{
    printf("\nGoals (partner TWO on the server, Kolm through the link)\n");
    auto age = [](const Result& r) { return r.shownAge.Mean(); };
    auto floorOf = [&](const char* name, double more)
    {
        const Result* r = Find(results, name);
        return r != nullptr ? r->Floor() + more : NAN;
    };
    Goal(results, "128k up, RTT 20", "mean shown age", age, 60, true, "%.0f", " ms");
    Goal(results, "256k up, RTT 20", "mean shown age", age, 50, true, "%.0f", " ms");
    Goal(results, "64k up, RTT 20", "mean shown age", age, 150, true, "%.0f", " ms");
    // The uplink is the limit when its queue filled (half its 3000 bytes and
    // more); otherwise Kolm sent less than it carries and the share says nothing.
    Goal(results, "64k, no watches", "mean shown age", age, 150, true, "%.0f", " ms");
    for (const char* name : {"64k up, RTT 20", "64k, no watches"})
    {
        const Result* slow = Find(results, name);
        if (slow != nullptr && slow->maxWaitingUp < 1500)
            printf("%-16s %-26s %10.0f %%    (not the limit: at most %lld bytes waited in it)\n",
                   name, "uplink used", 100 * slow->upBytesPerSecond * 8 / 64000,
                   slow->maxWaitingUp);
        else
            Goal(
                results, name, "uplink used (the limit)",
                [](const Result& r) { return 100 * r.upBytesPerSecond * 8 / 64000; }, 80, false,
                "%.0f", " %");
    }
    Goal(results, "RTT 100 +-20", "mean shown age", age, floorOf("RTT 100 +-20", 20), true, "%.0f",
         " ms");
    Goal(
        results, "RTT 100 +-20", "movement CV", [](const Result& r) { return r.movement.Cv(); },
        0.2, true, "%.2f");
    Goal(
        results, "RTT 100 +-20", "repeated frames",
        [](const Result& r) { return (double)r.repeatedFrames; }, 0, true);
    Goal(results, "8 users, 100+-20", "mean shown age", age, floorOf("8 users, 100+-20", 30), true,
         "%.0f", " ms");
    Goal(
        results, "8 users, 100+-20", "up per copy",
        [](const Result& r) { return r.upBytesPerSecond; }, 12000, true, "%.0f", " B/s");
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    double seconds = 10, slowSeconds = 30;
    const BenchOptions options = {
        "kolm_link_bench", "Usage: kolm_link_bench [--seconds N] [--quick] [--full]\n",
        "Runs kolm against a scripted partner over emulated links of many kinds (on a\n"
        "private Xvfb) and prints how fresh and smooth the partner it draws is.\n"
        "\n"
        "Options:\n"
        "  --seconds N    seconds each link runs (default 10)\n"
        "  --quick        3 seconds a link, 10 on the slow uplinks\n"
        "  --full         120 seconds on the slow uplinks (default 30)\n"
        "  -h, --help     show this text and exit\n"
        "  -V, --version  show the version and exit\n"};
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        BenchAnswerInfo(options, argv[i]);
        if (a == "--full")
            slowSeconds = 120;
        else if (a == "--quick")
            seconds = 3, slowSeconds = std::min(slowSeconds, 10.0);
        else if (a == "--seconds")
            seconds = BenchNumber(options, argc, argv, &i, 0.1, 3600);
        else if (a[0] == '-')
            BenchUsageError(options, "unknown option", argv[i]);
        else
            BenchUsageError(options, "unexpected argument", argv[i]);
    }
    TestXServer x;
    if (!x.Start())
    {
        fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }

    const Row rows[] = {
        {"RTT 0", 0, 0, 0, 0, 0, seconds},
        {"RTT 20", 10, 10, 0, 0, 0, seconds},
        {"RTT 100", 50, 50, 0, 0, 0, seconds},
        {"RTT 200", 100, 100, 0, 0, 0, seconds},
        {"RTT 50 +-20", 25, 25, 10, 10, 0, seconds},
        {"RTT 100 +-20", 50, 50, 10, 10, 0, seconds},
        {"256k up, RTT 20", 10, 10, 0, 0, 256000, seconds},
        {"128k up, RTT 20", 10, 10, 0, 0, 128000, seconds},
        {"64k up, RTT 20", 10, 10, 0, 0, 64000, slowSeconds},
        {"64k, no watches", 10, 10, 0, 0, 64000, slowSeconds, 2, false},
        {"8 users, 100+-20", 50, 50, 10, 10, 0, seconds, 8},
    };
    std::vector<Result> results;
    for (const Row& row : rows)
    {
        fprintf(stderr, "%s: %.0f s...\n", row.name.c_str(), row.seconds);
        results.push_back(RunRow(row));
    }

    printf("Kolm (ONE, 60 frames/s) through the delay proxy; partner TWO writes a pose every "
           "%.0f ms (%.1f/s)\n",
           PARTNER_CADENCE_MS, 1000 / PARTNER_CADENCE_MS);
    printf("%-16s %5s %8s %13s %6s %6s %5s %13s %8s %8s %9s %6s  %s\n", "link", "s", "upd/s",
           "age mean/max", "floor", "CV", "rep", "Kolm age", "up B/s", "down B/s", "up queue",
           "fps", "notes");
    for (const Result& r : results)
    {
        std::string notes = r.failure;
        if (r.stepsUnseen > 0)
            notes += (notes.empty() ? "" : "; ") + std::to_string(r.stepsUnseen) + " of " +
                     std::to_string(r.steps) + " steps never seen";
        if (r.connections > 1)
            notes += (notes.empty() ? "" : "; ") + std::to_string(r.connections) + " connections";
        printf("%-16s %5.0f %8s %13s %6s %6s %5ld %13s %8s %8s %9lld %6s  %s\n", r.row.name.c_str(),
               r.row.seconds, Figure(r.updatesPerSecond, "%.1f").c_str(),
               (Figure(r.shownAge.Mean()) + " / " + Figure(r.shownAge.Max())).c_str(),
               Figure(r.Floor()).c_str(), Figure(r.movement.Cv(), "%.2f").c_str(), r.repeatedFrames,
               (Figure(r.kolmAge.Mean()) + " / " + Figure(r.kolmAge.Max())).c_str(),
               Figure(r.upBytesPerSecond).c_str(), Figure(r.downBytesPerSecond).c_str(),
               r.maxWaitingUp, Figure(r.framesPerSecond).c_str(), notes.c_str());
    }
    printf("upd/s: distinct partner poses reaching Kolm; age: from the partner writing a pose\n"
           "to Kolm printing the frame that draws it (ms); floor: one-way delay + one frame +\n"
           "half the partner's cadence; CV: coefficient of variation of the drawn avatar's\n"
           "movement per frame; rep: frames that drew the partner where the frame before\n"
           "did; Kolm age: from a key press in Kolm to the partner reading the\n"
           "step from the server (mean / max ms, xdotool included); up queue: most bytes\n"
           "waiting inside the proxy's uplink.\n");

    PrintGoals(results);

    std::string failure;
    std::vector<FrameRate> rates = RunFrameRates(std::min(seconds, 4.0), &failure);
    double reference = 0;
    int references = 0;
    for (const FrameRate& f : rates)
        if (f.roundTripMs == 0)
        {
            reference += f.framesPerSecond;
            references++;
        }
    printf("\nKolm's frame loop at full speed (KOLM_FPS=0) with the partner on line%s%s\n",
           failure.empty() ? "" : ": ", failure.c_str());
    printf("%8s %10s %9s\n", "RTT ms", "frames/s", "ratio");
    for (const FrameRate& f : rates)
        printf("%8d %10.0f %9.2f\n", f.roundTripMs, f.framesPerSecond,
               references > 0 && reference > 0 ? f.framesPerSecond / (reference / references)
                                               : NAN);
    return 0;
}
