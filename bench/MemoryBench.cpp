// Benchmarks of the Memory Server path (not tests): Kolm's frame exchange
// against kolm-memory-server next to a plain 76-byte TCP ping-pong, printed as
// a ratio, and the server's requests per second with many clients at once.
#include "MemoryPeer.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

int ServerPort = 0;
int EchoPort = 0;
int EchoSocket = -1;

// A listening socket on a free loopback port whose next port is free for UDP.
int ListenOnFreePort(int* port)
{
    for (int attempt = 0; attempt < 50; attempt++)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t length = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &length) != 0)
        {
            close(fd);
            return -1;
        }
        *port = ntohs(a.sin_port);
        int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in next = Loopback(*port + 1);
        bool free = *port < 65535 && bind(udp, (sockaddr*)&next, sizeof next) == 0;
        close(udp);
        if (free && listen(fd, 16) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

// The plain peer: sends back every 76 bytes it receives, in a process of its own
// like the Memory Server.
pid_t StartEchoServer()
{
    int listener = ListenOnFreePort(&EchoPort);
    if (listener < 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0)
    {
        for (;;)
        {
            int fd = accept(listener, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char record[RECORD];
            while (ReceiveAll(fd, record, RECORD) && SendAll(fd, record, RECORD))
            {
            }
            close(fd);
        }
    }
    close(listener);
    return pid;
}

pid_t StartMemoryServer()
{
    // The port is found free here and given up just before the server binds it.
    int probe = ListenOnFreePort(&ServerPort);
    if (probe < 0)
        return -1;
    close(probe);
    std::string port = std::to_string(ServerPort);
    pid_t pid = fork();
    if (pid == 0)
    {
        execl(MEMORY_SERVER, MEMORY_SERVER, "--port", port.c_str(), "--quiet", (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 100; i++)
    {
        int fd = ConnectTcp(ServerPort, 0);
        if (fd >= 0)
        {
            close(fd);
            return pid;
        }
        usleep(50000);
    }
    kill(pid, SIGTERM);
    return -1;
}

// One frame of a client with its partner on line: three reads, then two writes.
void BM_FrameExchange(benchmark::State& state)
{
    double position[3] = {0.0, 1.5, 5.0};
    double heading = 0.0;
    int partner = 0;
    for (auto _ : state)
    {
        ReadFromRemoteMemoryIP(&partner, 88, sizeof partner);
        ReadFromRemoteMemoryIP(position, 1600, sizeof position);
        ReadFromRemoteMemoryIP(&heading, 1760, sizeof heading);
        WriteOnRemoteMemoryIP(position, 800, sizeof position);
        WriteOnRemoteMemoryIP(&heading, 960, sizeof heading);
        benchmark::DoNotOptimize(partner);
    }
}
BENCHMARK(BM_FrameExchange)->Unit(benchmark::kMicrosecond);

void BM_PlainRoundTrip(benchmark::State& state)
{
    char record[RECORD] = {MSG_READ};
    for (auto _ : state)
        if (!SendAll(EchoSocket, record, RECORD) || !ReceiveAll(EchoSocket, record, RECORD))
        {
            state.SkipWithError("the echo peer is gone");
            break;
        }
}
BENCHMARK(BM_PlainRoundTrip)->Unit(benchmark::kMicrosecond);

// N clients each with one read outstanding at a time, all answered per iteration.
void BM_ServerRequests(benchmark::State& state)
{
    std::vector<int> clients;
    for (int i = 0; i < state.range(0); i++)
    {
        int fd = ConnectTcp(ServerPort, 0);
        if (fd < 0)
        {
            state.SkipWithError("cannot connect to the Memory Server");
            break;
        }
        clients.push_back(fd);
    }
    MemoryMessage request;
    memset(&request, 0, sizeof request);
    request.Type = MSG_READ;
    request.Address = 1600;
    request.Length = 24;
    char reply[RECORD];
    for (auto _ : state)
    {
        for (int fd : clients)
            SendAll(fd, &request, RECORD);
        for (int fd : clients)
            if (!ReceiveAll(fd, reply, RECORD))
                state.SkipWithError("a reply did not come");
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)clients.size());
    for (int fd : clients)
        close(fd);
}
BENCHMARK(BM_ServerRequests)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

// Prints as usual and keeps the real time of each run for the ratio.
class KeepingReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);

    pid_t echo = StartEchoServer();
    pid_t server = StartMemoryServer();
    EchoSocket = echo > 0 ? ConnectTcp(EchoPort, 0) : -1;
    if (server < 0 || EchoSocket < 0 ||
        !ConnectToRemoteMemory("127.0.0.1", (unsigned short)ServerPort))
    {
        fprintf(stderr, "cannot start the Memory Server or the echo peer on 127.0.0.1\n");
        return 1;
    }

    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto frame = reporter.times.find("BM_FrameExchange");
    auto plain = reporter.times.find("BM_PlainRoundTrip");
    if (frame != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
        printf("frame exchange %.2f us, plain round trip %.2f us: frame / (3 x round trip) = "
               "%.2f\n",
               frame->second, plain->second, frame->second / (3 * plain->second));

    CloseConnectionToRemoteMemory();
    close(EchoSocket);
    kill(server, SIGTERM);
    kill(echo, SIGTERM);
    waitpid(server, nullptr, 0);
    waitpid(echo, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}
