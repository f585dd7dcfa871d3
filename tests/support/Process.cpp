// Child processes with drained pipes, and small helpers for end-to-end tests.
#include "Process.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The order matters: the drain threads end only when the write ends of their pipes are closed, so
// the child is killed and reaped before they are joined. Destroying a joinable std::thread would
// terminate the test.
TestProcess::~TestProcess()
{
    if (pid_ > 0 && !exited_)
    {
        Kill(SIGKILL);
        Wait(10);
    }
    if (stdinFd_ >= 0)
        close(stdinFd_);
    if (outThread_.joinable())
        outThread_.join();
    if (errThread_.joinable())
        errThread_.join();
}

bool TestProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children. If a later child inherited the
    // write end of this stdin, closing it here would not give an end of file. The dup2 copies in
    // the child lack the flag and so survive execve.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return false;
    // Holds for the whole test process: writing to a child that has ended then fails with EPIPE
    // instead of killing the test. Ignored signals stay ignored across execve, so the child
    // inherits this too.
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; e++)
        envStrings.push_back(*e);
    for (const std::string& e : env)
    {
        std::string key = e.substr(0, e.find('='));
        // Comparing with the "=" included removes only the exact name: "PATH=x" replaces PATH but
        // leaves PATH_INFO. If env names a key twice, the last entry wins.
        for (auto it = envStrings.begin(); it != envStrings.end();)
            it = (it->compare(0, key.size() + 1, key + "=") == 0) ? envStrings.erase(it) : it + 1;
        envStrings.push_back(e);
    }
    // These arrays point into envStrings and argCopy, which must not change from here until
    // execve. They are built before the fork because a child forked from a threaded process should
    // not allocate memory.
    std::vector<char*> envp, args;
    for (std::string& e : envStrings)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string& a : argCopy)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0)
    {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A process group of its own keeps the terminal's Ctrl-C for the tests from reaching the
        // child directly.
        setpgid(0, 0);
        // There is no PATH search, so argv[0] must be a path. If this fails the child exits with
        // 127, while Start has already returned true in the parent.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its copies of the child's ends, or the drain threads would never
    // read an end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdinFd_ = in[1];
    // Set before the threads start, since each one counts it down when its pipe ends.
    openPipes_ = 2;
    outThread_ = std::thread(&TestProcess::Drain, this, out[0], false);
    errThread_ = std::thread(&TestProcess::Drain, this, err[0], true);
    return true;
}

// Runs once per output pipe. Reading without pause keeps the child from blocking on a full pipe,
// and the buffers only grow, so offsets returned by WaitFor stay valid.
void TestProcess::Drain(int fd, bool err)
{
    char buf[65536];
    for (;;)
    {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(mutex_);
        (err ? err_ : out_).append(buf, (size_t)n);
        changed_.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    openPipes_--;
    changed_.notify_all();
}

void TestProcess::WriteStdin(const std::string& text)
{
    if (stdinFd_ >= 0)
    {
        ssize_t ignored = write(stdinFd_, text.data(), text.size());
        (void)ignored;
    }
}

// The result can be passed as from to look for the next match: finding "ready" at the start of the
// output returns 5. The search restarts at from after every wake-up, so text that arrives in two
// reads is still found.
size_t TestProcess::WaitFor(const std::string& text, double seconds, size_t from, bool err)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
        const std::string& s = err ? err_ : out_;
        size_t at = from <= s.size() ? s.find(text, from) : std::string::npos;
        if (at != std::string::npos)
            return at + text.size();
        // Waiting releases the mutex so that Drain can append. After a time-out the buffer is
        // searched once more, as text may have come in just before the deadline.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
        {
            const std::string& again = err ? err_ : out_;
            at = from <= again.size() ? again.find(text, from) : std::string::npos;
            return at == std::string::npos ? std::string::npos : at + text.size();
        }
    }
}

std::string TestProcess::Out()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string TestProcess::Err()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

bool TestProcess::Wait(double seconds)
{
    // A child can be reaped only once, so the result is remembered and later calls return at once.
    if (exited_)
        return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
        {
            exited_ = true;
            if (WIFEXITED(status))
                exitCode_ = WEXITSTATUS(status);
            if (WIFSIGNALED(status))
                termSignal_ = WTERMSIG(status);
            // The last output may still be in the pipes; a process it left behind
            // may hold them open, so this wait is bounded.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return openPipes_ == 0; });
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(10000);
    }
}

void TestProcess::Kill(int sig)
{
    // Until Wait reaps the child its pid cannot be reused; after that, exited_ keeps a signal from
    // reaching an unrelated process.
    if (pid_ > 0 && !exited_)
        kill(pid_, sig);
}

std::string RunCommand(const std::string& command, int* status)
{
    std::string result;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
    {
        if (status)
            *status = -1;
        return result;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        result.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return result;
}

int FreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof a;
    // The UDP side uses port + 1, so look for a pair that is free on both.
    for (int tries = 0; tries < 50 && port < 0; tries++)
    {
        a.sin_port = 0;
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0)
            break;
        int candidate = ntohs(a.sin_port);
        // A bound socket cannot be bound again, so each try closes it and takes a new one. This
        // also leaves the chosen port unbound for the caller.
        close(fd);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in b = a;
        b.sin_port = htons((uint16_t)(candidate + 1));
        // Port 65535 is passed over because adding one would wrap to 0, which binds to any free
        // port and so would prove nothing.
        if (candidate < 65535 && bind(u, (sockaddr*)&b, sizeof b) == 0)
            port = candidate;
        close(u);
    }
    close(fd);
    return port;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // Empty lines are kept: "a\n\nb" gives "a" and "".
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

double TcpBytesCounted(int pid, int port, const char* field)
{
    std::string out = RunCommand("ss -tinpH state established '( dport = :" + std::to_string(port) +
                                 " )' 2>/dev/null");
    // The comma ends the number, so pid 12 does not match pid 123.
    const std::string owner = "pid=" + std::to_string(pid) + ",";
    double bytes = 0;
    // Each socket is two lines: addresses and owner, then its figures.
    for (size_t at = out.find(owner); at != std::string::npos; at = out.find(owner, at + 1))
    {
        size_t figures = out.find('\n', at);
        size_t next =
            figures == std::string::npos ? std::string::npos : out.find('\n', figures + 1);
        // The field counts only if it stands before the end of the figures line; otherwise a
        // socket without it would be credited with the next socket's value.
        size_t value = out.find(field, figures);
        if (value != std::string::npos && (next == std::string::npos || value < next))
            bytes += atof(out.c_str() + value + strlen(field));
    }
    return bytes;
}
