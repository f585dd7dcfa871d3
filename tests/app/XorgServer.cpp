// Xorg with the dummy driver for tests that switch display modes; its configuration and
// log live in a temporary directory that goes with the server.
#include "XorgServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a private Xorg as a child process: Start writes this configuration to a new directory,
// forks, and learns the display number through a pipe. The process id and directory are stored as
// soon as they exist, so the destructor can clean up after a start that failed halfway.
static const char* const Config = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Monitor"
  Identifier "Monitor0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1400x1050" 122.00 1400 1488 1640 1880 1050 1052 1064 1082 +hsync +vsync
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
  Modeline "640x480" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync
EndSection
Section "Device"
  Identifier "Card0"
  Driver "dummy"
  VideoRam 32768
EndSection
Section "Screen"
  Identifier "Screen0"
  Device "Card0"
  Monitor "Monitor0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768" "640x480" "800x600" "1400x1050"
    Virtual 1400 1050
  EndSubSection
EndSection
Section "ServerLayout"
  Identifier "Layout0"
  Screen "Screen0"
EndSection
)";

// The last lines of the server's log, to say why it did not start.
static std::string LogTail(const std::string& path)
{
    std::string text;
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return "(no log)";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    size_t at = text.size();
    // Steps back one newline per round, six at most. When the log ends in a newline, the first
    // round only finds that one, which leaves five lines. The test for 0 keeps at - 1 from
    // wrapping around.
    for (int lines = 0; lines < 6 && at > 0; lines++)
    {
        size_t newline = text.rfind('\n', at - 1);
        at = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(at);
}

// The server is stopped before its files go, as it may still write its log. The check of pid_
// matters: kill with −1 would signal every process it may reach.
TestXorgServer::~TestXorgServer()
{
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        int i = 0;
        while (waitpid(pid_, nullptr, WNOHANG) == 0 && i++ < 500)
            usleep(10000);
        // Only a timeout, after 500 waits of 10 ms, raises i to 501; a server that ended in time
        // leaves it at 500 or less.
        if (i > 500)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (!dir_.empty())
    {
        unlink((dir_ + "/xorg.conf").c_str());
        unlink((dir_ + "/xorg.log").c_str());
        unlink((dir_ + "/xorg.log.old").c_str());
        rmdir(dir_.c_str());
    }
}

bool TestXorgServer::Start(std::string* why)
{
    char dir[] = "/tmp/kolm-xorg-XXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        *why = "cannot make a temporary directory";
        return false;
    }
    dir_ = dir;
    std::string config = dir_ + "/xorg.conf", log = dir_ + "/xorg.log";
    FILE* f = fopen(config.c_str(), "w");
    if (f == nullptr || fputs(Config, f) < 0 || fclose(f) != 0)
    {
        *why = "cannot write " + config;
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0)
    {
        *why = "pipe failed";
        return false;
    }
    // Xorg must inherit only the write end, whose number it gets as an argument.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ < 0)
    {
        *why = "fork failed";
        return false;
    }
    if (pid_ == 0)
    {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // No console of its own: it must neither take a virtual terminal nor switch one.
        execlp("Xorg", "Xorg", "-displayfd", fd.c_str(), "-config", config.c_str(), "-noreset",
               "-nolisten", "tcp", "-logfile", log.c_str(), "-sharevts", "-novtswitch", "-keeptty",
               (char*)nullptr);
        // Reached only if exec fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    // With its own copy of the write end open, the parent would never see end of file when Xorg
    // dies, and would wait out the full minute.
    close(fds[1]);
    // Xorg writes its display number once it accepts clients; it may take a while.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    // Digits without the closing newline may be a cut-off number, so they count as failure too.
    if (number.empty() || c != '\n')
    {
        int status = 0;
        // A child reaped here must not be signalled later, as its id may be reused; one still
        // running is left to the destructor.
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            pid_ = -1;
        *why = "Xorg with the dummy driver did not start: " + LogTail(log);
        return false;
    }
    display_ = ":" + number;
    return true;
}
