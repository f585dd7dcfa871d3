// Benchmark (not a test): the cost of a crowd. 2, 4 and 8 copies of Kolm at
// full speed (KOLM_FPS=0) share one Memory Server, on one private Xvfb, each
// in a window of Kolm's own size, while the bench keeps every user stepping
// and turning so that each copy's partners move. For each crowd it prints the
// frames per second of a copy (mean and slowest) and the records a copy sends
// per frame (mean and most, from the kernel's count of the bytes on its
// connection) against the bound 3 + N, and then the ratio of the mean frame
// rate with 8 users to that with 2. The crowds run twice: as they come, and
// beside copies that draw alone without a server, so that eight copies share
// the X server in every row. Last, the crowds at Kolm's own 60 frames/s: the
// bytes a copy sends and receives per second (mean and most) against the
// bound of 12 kB/s up.
//
// Options: --seconds N measures each crowd N s (default 10); --rounds N runs
// the crowds N times in turn (default 3) and prints medians; --window WxH
// sizes the windows (default 350x250, Kolm's); --quick is one round of 4 s.
#include "BenchOptions.h"
#include "MemoryPeer.h"
#include "XWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct Figures
{
    int users = 0;
    double meanFps = 0, slowestFps = 0;
    double meanRecords = 0, mostRecords = 0;
    double cpuPerFrame = 0; // microseconds of processor time a frame, all threads of a copy
    double meanSent = 0, mostSent = 0;         // bytes/s a copy sends
    double meanReceived = 0, mostReceived = 0; // bytes/s a copy receives
    bool ok = false;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The processor time a process has used so far, all its threads, in microseconds.
double ProcessorMicroseconds(int pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return 0;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // The fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
    const char* at = strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (at == nullptr || sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                                &user, &system) != 2)
        return 0;
    return (double)(user + system) * 1e6 / (double)sysconf(_SC_CLK_TCK);
}

// How often each user gets a key, in every crowd: as often as eight copies
// in turn allow.
static const int KEY_PERIOD_MS = 400;

// The size of every copy's window: Kolm's own unless --window says otherwise.
static int WindowWidth = 350, WindowHeight = 250;
static const int GAP = 10;

// Sizes a window and puts it in its cell of a grid of four by two, apart
// from the others.
void Place(unsigned long window, int cell)
{
    const std::string w = std::to_string(window);
    RunCommand("xdotool windowsize --sync " + w + " " + std::to_string(WindowWidth) + " " +
               std::to_string(WindowHeight) + " windowmove --sync " + w + " " +
               std::to_string(cell % 4 * (WindowWidth + GAP)) + " " +
               std::to_string(cell / 4 * (WindowHeight + GAP)) + " 2>/dev/null");
}

struct Copy
{
    TestProcess process;
    unsigned long window = 0;
};

// users copies in one session and, beside them on the same X server, alone
// copies that draw the world without a server (the same work for the X server
// and the processors, none for the Memory Server).
Figures RunCrowd(int users, int alone, double seconds, const char* fps = "0")
{
    Figures f;
    f.users = users;
    TestProcess server;
    int port = FreeLoopbackPort();
    if (!StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}))
    {
        fprintf(stderr, "the server did not start\n");
        return f;
    }
    std::vector<std::unique_ptr<Copy>> copies;
    bool started = true;
    for (int n = 1; n <= users && started; n++)
    {
        copies.push_back(std::make_unique<Copy>());
        Copy* c = copies.back().get();
        // One rendering thread a copy, so that copies share the cores alike.
        started =
            c->process.Start({KOLM_BINARY}, {"KOLM_SERVER=127.0.0.1:" + std::to_string(port),
                                             std::string("KOLM_FPS=") + fps, "LP_NUM_THREADS=1"}) &&
            c->process.WaitFor(ClaimLine(n), 40) != std::string::npos &&
            (c->window = FindWindowOfPid(c->process.Pid(), 30)) != 0;
        if (started)
            Place(c->window, n - 1);
    }
    if (!started)
    {
        std::string out = copies.back()->process.Out();
        fprintf(stderr, "copy %zu did not start as user %zu:\n%s\n", copies.size(), copies.size(),
                out.substr(0, 600).c_str());
    }
    std::vector<std::unique_ptr<Copy>> loners;
    int nowhere = FreeLoopbackPort();
    for (int n = 0; n < alone && started; n++)
    {
        loners.push_back(std::make_unique<Copy>());
        Copy* c = loners.back().get();
        int cell = users + n;
        started =
            c->process.Start({KOLM_BINARY}, {"KOLM_SERVER=127.0.0.1:" + std::to_string(nowhere),
                                             "KOLM_FPS=0", "LP_NUM_THREADS=1"}) &&
            c->process.WaitFor("Pressione uma tecla", 40) != std::string::npos &&
            (c->window = FindWindowOfPid(c->process.Pid(), 30)) != 0;
        if (started)
            Place(c->window, cell);
    }

    // Every user keeps moving: a step forward and back, a turn each way. Each
    // key undoes the one before it, so that a user stays near its start and the
    // world in its view is the same in every crowd (a step and a turn that did
    // not cancel walked users off the floor, and the faster the smaller the
    // crowd); and each copy gets a key as often in every crowd.
    std::atomic<bool> moving{started};
    std::thread mover(
        [&]
        {
            static const char* const keys[] = {"Up", "Down", "Left", "Right"};
            const auto each = std::chrono::milliseconds(KEY_PERIOD_MS) / (int)copies.size();
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; moving; i++)
            {
                Copy* c = copies[(size_t)i % copies.size()].get();
                PressKey(c->window, keys[(i / (int)copies.size()) % 4]);
                next = std::max(next + each, std::chrono::steady_clock::now());
                std::this_thread::sleep_until(next);
            }
        });
    if (started)
    {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::vector<size_t> outAt;
        std::vector<double> sentAt, receivedAt;
        std::vector<double> cpuAt;
        for (size_t i = 0; i < copies.size(); i++)
        {
            outAt.push_back(copies[i]->process.Out().size());
            sentAt.push_back(TcpBytesCounted(copies[i]->process.Pid(), port, "bytes_sent:"));
            receivedAt.push_back(TcpBytesCounted(copies[i]->process.Pid(), port, "bytes_received:"));
            cpuAt.push_back(ProcessorMicroseconds(copies[i]->process.Pid()));
        }
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        f.slowestFps = 1e9;
        for (size_t i = 0; i < copies.size(); i++)
        {
            std::string out = copies[i]->process.Out().substr(outAt[i]);
            double frames = (double)Count(out, "User:");
            double sent = TcpBytesCounted(copies[i]->process.Pid(), port, "bytes_sent:") - sentAt[i];
            double received = TcpBytesCounted(copies[i]->process.Pid(), port, "bytes_received:") - receivedAt[i];
            double records = sent / RECORD;
            f.meanSent += sent / elapsed / (double)copies.size();
            f.mostSent = std::max(f.mostSent, sent / elapsed);
            f.meanReceived += received / elapsed / (double)copies.size();
            f.mostReceived = std::max(f.mostReceived, received / elapsed);
            double cpu = ProcessorMicroseconds(copies[i]->process.Pid()) - cpuAt[i];
            double fps = frames / elapsed;
            double perFrame = frames > 0 ? records / frames : 0;
            f.meanFps += fps / (double)copies.size();
            f.slowestFps = std::min(f.slowestFps, fps);
            f.meanRecords += perFrame / (double)copies.size();
            f.cpuPerFrame += (frames > 0 ? cpu / frames : 0) / (double)copies.size();
            f.mostRecords = std::max(f.mostRecords, perFrame);
        }
        f.ok = true;
    }
    moving = false;
    mover.join();
    for (auto& c : loners)
        copies.push_back(std::move(c));
    for (auto& c : copies)
    {
        EndWithEscapeOrKill(c->process, c->window, 15);
    }
    server.Kill(SIGTERM);
    server.Wait(5);
    return f;
}

} // namespace

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    double seconds = 10;
    int rounds = 3;
    const BenchOptions options = {
        "kolm_crowd_bench",
        "Usage: kolm_crowd_bench [--seconds N] [--rounds N] [--window WxH] [--quick]\n",
        "Runs crowds of 2, 4 and 8 copies of kolm on one Memory Server and a private\n"
        "Xvfb, and prints each copy's frame rate and the records and bytes it sends.\n"
        "\n"
        "Options:\n"
        "  --seconds N    seconds each crowd runs (default 10)\n"
        "  --rounds N     runs of each crowd, the median kept (default 3)\n"
        "  --window WxH   each copy's window, 16 to 2000 pixels a side\n"
        "  --quick        4 seconds and one round\n"
        "  -h, --help     show this text and exit\n"
        "  -V, --version  show the version and exit\n"};
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        BenchAnswerInfo(options, argv[i]);
        if (a == "--quick")
        {
            seconds = 4;
            rounds = 1;
        }
        else if (a == "--seconds")
            seconds = BenchNumber(options, argc, argv, &i, 0.1, 3600);
        else if (a == "--rounds")
        {
            double n = BenchNumber(options, argc, argv, &i, 1, 100);
            if (n != std::floor(n))
                BenchUsageError(options, "a bad value for --rounds", argv[i]);
            rounds = int(n);
        }
        else if (a == "--window")
        {
            if (i + 1 >= argc)
                BenchUsageError(options, "missing value after", argv[i]);
            const char* value = argv[++i];
            char end = 0;
            if (sscanf(value, "%dx%d%c", &WindowWidth, &WindowHeight, &end) != 2 ||
                WindowWidth < 16 || WindowHeight < 16 || WindowWidth > 2000 || WindowHeight > 2000)
                BenchUsageError(options, "a window is WIDTHxHEIGHT, each 16 to 2000", value);
        }
        else if (a[0] == '-')
            BenchUsageError(options, "unknown option", argv[i]);
        else
            BenchUsageError(options, "unexpected argument", argv[i]);
    }
    TestXServer x;
    if (!x.Start(4 * (WindowWidth + GAP), 2 * (WindowHeight + GAP)))
    {
        fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    printf("Copies of Kolm at KOLM_FPS=0 in %d x %d windows on one Xvfb, every user moving;"
           " %.0f s a crowd, %d rounds of 2, 4 and 8 users, medians over the rounds\n",
           WindowWidth, WindowHeight, seconds, rounds);
    const char* header = "%6s %8s %12s %12s %16s %16s %8s %12s\n";
    const char* line = "%6d %8d %12.1f %12.1f %16.2f %16.2f %8d %12.0f\n";
    static const int CROWDS[] = {2, 4, 8};
    // First the crowds as they come: 2, 4 and 8 copies, all in the session.
    // Then the same crowds beside copies drawing alone, 8 copies on the X server
    // every time, so that the X server's and the processors' share is the same
    // in each row and the ratio shows what the session itself costs. The crowds
    // take turns round by round, so that a machine that drifts (its clocks,
    // its other work) weighs on every crowd alike.
    double ratios[2] = {0, 0}, cpuRatios[2] = {0, 0};
    for (int table = 0; table < 2; table++)
    {
        std::vector<Figures> runs[3];
        for (int round = 0; round < rounds; round++)
            for (int c = 0; c < 3; c++)
            {
                int alone = table == 0 ? 0 : 8 - CROWDS[c];
                Figures f = RunCrowd(CROWDS[c], alone, seconds);
                if (f.ok)
                    runs[c].push_back(f);
            }
        printf(table == 0 ? "\nThe crowd alone on the X server:\n"
                          : "\nEight copies on the X server every time, the rest drawing alone:\n");
        printf(header, "users", "alone", "frames/s", "slowest", "records/frame", "most/frame",
               "bound", "us cpu/frame");
        double medians[3] = {0, 0, 0}, cpuMedians[3] = {0, 0, 0};
        for (int c = 0; c < 3; c++)
        {
            int alone = table == 0 ? 0 : 8 - CROWDS[c];
            if (runs[c].empty())
            {
                printf("%6d %8d  did not run\n", CROWDS[c], alone);
                continue;
            }
            std::vector<double> fps, slowest, records, cpu;
            double most = 0;
            for (const Figures& f : runs[c])
            {
                fps.push_back(f.meanFps);
                slowest.push_back(f.slowestFps);
                records.push_back(f.meanRecords);
                cpu.push_back(f.cpuPerFrame);
                most = std::max(most, f.mostRecords);
            }
            medians[c] = Median(fps);
            cpuMedians[c] = Median(cpu);
            printf(line, CROWDS[c], alone, medians[c], Median(slowest), Median(records), most,
                   3 + CROWDS[c], cpuMedians[c]);
        }
        if (medians[0] > 0 && medians[2] > 0)
            ratios[table] = medians[2] / medians[0];
        if (cpuMedians[0] > 0 && cpuMedians[2] > 0)
            cpuRatios[table] = cpuMedians[0] / cpuMedians[2];
        if (rounds > 1 && runs[0].size() == runs[2].size())
        {
            printf("8 : 2 by round:");
            for (size_t r = 0; r < runs[0].size(); r++)
                printf(" %.2f", runs[2][r].meanFps / runs[0][r].meanFps);
            printf("\n");
        }
    }
    // The link's cost at Kolm's own frame rate, where a bound holds: at most
    // 12 kB/s up per copy with eight users.
    printf("\nAt Kolm's own 60 frames/s, bytes per second of a copy (medians over the rounds):\n");
    printf("%6s %12s %12s %14s %14s %10s\n", "users", "sent", "most sent", "received",
           "most received", "bound up");
    for (int c = 0; c < 3; c++)
    {
        std::vector<double> sent, received;
        double mostSent = 0, mostReceived = 0;
        for (int round = 0; round < rounds; round++)
        {
            Figures f = RunCrowd(CROWDS[c], 0, seconds, "60");
            if (!f.ok)
                continue;
            sent.push_back(f.meanSent);
            received.push_back(f.meanReceived);
            mostSent = std::max(mostSent, f.mostSent);
            mostReceived = std::max(mostReceived, f.mostReceived);
        }
        if (sent.empty())
        {
            printf("%6d  did not run\n", CROWDS[c]);
            continue;
        }
        printf("%6d %12.0f %12.0f %14.0f %14.0f %10d   most sent : bound = %.2f\n", CROWDS[c],
               Median(sent), mostSent, Median(received), mostReceived, 12000, mostSent / 12000);
    }
    printf("\nframes/s of a copy with 8 users : with 2 = %.2f as they come, %.2f with the X server "
           "as busy in both (goal >= 0.9)\n",
           ratios[0], ratios[1]);
    // A frame at full speed also waits: for the rasterizer, and for the X
    // server twice (the window's size, and the image put). Its processor time
    // is what the session itself costs, whatever those waits on a shared X
    // server do.
    printf("processor time of a frame with 2 users : with 8 = %.2f as they come, %.2f with the X "
           "server as busy in both\n",
           cpuRatios[0], cpuRatios[1]);
    return 0;
}
