// A slow link on loopback: a TCP proxy on 127.0.0.1 that passes every byte
// between its clients and a server port, each way after half the round-trip
// time, in order, as a distant server would be reached. It keeps a log of what
// passed so that a test can check the records on the wire, and in which order
// requests went out and replies came back. Used by tests and benchmarks.
#ifndef KOLM_TEST_DELAYPROXY_H
#define KOLM_TEST_DELAYPROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One piece of a connection's traffic, as the proxy passed it on.
struct ProxyChunk
{
    bool fromClient; // client to server; else server to client
    std::string bytes;
};

class DelayProxy
{
  public:
    DelayProxy() = default;
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // Listens on a free loopback port and passes connections on to serverPort.
    bool Start(int serverPort, int roundTripMs);
    int Port() const { return port_; }
    // Bytes already under way keep their time; later ones take the new delay,
    // never overtaking what went before.
    void SetRoundTrip(int roundTripMs) { roundTripUs_ = (long)roundTripMs * 1000; }

    // Connections accepted so far, and the traffic of one, in the order the
    // proxy passed it on (a reply is logged when it reaches the client).
    size_t Connections();
    std::vector<ProxyChunk> Traffic(size_t connection);
    // All bytes one client sent towards the server.
    std::string SentBy(size_t connection);

  private:
    struct Link;
    void Run();

    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<long> roundTripUs_{0};
    std::atomic<bool> stop_{false};
    int serverPort_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::vector<ProxyChunk>> traffic_;
};

#endif
