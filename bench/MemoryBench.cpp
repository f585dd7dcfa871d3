// Benchmarks of the Memory Server path (not tests): Kolm's frame exchange
// against kolm-memory-server next to a plain 76-byte TCP ping-pong, printed as
// a ratio, and the server's requests per second (wall-clock) with many clients
// at once, next to Redis answering GETs of 24-byte values to the same clients
// when redis-server and redis-benchmark are installed.
#include "MemoryPeer.h"
#include "Process.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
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
int RedisPort = 0;

const int CLIENT_COUNTS[] = {1, 16, 64, 256};

// Threads that drive the clients: with one thread for many clients the load
// generator, not the server, would set the pace.
int ClientThreads(int clients)
{
    return clients >= 16 ? 4 : 1;
}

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
        // Its 256 clients all come from 127.0.0.1.
        execl(MEMORY_SERVER, MEMORY_SERVER, "--port", port.c_str(), "--quiet", "--max-per-peer",
              "100000", (char*)nullptr);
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

// Opens n connections to a loopback port; false (and none open) if one fails.
bool ConnectClients(int port, int n, std::vector<int>* clients)
{
    for (int i = 0; i < n; i++)
    {
        int fd = ConnectTcp(port, 0);
        if (fd < 0)
        {
            for (int open : *clients)
                close(open);
            clients->clear();
            return false;
        }
        clients->push_back(fd);
    }
    return true;
}

// N clients each with one request outstanding at a time, all answered per
// iteration; the rate is counted on the wall clock, since the clients mostly wait.
void RunRequests(benchmark::State& state, int port, const void* request, size_t requestBytes,
                 size_t replyBytes)
{
    std::vector<int> clients;
    // The clients are shared out among the benchmark's threads.
    if (!ConnectClients(port, int(state.range(0)) / state.threads(), &clients))
    {
        state.SkipWithError("cannot connect to the server");
        return;
    }
    std::vector<char> reply(replyBytes);
    for (auto _ : state)
    {
        for (int fd : clients)
            SendAll(fd, request, requestBytes);
        for (int fd : clients)
            if (!ReceiveAll(fd, reply.data(), replyBytes))
            {
                state.SkipWithError("a reply did not come");
                break;
            }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)clients.size());
    for (int fd : clients)
        close(fd);
}

// A read of 24 bytes: the size of a pose in the shared memory.
void BM_ServerRequests(benchmark::State& state)
{
    MemoryMessage request;
    memset(&request, 0, sizeof request);
    request.Type = MSG_READ;
    request.Address = 1600;
    request.Length = 24;
    RunRequests(state, ServerPort, &request, RECORD, RECORD);
}

// The same load on Redis: a GET of a 24-byte value ("$24" CR LF, the value, CR LF).
void BM_RedisRequests(benchmark::State& state)
{
    static const char get[] = "*2\r\n$3\r\nGET\r\n$4\r\npose\r\n";
    RunRequests(state, RedisPort, get, sizeof get - 1, 5 + 24 + 2);
}

// The directory of PATH that holds an executable of this name, or "".
std::string FindProgram(const char* name)
{
    const char* path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
    {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Starts redis-server on a free loopback port, without persistence, and stores
// the 24-byte value that the GETs read.
bool StartRedis(const std::string& program, TestProcess* redis)
{
    RedisPort = FreeLoopbackPort();
    if (RedisPort <= 0 ||
        !redis->Start({program, "--port", std::to_string(RedisPort), "--bind", "127.0.0.1",
                       "--save", "", "--appendonly", "no", "--daemonize", "no"}))
        return false;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; i++)
    {
        fd = ConnectTcp(RedisPort, 0);
        if (fd < 0)
            usleep(50000);
    }
    if (fd < 0)
        return false;
    static const char set[] = "*3\r\n$3\r\nSET\r\n$4\r\npose\r\n$24\r\n"
                              "0123456789abcdefghijklmn\r\n";
    char ok[5];
    bool stored = SendAll(fd, set, sizeof set - 1) && ReceiveAll(fd, ok, sizeof ok) &&
                  memcmp(ok, "+OK\r\n", 5) == 0;
    close(fd);
    return stored;
}

// Redis's own load generator with the same clients and value size: its GET rate.
double RedisBenchmarkRate(const std::string& program, int clients)
{
    TestProcess run;
    const int requests = std::max(20000, clients * 200);
    if (!run.Start({program, "-h", "127.0.0.1", "-p", std::to_string(RedisPort), "-c",
                    std::to_string(clients), "-n", std::to_string(requests), "-d", "24", "-t",
                    "set,get", "-q"}) ||
        !run.Wait(120))
    {
        run.Kill(SIGKILL);
        run.Wait(10);
        return 0;
    }
    // Its lines end in carriage returns as it redraws them; the last GET line counts.
    std::string out = run.Out();
    size_t at = out.rfind("GET: ");
    double rate = 0;
    if (at == std::string::npos || sscanf(out.c_str() + at, "GET: %lf", &rate) != 1)
        return 0;
    return rate;
}

// Three runs of a request benchmark, of which the median rate counts.
void RegisterRequests(const char* name, void (*run)(benchmark::State&), int clients)
{
    benchmark::RegisterBenchmark(name, run)
        ->Arg(clients)
        ->Threads(ClientThreads(clients))
        ->UseRealTime()
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

// Prints as usual and keeps the real time of each run for the ratio.
class KeepingReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            auto items = run.counters.find("items_per_second");
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                items != run.counters.end())
                rates[run.run_name.function_name + "/" + run.run_name.args] = items->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> rates; // median requests per second, by "name/clients"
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

    const std::string redisServer = FindProgram("redis-server");
    const std::string redisBenchmark = FindProgram("redis-benchmark");
    TestProcess redis;
    bool withRedis = false;
    if (redisServer.empty() || redisBenchmark.empty())
        printf("Redis: redis-server or redis-benchmark is not installed; skipped\n");
    else if (!StartRedis(redisServer, &redis))
        printf("Redis: %s did not start on 127.0.0.1; skipped\n", redisServer.c_str());
    else
        withRedis = true;
    // Each count of clients on both servers in turn, so that both meet the
    // machine in the same state.
    for (int clients : CLIENT_COUNTS)
    {
        RegisterRequests("BM_ServerRequests", BM_ServerRequests, clients);
        if (withRedis)
            RegisterRequests("BM_RedisRequests", BM_RedisRequests, clients);
    }

    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto frame = reporter.times.find("BM_FrameExchange");
    auto plain = reporter.times.find("BM_PlainRoundTrip");
    if (frame != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
        printf("frame exchange %.2f us, plain round trip %.2f us: frame / (3 x round trip) = "
               "%.2f\n",
               frame->second, plain->second, frame->second / (3 * plain->second));

    for (int clients : CLIENT_COUNTS)
    {
        std::string n = "/" + std::to_string(clients);
        auto server = reporter.rates.find("BM_ServerRequests" + n);
        if (server == reporter.rates.end())
            continue;
        printf("%3d clients: Memory Server %9.0f requests/s", clients, server->second);
        auto same = reporter.rates.find("BM_RedisRequests" + n);
        if (same != reporter.rates.end() && same->second > 0)
            printf(", Redis %9.0f with the same clients (ratio %.2f)", same->second,
                   server->second / same->second);
        double own = withRedis ? RedisBenchmarkRate(redisBenchmark, clients) : 0;
        if (own > 0)
            printf(", %9.0f with redis-benchmark (ratio %.2f)", own, server->second / own);
        printf("\n");
    }

    if (withRedis)
    {
        redis.Kill(SIGTERM);
        if (!redis.Wait(10))
        {
            redis.Kill(SIGKILL);
            redis.Wait(10);
        }
    }
    CloseConnectionToRemoteMemory();
    close(EchoSocket);
    kill(server, SIGTERM);
    kill(echo, SIGTERM);
    waitpid(server, nullptr, 0);
    waitpid(echo, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}
