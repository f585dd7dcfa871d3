// Benchmark (not a test): Kolm's frame loop with a partner on line, drawing as
// fast as it can (KOLM_FPS=0), while its Memory Server is reached through the
// delay proxy at 0, 10, 50 and 100 ms round-trip time. The partner is this
// program: it writes its pose straight into the server every millisecond,
// stamped with the time, so each partner line Kolm prints tells how old the
// pose it shows is. Prints frames/s, the pose's age and the ratio to 0 ms.
#include "DelayProxy.h"
#include "MemoryPeer.h"
#include "XWindow.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

const int ROUND_TRIPS_MS[] = {0, 10, 50, 100, 0};
const double SETTLE_S = 1.0;
const double MEASURE_S = 4.0;

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

const double START = Now();

double MillisecondsSinceStart()
{
    return (Now() - START) * 1000.0;
}

// Kolm with its standard output on a pipe read here, line by line.
struct Kolm
{
    pid_t pid = -1;
    int out = -1;
    std::string pending;
};

bool StartKolm(Kolm* k, const std::string& server)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++)
        if (strncmp(*e, "KOLM_", 5) != 0)
            env.push_back(*e);
    env.push_back("KOLM_SERVER=" + server);
    env.push_back("KOLM_FPS=0");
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

// Reads what Kolm printed within the wait and hands each whole line to take.
template <typename Take> bool ReadLines(Kolm* k, int waitMs, Take take)
{
    pollfd p = {k->out, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0)
        return true;
    char buffer[65536];
    ssize_t n = read(k->out, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    k->pending.append(buffer, (size_t)n);
    size_t start = 0;
    for (size_t end; (end = k->pending.find('\n', start)) != std::string::npos; start = end + 1)
        take(k->pending.data() + start, end - start);
    k->pending.erase(0, start);
    return true;
}

// The partner, TWO, straight on the server: its identity once, then its pose
// stamped with the time, every millisecond.
void WritePartnerPose()
{
    double pose[3] = {MillisecondsSinceStart(), 1.5, -1.0};
    WriteLatestOnRemoteMemoryIP(pose, 1600, sizeof pose);
    ServiceRemoteMemoryIP();
}

struct Measure
{
    int roundTripMs;
    double framesPerSecond;
    double meanAgeMs;
    double maxAgeMs;
    long partnerLines;
};

} // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    TestXServer x;
    if (!x.Start())
    {
        fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    TestProcess server;
    int port = FreeLoopbackPort();
    if (!StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}))
    {
        fprintf(stderr, "cannot start the Memory Server on 127.0.0.1\n");
        return 1;
    }
    DelayProxy link;
    if (!link.Start(port, 0))
    {
        fprintf(stderr, "cannot start the delay proxy\n");
        return 1;
    }

    Kolm kolm;
    if (!StartKolm(&kolm, "127.0.0.1:" + std::to_string(link.Port())))
        return 1;
    bool one = false;
    for (double until = Now() + 30; !one && Now() < until;)
        if (!ReadLines(&kolm, 100,
                       [&](const char* line, size_t n)
                       { one = one || std::string(line, n) == "Sou o cliente UM!"; }))
            break;
    if (!one || ConnectToRemoteMemory("127.0.0.1", (unsigned short)port) != 1)
    {
        fprintf(stderr, "Kolm did not become client ONE\n");
        return 1;
    }
    int two = 22;
    WritePartnerPose();
    WriteOnRemoteMemoryIP(&two, 88, sizeof two);

    std::vector<Measure> results;
    for (int rtt : ROUND_TRIPS_MS)
    {
        link.SetRoundTrip(rtt);
        long frames = 0, lines = 0;
        double ageSum = 0, ageMax = 0;
        bool measuring = false;
        double begin = Now() + SETTLE_S, end = begin + MEASURE_S;
        double lastWrite = 0;
        while (Now() < end)
        {
            if (!measuring && Now() >= begin)
                measuring = true;
            if (Now() - lastWrite >= 0.001)
            {
                WritePartnerPose();
                lastWrite = Now();
            }
            bool alive = ReadLines(&kolm, 1,
                                   [&](const char* line, size_t n)
                                   {
                                       if (!measuring)
                                           return;
                                       double stamp = 0;
                                       if (n > 5 && strncmp(line, "User:", 5) == 0)
                                           frames++;
                                       else if (sscanf(std::string(line, n).c_str(),
                                                       "Posicao do Parceiro: %lf", &stamp) == 1)
                                       {
                                           double age = MillisecondsSinceStart() - stamp;
                                           ageSum += age;
                                           ageMax = std::max(ageMax, age);
                                           lines++;
                                       }
                                   });
            if (!alive)
            {
                fprintf(stderr, "Kolm ended\n");
                return 1;
            }
        }
        results.push_back(
            Measure{rtt, frames / MEASURE_S, lines > 0 ? ageSum / lines : -1, ageMax, lines});
    }
    kill(kolm.pid, SIGTERM);
    waitpid(kolm.pid, nullptr, 0);

    // The reference is the mean of the runs at 0 ms, taken first and last.
    double reference = 0;
    int references = 0;
    for (const Measure& m : results)
        if (m.roundTripMs == 0)
        {
            reference += m.framesPerSecond;
            references++;
        }
    reference /= references;
    printf("Kolm's frame loop (KOLM_FPS=0) with a partner, through the delay proxy\n");
    printf("%8s %10s %14s %13s %13s %9s\n", "RTT ms", "frames/s", "partner lines", "mean age ms",
           "max age ms", "ratio");
    for (const Measure& m : results)
        printf("%8d %10.0f %14ld %13.2f %13.2f %9.2f\n", m.roundTripMs, m.framesPerSecond,
               m.partnerLines, m.meanAgeMs, m.maxAgeMs, m.framesPerSecond / reference);
    printf("age: from the partner's pose reaching the server to Kolm printing the frame that\n"
           "shows it; with one batch of reads in flight it averages about one round trip and\n"
           "stays under one and a half round trips plus a frame.\n");
    return 0;
}
