// A test's own end of the Memory Server protocol over loopback sockets:
// addresses, connections whose waits are bounded, whole-record sends and
// receives, and starting a real kolm-memory-server.
#ifndef KOLM_TEST_MEMORYPEER_H
#define KOLM_TEST_MEMORYPEER_H

#include "MemoryClient.h"
#include "Process.h"

#include <cstddef>
#include <netinet/in.h>
#include <string>
#include <utility>
#include <vector>

const size_t RECORD = sizeof(MemoryMessage);

sockaddr_in Loopback(int port);
// A TCP connection to 127.0.0.1:port with TCP_NODELAY and every wait bounded
// by waitSeconds (0: unbounded); receiveBuffer > 0 shrinks the kernel's buffer.
// -1 when it cannot connect.
int ConnectTcp(int port, int waitSeconds = 5, int receiveBuffer = 0);
// The same from a given loopback source address (127.0.0.2, ...), so that a
// test can be several peers.
int ConnectTcpFrom(const char* source, int port, int waitSeconds = 5);

// Sends or receives all n bytes (sends in pieces of at most piece bytes, 0 for
// no limit); false when the peer has gone or a wait ran out.
bool SendAll(int fd, const void* bytes, size_t n, size_t piece = 0);
bool ReceiveAll(int fd, void* bytes, size_t n);

MemoryMessage Record(char type, uint32_t address, int32_t length, const void* data = nullptr);
bool ReceiveRecord(int fd, MemoryMessage* m);
// The whole records of a plain stream of them (what a copy sent over a link).
std::vector<MemoryMessage> RecordsIn(const std::string& stream);
// True when the server ends the connection: end of stream or a reset, after any replies.
bool ClosedByServer(int fd);

// Starts the server program on port with the extra arguments (and the extra
// environment entries, "NAME=value") and waits until it accepts connections.
bool StartMemoryServer(TestProcess& server, const std::string& program, int port,
                       const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& env = {});

// A Memory Server program of a test's own, on a free loopback port.
class ServerUnderTest
{
  public:
    explicit ServerUnderTest(std::string program) : program_(std::move(program)) {}
    // Starts it with the extra arguments and waits until it accepts connections.
    bool Start(const std::vector<std::string>& extra = {});
    int Port() const { return port_; }
    TestProcess& Process() { return process_; }

  private:
    std::string program_;
    int port_ = 0;
    TestProcess process_;
};

// The line Kolm prints once it holds user number (1 for ONE, 2 for TWO, 3 to 8).
std::string ClaimLine(int number);

#endif
