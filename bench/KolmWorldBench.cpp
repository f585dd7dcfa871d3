// Benchmark (not a test): what a shared world costs. 2 and 8 copies of Kolm
// at its own 60 frames/s share one Memory Server, on one private Xvfb, in a
// world file of 256 shared objects, with 0, 1 and 4 of them carried by ONE,
// who keeps walking; and, as the floor of each row, the same crowd in the
// default world. For each it prints the records a copy sends and receives
// per frame (from the kernel's count of the bytes on its connection) against
// the bound (the default world's figure, 2 more for a still world, and one
// more per moving object), and the bytes per second. Then, over a link of a
// round trip of 0 and of 100 ms, the age of a carried object's pose and of
// the carrier's avatar pose at a watcher of the test's own: from the key
// press that moves both to the push that brings each, and their ratio (goal
// at most 1.1).
//
// Options: --seconds N measures each run N s (default 8); --quick is 3 s and
// 5 steps for the ages (default 15).
#include "BenchOptions.h"
#include "DelayProxy.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "XWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace KolmLayout;

const int OBJECTS = 256;
// The objects ONE carries stand in a row along its pointer's line; the rest
// lie on the floor out of everyone's reach.
const int IN_LINE = 4;

struct Figures
{
    double sentPerFrame = 0, receivedPerFrame = 0; // records, mean of the copies
    double mostSentPerFrame = 0;
    double sentPerSecond = 0, receivedPerSecond = 0; // bytes, mean of the copies
    bool ok = false;
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string WriteWorld(const std::string& folder)
{
    std::ofstream(folder + "/cube.obj")
        << "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
           "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
           "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
           "f 4 7 3\nf 4 8 7\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n";
    std::string scene;
    for (int i = 0; i < OBJECTS; i++)
    {
        // ONE's pointer's line: x 0.2, height 1.5, from z 4.5 towards -z.
        double x = 0.2, y = 1.5, z = 3 - 2.0 * i;
        if (i >= IN_LINE)
        {
            int k = i - IN_LINE;
            x = -40 + (k % 16) * 5.0;
            y = -0.5;
            z = -60 - (k / 16) * 5.0;
        }
        char entry[300];
        snprintf(entry, sizeof entry,
                 "NAME O%d\nFILE %s/cube.obj\nPOS %g %g %g\nROT 0 0 1 0\nESC 0.5 0.5 0.5\n", i,
                 folder.c_str(), x, y, z);
        scene += entry;
    }
    std::string path = folder + "/world.txt";
    std::ofstream(path) << scene;
    return path;
}

struct Copy
{
    TestProcess process;
    unsigned long window = 0;
};

struct Session
{
    TestProcess server;
    int port = 0;
    std::unique_ptr<DelayProxy> proxy;
    int linkPort = 0; // where the copies connect
    std::vector<std::unique_ptr<Copy>> copies;
    bool ok = false;

    ~Session()
    {
        for (auto& c : copies)
        {
            EndWithEscapeOrKill(c->process, c->window, 15);
        }
        proxy.reset();
        server.Kill(SIGTERM);
        server.Wait(5);
    }

    // users copies of world (empty: the default), ONE carrying `carried` objects.
    bool Start(int users, const std::string& world, int carried, int roundTripMs)
    {
        port = FreeLoopbackPort();
        if (!StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}))
            return false;
        linkPort = port;
        if (roundTripMs > 0)
        {
            proxy = std::make_unique<DelayProxy>();
            if (!proxy->Start(port, roundTripMs))
                return false;
            linkPort = proxy->Port();
        }
        for (int n = 1; n <= users; n++)
        {
            copies.push_back(std::make_unique<Copy>());
            Copy* c = copies.back().get();
            std::vector<std::string> args = {KOLM_BINARY};
            if (!world.empty())
                args.insert(args.end(), {"--world", world});
            if (!c->process.Start(args, {"KOLM_SERVER=127.0.0.1:" + std::to_string(linkPort),
                                         "LP_NUM_THREADS=1"}) ||
                c->process.WaitFor(ClaimLine(n), 40) == std::string::npos ||
                (c->window = FindWindowOfPid(c->process.Pid(), 30)) == 0)
            {
                fprintf(stderr, "copy %d did not start:\n%s\n", n,
                        c->process.Out().substr(0, 600).c_str());
                return false;
            }
            RunCommand("xdotool windowmove --sync " + std::to_string(c->window) + " " +
                       std::to_string((n - 1) % 4 * 360) + " " + std::to_string((n - 1) / 4 * 260) +
                       " 2>/dev/null");
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < carried; i++)
        {
            PressKey(copies[0]->window, "p");
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + roundTripMs));
        }
        ok = true;
        return true;
    }
};

// ONE steps forward and back every 0.4 s while the copies are measured.
Figures Measure(int users, const std::string& world, int carried, double seconds)
{
    Figures f;
    Session s;
    if (!s.Start(users, world, carried, 0))
        return f;
    std::atomic<bool> moving{true};
    std::thread mover(
        [&]
        {
            for (int i = 0; moving; i++)
            {
                PressKey(s.copies[0]->window, i % 2 == 0 ? "Up" : "Down");
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<size_t> outAt;
    std::vector<double> sentAt, receivedAt;
    for (auto& c : s.copies)
    {
        outAt.push_back(c->process.Out().size());
        sentAt.push_back(TcpBytesCounted(c->process.Pid(), s.linkPort, "bytes_sent:"));
        receivedAt.push_back(TcpBytesCounted(c->process.Pid(), s.linkPort, "bytes_received:"));
    }
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double n = (double)s.copies.size();
    for (size_t i = 0; i < s.copies.size(); i++)
    {
        int pid = s.copies[i]->process.Pid();
        double frames = (double)Count(s.copies[i]->process.Out().substr(outAt[i]), "User:");
        double sent = TcpBytesCounted(pid, s.linkPort, "bytes_sent:") - sentAt[i];
        double received = TcpBytesCounted(pid, s.linkPort, "bytes_received:") - receivedAt[i];
        if (frames <= 0)
            continue;
        f.sentPerFrame += sent / RECORD / frames / n;
        f.receivedPerFrame += received / RECORD / frames / n;
        f.mostSentPerFrame = std::max(f.mostSentPerFrame, sent / RECORD / frames);
        f.sentPerSecond += sent / elapsed / n;
        f.receivedPerSecond += received / elapsed / n;
    }
    moving = false;
    mover.join();
    f.ok = true;
    return f;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// The ages, in ms, of the carried object's pose and of ONE's avatar pose at a
// watcher on the same link: from each key press to the push that shows it.
bool Ages(const std::string& world, int roundTripMs, int steps, double* object, double* avatar)
{
    Session s;
    if (!s.Start(2, world, 1, roundTripMs))
        return false;
    int fd = ConnectTcp(s.linkPort);
    if (fd < 0)
        return false;
    const unsigned pose = PoseOf(OBJECTS, 0);
    MemoryMessage w1 = Record(MEMORY_MSG_WATCH, IDENTITIES[0].position, 24);
    MemoryMessage w2 = Record(MEMORY_MSG_WATCH, pose, OBJECT_POSE_LENGTH);
    SendAll(fd, &w1, RECORD);
    SendAll(fd, &w2, RECORD);
    std::vector<double> objectAges, avatarAges;
    std::string last[2];
    for (int step = 0; step < steps; step++)
    {
        // What came before the key is taken first: the ages count from the press.
        for (pollfd p = {fd, POLLIN, 0}; poll(&p, 1, 0) > 0;)
        {
            MemoryMessage m;
            if (!ReceiveRecord(fd, &m))
                break;
            int which = m.Address == pose ? 0 : (m.Address == IDENTITIES[0].position ? 1 : -1);
            if (which >= 0)
                last[which].assign(m.Data, (size_t)m.Length);
        }
        auto pressed = std::chrono::steady_clock::now();
        PressKey(s.copies[0]->window, step % 2 == 0 ? "Up" : "Down");
        double ages[2] = {-1, -1};
        while (ages[0] < 0 || ages[1] < 0)
        {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            MemoryMessage m;
            if (!ReceiveRecord(fd, &m))
                break;
            if (m.Type != MEMORY_MSG_PUSH && m.Type != MEMORY_MSG_REPLY)
                continue;
            int which = m.Address == pose ? 0 : (m.Address == IDENTITIES[0].position ? 1 : -1);
            if (which < 0)
                continue;
            std::string bytes(m.Data, (size_t)m.Length);
            if (m.Type == MEMORY_MSG_PUSH && bytes != last[which] && ages[which] < 0 && step > 0)
                ages[which] = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - pressed)
                                  .count();
            last[which] = bytes;
            if (step == 0)
                ages[0] = ages[1] = 0; // the first step only settles the watches
        }
        if (step > 0 && ages[0] >= 0 && ages[1] >= 0)
        {
            objectAges.push_back(ages[0]);
            avatarAges.push_back(ages[1]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    close(fd);
    *object = Median(objectAges);
    *avatar = Median(avatarAges);
    return !objectAges.empty();
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    double seconds = 8;
    int steps = 15;
    const BenchOptions options = {
        "kolm_world_bench", "Usage: kolm_world_bench [--seconds N] [--quick]\n",
        "Runs 2 and 8 copies of kolm in a world of 256 shared objects, 0, 1 and 4 of\n"
        "them carried, and prints the records and bytes a copy sends and receives,\n"
        "and the age of a carried object's pose against the carrier's avatar's.\n"
        "\n"
        "Options:\n"
        "  --seconds N    seconds each run is measured (default 8)\n"
        "  --quick        3 seconds a run, 5 steps for the ages\n"
        "  -h, --help     show this text and exit\n"
        "  -V, --version  show the version and exit\n"};
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        BenchAnswerInfo(options, argv[i]);
        if (a == "--quick")
        {
            seconds = 3;
            steps = 5;
        }
        else if (a == "--seconds")
            seconds = BenchNumber(options, argc, argv, &i, 0.5, 3600);
        else if (a[0] == '-')
            BenchUsageError(options, "unknown option", argv[i]);
        else
            BenchUsageError(options, "unexpected argument", argv[i]);
    }
    TestXServer x;
    if (!x.Start(4 * 360, 2 * 260))
    {
        fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    char dir[] = "/tmp/kolm_world_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        fprintf(stderr, "cannot make a folder for the world\n");
        return 1;
    }
    std::string world = WriteWorld(dir);
    printf("Copies of Kolm at 60 frames/s on one Xvfb, ONE walking; a world of %d shared "
           "objects; %.0f s a run\n",
           OBJECTS, seconds);
    printf("%6s %8s %12s %12s %12s %8s %12s %12s\n", "users", "carried", "sent/frame", "most sent",
           "recv/frame", "bound", "sent B/s", "recv B/s");
    int fails = 0;
    for (int users : {2, 8})
    {
        Figures floor = Measure(users, "", 0, seconds);
        if (!floor.ok)
        {
            printf("%6d  the default world did not run\n", users);
            fails++;
            continue;
        }
        printf("%6d %8s %12.2f %12.2f %12.2f %8s %12.0f %12.0f\n", users, "default",
               floor.sentPerFrame, floor.mostSentPerFrame, floor.receivedPerFrame, "-",
               floor.sentPerSecond, floor.receivedPerSecond);
        for (int carried : {0, 1, 4})
        {
            Figures f = Measure(users, world, carried, seconds);
            if (!f.ok)
            {
                printf("%6d %8d  did not run\n", users, carried);
                fails++;
                continue;
            }
            // The carrier writes one record a frame per moving object; each
            // other copy receives one.
            double bound = floor.mostSentPerFrame + 2 + carried;
            double boundIn = floor.receivedPerFrame + 2 + carried;
            printf("%6d %8d %12.2f %12.2f %12.2f %8.2f %12.0f %12.0f   most sent : bound = %.2f, "
                   "received : bound = %.2f\n",
                   users, carried, f.sentPerFrame, f.mostSentPerFrame, f.receivedPerFrame, bound,
                   f.sentPerSecond, f.receivedPerSecond, f.mostSentPerFrame / bound,
                   f.receivedPerFrame / boundIn);
        }
    }
    printf("\nAge of a pose at a watcher, from the key press to its push (medians of %d steps):\n",
           steps - 1);
    printf("%8s %14s %14s %8s\n", "RTT ms", "object ms", "avatar ms", "ratio");
    for (int rtt : {0, 100})
    {
        double object = 0, avatar = 0;
        if (!Ages(world, rtt, steps, &object, &avatar))
        {
            printf("%8d  did not run\n", rtt);
            fails++;
            continue;
        }
        printf("%8d %14.1f %14.1f %8.2f   (goal <= 1.1)\n", rtt, object, avatar,
               avatar > 0 ? object / avatar : 0);
    }
    RunCommand(std::string("rm -rf '") + dir + "'");
    return fails == 0 ? 0 : 1;
}
