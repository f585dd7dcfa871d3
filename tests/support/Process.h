// A real child process for end-to-end tests: its standard output and error are
// drained by a thread into buffers that the test can wait on, with time limits.
#ifndef KOLM_TEST_PROCESS_H
#define KOLM_TEST_PROCESS_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestProcess
{
  public:
    TestProcess() = default;
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    // Starts argv[0] with the extra environment entries ("NAME=value"). False on failure.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    int Pid() const { return pid_; }

    // Writes to the child's standard input.
    void WriteStdin(const std::string& text);

    // Waits until the output holds text after byte offset from (stdout; stderr when err).
    // Returns the offset just past the match, or std::string::npos on time-out.
    size_t WaitFor(const std::string& text, double seconds, size_t from = 0, bool err = false);
    std::string Out();
    std::string Err();

    // Waits for the end of the process, and for what it wrote before it ended to be
    // read; false on time-out. ExitCode() and TermSignal() then tell how it ended.
    bool Wait(double seconds);
    bool Exited() const { return exited_; }
    int ExitCode() const { return exitCode_; }     // -1 unless it exited normally
    int TermSignal() const { return termSignal_; } // 0 unless a signal ended it
    void Kill(int sig);

  private:
    void Drain(int fd, bool err);

    int pid_ = -1;
    int stdinFd_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    int termSignal_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    int openPipes_ = 0; // output pipes not yet read to their end
    std::thread outThread_;
    std::thread errThread_;
};

// Runs a shell command and returns its standard output (for xdotool, xprop and the like).
std::string RunCommand(const std::string& command, int* status = nullptr);
// The bytes a process has sent ("bytes_sent:") or received ("bytes_received:")
// so far on its TCP connections to a loopback port, as the kernel counts them
// (ss): counting costs the process nothing, where a proxy would take a
// processor of its own.
double TcpBytesCounted(int pid, int port, const char* field);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// The complete lines of text, without their line ends (a last line without one is left out).
std::vector<std::string> Lines(const std::string& text);

#endif
