// Benchmarks of the Memory Server path (not tests): Kolm's frame exchange
// against kolm-memory-server next to a plain 76-byte TCP ping-pong, printed as
// a ratio, and the server's requests per second (wall-clock) with many clients
// at once, next to Redis answering GETs of 24-byte values to the same clients
// when redis-server and redis-benchmark are installed. A second server with a
// shared key gets the same clients and the same records over TLS 1.3, and the
// ratios keyed / plain are printed: requests per second and the frame exchange.
// Push fan-out (one writer, eight watchers of its pose) is printed next to as
// many records asked for by eight clients. The frame whose writes go to
// ranges it owns, among eight owners, is printed next to the plain frame. A
// keyed client's 99th percentile round trip while another key holder floods
// TLS KeyUpdates (reconnecting whenever it is closed) is printed next to the
// same client's on an idle server.
#include "BenchOptions.h"
#include "MemoryPeer.h"
#include "Process.h"
#include "SecureLink.h"
#include "TlsPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace RemoteMemoryTls;

namespace
{

int ServerPort = 0;
int EchoPort = 0;
int EchoSocket = -1;
int RedisPort = 0;
int KeyedPort = 0;
std::string KeyFile;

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

// Starts kolm-memory-server on a free port (*port), with a key when keyFile
// is given. A server for the request benchmarks has no per-address limits:
// their 256 clients all come from 127.0.0.1, all at once.
pid_t StartMemoryServer(int* port, const char* keyFile, bool requestLoad = true)
{
    // The port is found free here and given up just before the server binds it.
    int probe = ListenOnFreePort(port);
    if (probe < 0)
        return -1;
    close(probe);
    std::string portText = std::to_string(*port);
    std::vector<const char*> args = {MEMORY_SERVER, "--port", portText.c_str(), "--quiet"};
    if (requestLoad)
        args.insert(args.end(), {"--max-per-peer", "100000", "--handshake-rate", "0"});
    if (keyFile != nullptr)
        args.insert(args.end(), {"--psk-file", keyFile});
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0)
    {
        execv(MEMORY_SERVER, (char* const*)args.data());
        _exit(127);
    }
    for (int i = 0; i < 100; i++)
    {
        int fd = ConnectTcp(*port, 0);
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

// One client's connection, plain or keyed, with waits that poll as Kolm's do.
struct Link
{
    int fd = -1;
    SecureLink* tls = nullptr;
};

bool OpenLink(int port, bool keyed, Link* link)
{
    link->fd = ConnectTcp(port, 0);
    if (link->fd < 0)
        return false;
    fcntl(link->fd, F_SETFL, fcntl(link->fd, F_GETFL) | O_NONBLOCK);
    if (!keyed)
        return true;
    SecureLinkSettings settings;
    settings.pskFile = KeyFile;
    SecureLinkOutcome outcome;
    std::string error;
    link->tls =
        SecureLinkConnect(link->fd, "127.0.0.1", (unsigned short)port, settings, &outcome, &error);
    if (link->tls == nullptr)
        fprintf(stderr, "%s\n", error.c_str());
    return link->tls != nullptr;
}

void CloseLink(Link* link)
{
    SecureLinkClose(link->tls);
    if (link->fd >= 0)
        close(link->fd);
    *link = Link();
}

bool LinkSend(Link& link, const void* bytes, size_t n)
{
    const char* p = (const char*)bytes;
    while (n > 0)
    {
        ssize_t k = link.tls != nullptr ? SecureLinkSend(link.tls, p, (int)n)
                                        : send(link.fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && link.tls == nullptr && (errno == EAGAIN || errno == EINTR))
            k = 0;
        if (k < 0)
            return false;
        p += k;
        n -= (size_t)k;
        if (k == 0)
        {
            pollfd w = {link.fd, POLLOUT, 0};
            if (poll(&w, 1, 10000) <= 0)
                return false;
        }
    }
    return true;
}

bool LinkReceive(Link& link, void* bytes, size_t n)
{
    char* p = (char*)bytes;
    while (n > 0)
    {
        ssize_t k;
        if (link.tls != nullptr)
            k = SecureLinkReceive(link.tls, p, (int)n);
        else
        {
            k = recv(link.fd, p, n, 0);
            if (k < 0 && (errno == EAGAIN || errno == EINTR))
                k = -1;
            else if (k <= 0)
                k = -2;
        }
        if (k == 0 || k == -2)
            return false;
        if (k > 0)
        {
            p += k;
            n -= (size_t)k;
            continue;
        }
        if (link.tls != nullptr && SecureLinkHasPending(link.tls))
            continue;
        pollfd r = {link.fd, POLLIN, 0};
        if (poll(&r, 1, 10000) <= 0)
            return false;
    }
    return true;
}

// Owns a range on a link: true when the server answered with a reply.
bool OwnRange(Link& link, uint32_t address, int length)
{
    MemoryMessage request = Record(MEMORY_MSG_OWN, address, length), reply;
    request.Data[0] = MEMORY_OWN_CLEAR_ON_CLOSE;
    return LinkSend(link, &request, RECORD) && LinkReceive(link, &reply, RECORD) &&
           reply.Type == MEMORY_MSG_REPLY;
}

// Kolm's frame (three reads, then two writes) over a plain or a keyed link
// with the same code, so that the ratio is the cost of TLS alone; owned: the
// link owns the ranges it writes, and seven others own ranges beside them.
void FrameOverLink(benchmark::State& state, bool keyed, bool owned = false)
{
    Link link;
    std::vector<Link> others(owned ? 7 : 0);
    bool ready = OpenLink(keyed ? KeyedPort : ServerPort, keyed, &link) &&
                 (!owned || (OwnRange(link, 800, 24) && OwnRange(link, 960, 8)));
    for (size_t i = 0; i < others.size(); i++)
        ready = ready && OpenLink(ServerPort, false, &others[i]) &&
                OwnRange(others[i], 832 + 16 * (uint32_t)i, 16) &&
                OwnRange(others[i], 968 + 8 * (uint32_t)i, 8);
    if (!ready)
    {
        state.SkipWithError("cannot connect to the server or own its ranges");
        for (Link& other : others)
            CloseLink(&other);
        CloseLink(&link);
        return;
    }
    const uint32_t reads[3][2] = {{88, 4}, {1600, 24}, {1760, 8}};
    MemoryMessage request, reply;
    for (auto _ : state)
    {
        bool ok = true;
        for (const uint32_t* r : reads)
        {
            request = Record(MEMORY_MSG_READ, r[0], (int32_t)r[1]);
            ok = ok && LinkSend(link, &request, RECORD) && LinkReceive(link, &reply, RECORD);
        }
        request = Record(MEMORY_MSG_WRITE, 800, 24, reply.Data);
        ok = ok && LinkSend(link, &request, RECORD);
        request = Record(MEMORY_MSG_WRITE, 960, 8, reply.Data);
        ok = ok && LinkSend(link, &request, RECORD);
        if (!ok)
        {
            state.SkipWithError("the server is gone");
            break;
        }
    }
    for (Link& other : others)
        CloseLink(&other);
    CloseLink(&link);
}

void BM_FramePlainLink(benchmark::State& state)
{
    FrameOverLink(state, false);
}
BENCHMARK(BM_FramePlainLink)->Unit(benchmark::kMicrosecond);

void BM_FrameKeyedLink(benchmark::State& state)
{
    FrameOverLink(state, true);
}
BENCHMARK(BM_FrameKeyedLink)->Unit(benchmark::kMicrosecond);

// The same frame over a plain link whose written ranges it owns, while seven
// other connections own theirs beside them: every store is checked against
// the owners, as when eight Kolms own their identities.
void BM_FrameOwnedLink(benchmark::State& state)
{
    FrameOverLink(state, false, true);
}
BENCHMARK(BM_FrameOwnedLink)->Unit(benchmark::kMicrosecond);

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
    char record[RECORD] = {MEMORY_MSG_READ};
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
    request.Type = MEMORY_MSG_READ;
    request.Address = 1600;
    request.Length = 24;
    RunRequests(state, ServerPort, &request, RECORD, RECORD);
}

// The same load through links that wait by poll as Kolm's client does: plain,
// and over TLS 1.3 with the shared key, with the same code but for the link.
void RunLinkRequests(benchmark::State& state, bool keyed)
{
    std::vector<Link> links(size_t(state.range(0)) / (size_t)state.threads());
    for (Link& link : links)
        if (!OpenLink(keyed ? KeyedPort : ServerPort, keyed, &link))
        {
            state.SkipWithError("cannot connect to the server");
            for (Link& open : links)
                CloseLink(&open);
            return;
        }
    MemoryMessage request = Record(MEMORY_MSG_READ, 1600, 24), reply;
    for (auto _ : state)
    {
        for (Link& link : links)
            LinkSend(link, &request, RECORD);
        for (Link& link : links)
            if (!LinkReceive(link, &reply, RECORD))
            {
                state.SkipWithError("a reply did not come");
                break;
            }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)links.size());
    for (Link& link : links)
        CloseLink(&link);
}

void BM_PlainLinkRequests(benchmark::State& state)
{
    RunLinkRequests(state, false);
}

void BM_KeyedRequests(benchmark::State& state)
{
    RunLinkRequests(state, true);
}

// The same load on Redis: a GET of a 24-byte value ("$24" CR LF, the value, CR LF).
void BM_RedisRequests(benchmark::State& state)
{
    static const char get[] = "*2\r\n$3\r\nGET\r\n$4\r\npose\r\n";
    RunRequests(state, RedisPort, get, sizeof get - 1, 5 + 24 + 2);
}

// Push fan-out: one writer stores a pose that N connections watch; each
// store is pushed to all of them before the next. Items are pushes delivered.
void BM_PushFanout(benchmark::State& state)
{
    const int watchers = int(state.range(0));
    std::vector<int> fds;
    if (!ConnectClients(ServerPort, watchers + 1, &fds))
    {
        state.SkipWithError("cannot connect to the server");
        return;
    }
    int writer = fds.back();
    fds.pop_back();
    MemoryMessage watch = Record(MEMORY_MSG_WATCH, 1600, 24), got;
    for (int fd : fds)
        if (!SendAll(fd, &watch, RECORD) || !ReceiveAll(fd, &got, RECORD) ||
            got.Type != MEMORY_MSG_REPLY)
        {
            state.SkipWithError("the server did not take the watch");
            break;
        }
    MemoryMessage write = Record(MEMORY_MSG_WRITE, 1600, 24, "0123456789abcdefghijklmn");
    for (auto _ : state)
    {
        write.Data[0]++;
        bool ok = SendAll(writer, &write, RECORD);
        for (int fd : fds)
            ok = ok && ReceiveAll(fd, &got, RECORD) && got.Type == MEMORY_MSG_PUSH;
        if (!ok)
        {
            state.SkipWithError("a push did not come");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)fds.size());
    for (int fd : fds)
        close(fd);
    close(writer);
}

const int FANOUT_WATCHERS = 8;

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

// The 99th percentile of count read round trips on a keyed link, in microseconds; 0 on failure.
double KeyedRoundTripP99(Link& link, int count)
{
    std::vector<double> times;
    times.reserve((size_t)count);
    MemoryMessage request = Record(MEMORY_MSG_READ, 88, 4), reply;
    for (int i = 0; i < count; i++)
    {
        auto start = std::chrono::steady_clock::now();
        if (!LinkSend(link, &request, RECORD) || !LinkReceive(link, &reply, RECORD))
            return 0;
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[(size_t)(0.99 * (times.size() - 1))];
}

// A key holder that connects again whenever the server closes it and, with
// keyUpdates, sends KeyUpdates (each asking for one back) as fast as it can.
struct KeyHolderFlood
{
    int port = 0;
    bool keyUpdates = true;
    std::atomic<bool> stop{false};
    long updates = 0;
    long connections = 0; // handshakes that passed
    long attempts = 0;
    double seconds = 0;

    void Run()
    {
        while (!stop)
        {
            TlsPeer flooder;
            attempts++;
            if (!flooder.Connect(port, {KeyFile}))
                continue;
            connections++;
            int sent;
            while (!stop && keyUpdates && (sent = flooder.SendKeyUpdates(64, true)) > 0)
                updates += sent;
        }
    }
};

// A legitimate keyed client's p99 round trip during a flood; 0 on failure.
double P99DuringFlood(Link& link, int roundTrips, KeyHolderFlood* flood)
{
    std::thread flooding([flood] { flood->Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    double p99 = KeyedRoundTripP99(link, roundTrips);
    flood->seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    flood->stop = true;
    flooding.join();
    return p99;
}

// A legitimate keyed client's p99 round trip idle, during a KeyUpdate flood,
// and during the same reconnections without KeyUpdates: the KeyUpdates' own
// cost is the last ratio, the handshakes' the one before. The server is one
// with the default settings, as users run it.
void PrintKeyUpdateFlood()
{
    const int ROUND_TRIPS = 20000;
    int port = 0;
    pid_t server = StartMemoryServer(&port, KeyFile.c_str(), false);
    Link link;
    if (server < 0 || !OpenLink(port, true, &link))
    {
        printf("KeyUpdate flood: cannot start or connect to a keyed server; skipped\n");
        if (server > 0)
        {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        return;
    }
    KeyedRoundTripP99(link, 2000); // warm
    double idle = KeyedRoundTripP99(link, ROUND_TRIPS);
    KeyHolderFlood updating, reconnecting;
    updating.port = reconnecting.port = port;
    reconnecting.keyUpdates = false;
    double during = P99DuringFlood(link, ROUND_TRIPS, &updating);
    double handshakes = P99DuringFlood(link, ROUND_TRIPS, &reconnecting);
    CloseLink(&link);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    if (idle <= 0 || during <= 0 || handshakes <= 0)
    {
        printf("KeyUpdate flood: the keyed client's link failed\n");
        return;
    }
    printf("keyed client p99 round trip: idle %.1f us, during a KeyUpdate flood %.1f us "
           "(%.0f KeyUpdates/s; the flooder closed and back %.0f times/s, %.0f tries/s): "
           "flood / idle = %.2f\n",
           idle, during, updating.updates / updating.seconds,
           updating.connections / updating.seconds, updating.attempts / updating.seconds,
           during / idle);
    printf("  the same reconnections without KeyUpdates (%.0f handshakes/s, %.0f tries/s): "
           "%.1f us, handshakes / idle = %.2f, KeyUpdate flood / handshakes alone = %.2f\n",
           reconnecting.connections / reconnecting.seconds,
           reconnecting.attempts / reconnecting.seconds, handshakes, handshakes / idle,
           during / handshakes);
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
    // Our own options first, so that -h or a mistake never starts the servers;
    // Google Benchmark's --benchmark_* flags go on to it.
    const BenchOptions options = {
        "memory_bench", "Usage: memory_bench [--benchmark_FLAG=VALUE]...\n",
        "Times Kolm's frame exchange against kolm-memory-server next to a plain TCP\n"
        "ping-pong, the server's requests per second with many clients (next to Redis\n"
        "when installed), the same over TLS, and push fan-out, on 127.0.0.1.\n"
        "\n"
        "Options:\n"
        "  --benchmark_*  Google Benchmark's own flags (--benchmark_filter=REGEX,\n"
        "                 --benchmark_format=json, ...)\n"
        "  -h, --help     show this text and exit\n"
        "  -V, --version  show the version and exit\n"};
    for (int i = 1; i < argc; i++)
    {
        BenchAnswerInfo(options, argv[i]);
        if (strncmp(argv[i], "--benchmark_", 12) == 0)
            continue;
        if (argv[i][0] == '-')
            BenchUsageError(options, "unknown option", argv[i]);
        BenchUsageError(options, "unexpected argument", argv[i]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        BenchUsageError(options, "unknown option", argc > 1 ? argv[1] : nullptr);

    char keyDir[] = "/tmp/kolm-memory-bench-XXXXXX";
    std::string problem;
    if (mkdtemp(keyDir) == nullptr ||
        !SecureLinkMakeKey((KeyFile = std::string(keyDir) + "/key").c_str(), &problem))
    {
        fprintf(stderr, "cannot make a key file: %s\n", problem.c_str());
        return 1;
    }
    pid_t echo = StartEchoServer();
    pid_t server = StartMemoryServer(&ServerPort, nullptr);
    pid_t keyed = StartMemoryServer(&KeyedPort, KeyFile.c_str());
    EchoSocket = echo > 0 ? ConnectTcp(EchoPort, 0) : -1;
    if (server < 0 || keyed < 0 || EchoSocket < 0 ||
        !ConnectToRemoteMemory("127.0.0.1", (unsigned short)ServerPort))
    {
        fprintf(stderr, "cannot start the Memory Servers or the echo peer on 127.0.0.1\n");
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
        RegisterRequests("BM_PlainLinkRequests", BM_PlainLinkRequests, clients);
        RegisterRequests("BM_KeyedRequests", BM_KeyedRequests, clients);
        if (withRedis)
            RegisterRequests("BM_RedisRequests", BM_RedisRequests, clients);
    }

    // The fan-out's peer: as many records delivered by request and reply.
    RegisterRequests("BM_PushFanout", BM_PushFanout, FANOUT_WATCHERS);
    RegisterRequests("BM_ServerRequests", BM_ServerRequests, FANOUT_WATCHERS);

    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto frame = reporter.times.find("BM_FrameExchange");
    auto plain = reporter.times.find("BM_PlainRoundTrip");
    if (frame != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
        printf("frame exchange %.2f us, plain round trip %.2f us: frame / (3 x round trip) = "
               "%.2f\n",
               frame->second, plain->second, frame->second / (3 * plain->second));

    auto framePlain = reporter.times.find("BM_FramePlainLink");
    auto frameKeyed = reporter.times.find("BM_FrameKeyedLink");
    auto frameOwned = reporter.times.find("BM_FrameOwnedLink");
    if (framePlain != reporter.times.end() && frameOwned != reporter.times.end() &&
        framePlain->second > 0)
        printf("frame exchange over a plain link: %.2f us, writing ranges it owns among eight "
               "owners %.2f us: owned / plain = %.2f\n",
               framePlain->second, frameOwned->second, frameOwned->second / framePlain->second);
    if (framePlain != reporter.times.end() && frameKeyed != reporter.times.end() &&
        framePlain->second > 0)
        printf("frame exchange over a link: plain %.2f us, keyed TLS %.2f us: keyed / plain = "
               "%.2f\n",
               framePlain->second, frameKeyed->second, frameKeyed->second / framePlain->second);

    for (int clients : CLIENT_COUNTS)
    {
        std::string n = "/" + std::to_string(clients);
        auto server = reporter.rates.find("BM_ServerRequests" + n);
        if (server == reporter.rates.end())
            continue;
        printf("%3d clients: Memory Server %9.0f requests/s", clients, server->second);
        auto plainLink = reporter.rates.find("BM_PlainLinkRequests" + n);
        auto keyedRate = reporter.rates.find("BM_KeyedRequests" + n);
        if (plainLink != reporter.rates.end() && keyedRate != reporter.rates.end() &&
            plainLink->second > 0)
            printf("; polling clients: plain %9.0f, keyed TLS %9.0f (TLS / plain %.2f)",
                   plainLink->second, keyedRate->second, keyedRate->second / plainLink->second);
        auto same = reporter.rates.find("BM_RedisRequests" + n);
        if (same != reporter.rates.end() && same->second > 0)
            printf(", Redis %9.0f with the same clients (ratio %.2f)", same->second,
                   server->second / same->second);
        double own = withRedis ? RedisBenchmarkRate(redisBenchmark, clients) : 0;
        if (own > 0)
            printf(", %9.0f with redis-benchmark (ratio %.2f)", own, server->second / own);
        printf("\n");
    }

    std::string watchers = "/" + std::to_string(FANOUT_WATCHERS);
    auto fanout = reporter.rates.find("BM_PushFanout" + watchers);
    auto asked = reporter.rates.find("BM_ServerRequests" + watchers);
    if (fanout != reporter.rates.end())
    {
        printf("push fan-out, 1 writer and %d watchers: %9.0f pushes/s delivered, %9.0f writes/s",
               FANOUT_WATCHERS, fanout->second, fanout->second / FANOUT_WATCHERS);
        if (asked != reporter.rates.end() && asked->second > 0)
            printf("; %d clients asking: %9.0f requests/s (pushes / requests %.2f)",
                   FANOUT_WATCHERS, asked->second, fanout->second / asked->second);
        printf("\n");
    }

    PrintKeyUpdateFlood();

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
    kill(keyed, SIGTERM);
    kill(echo, SIGTERM);
    waitpid(server, nullptr, 0);
    waitpid(keyed, nullptr, 0);
    unlink(KeyFile.c_str());
    rmdir(keyDir);
    waitpid(echo, nullptr, 0);
    benchmark::Shutdown();
    return 0;
}
