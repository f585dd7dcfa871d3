// A stand-in for a server in tests: a listener on 127.0.0.1 (TCP on a free
// or given port, and UDP on the next one when asked, or UDP alone) whose
// thread accepts connections and hands their bytes and every datagram to the
// test's handlers, until stopped. Every wait of the thread is bounded by a
// round, so that stopping never hangs.
#ifndef KOLM_TEST_STANDINSERVER_H
#define KOLM_TEST_STANDINSERVER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class StandInServer
{
  public:
    // One accepted connection, seen only by the server's thread.
    struct Connection
    {
        int fd = -1;
        std::string in;     // bytes received that the handler has not taken
        bool close = false; // set by a handler: close it after this round
        bool reset = false; // with close: end it with a reset, not an end of stream
    };

    struct Handlers
    {
        std::function<void(Connection&)> accepted;
        // After new bytes were appended to in.
        std::function<void(Connection&)> received;
        // Once a round, for every connection, whatever came.
        std::function<void(Connection&)> tick;
        // After the connection was closed, by the peer or by a handler (fd is -1 by then).
        std::function<void(Connection&)> ended;
        std::function<void(const char* bytes, size_t n, const sockaddr_in& from)> datagram;
    };

    struct Options
    {
        int port = 0; // 0: a free one (of UDP when alone)
        bool tcp = true;
        bool udp = false;
        int backlog = 8;
        size_t maxConnections = 0; // at most this many at once (0: any); others wait in the queue
        bool reads = true;         // false: what connections send is left unread
        int roundMs = 20;
    };

    StandInServer() = default;
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    ~StandInServer() { Stop(); }

    // Binds and starts the thread; false (with a message) when it cannot bind.
    bool Start(Handlers handlers, Options options);
    bool Start(Handlers handlers) { return Start(std::move(handlers), Options()); }
    // Ends the thread and closes every socket; safe to call twice.
    void Stop();
    int Port() const { return port_; }
    int UdpPort() const { return udpPort_; }
    // For replies: the UDP socket datagrams came to (-1 without UDP).
    int UdpSocket() const { return udp_; }

  private:
    bool Listen();
    void Run();
    void Receive(Connection& c);
    void ReceiveDatagram();

    Handlers handlers_;
    Options options_;
    int port_ = 0;
    int listener_ = -1;
    int udp_ = -1;
    int udpPort_ = 0;
    std::vector<Connection> connections_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif
