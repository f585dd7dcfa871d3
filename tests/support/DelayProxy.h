// A slow link on loopback: a TCP proxy on 127.0.0.1 that passes every byte
// between its clients and a server port, in order, as a distant server would be
// reached. Each way has its own one-way delay, jitter and rate; the link can
// stall, drop its connections and stop accepting, on demand. It keeps a log of
// what passed so that a test can check the records on the wire, and in which
// order requests went out and replies came back. Used by tests and benchmarks.
#ifndef KOLM_TEST_DELAYPROXY_H
#define KOLM_TEST_DELAYPROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One piece of a connection's traffic, as the proxy passed it on.
struct ProxyChunk
{
    bool fromClient; // client to server; else server to client
    std::string bytes;
};

// The two ways of the link: Up carries what clients send to the server.
enum class Way
{
    Up = 0,
    Down = 1
};

// How a dropped connection ends: Reset closes both ends at once with a reset,
// as a killed link or a crashed host; Silent keeps both ends open and passes
// nothing ever again, as a machine that went quiet.
enum class DropKind
{
    Reset,
    Silent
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

    // The link's shape. Bytes already under way keep their time; later ones take
    // the new values, never overtaking what went before.
    // Half the round trip each way (the odd millisecond goes down).
    void SetRoundTrip(int roundTripMs);
    void SetDelay(int upMs, int downMs);
    // Each piece waits its way's delay plus or minus up to this much, drawn evenly;
    // a piece that would overtake an earlier one waits for it, as TCP delivers in order.
    void SetJitter(int upMs, int downMs);
    // Bits of payload per second each way, 0 for no limit. On a limited way the
    // bytes pass through a transmit queue of bufferBytes: a packet leaves only
    // when the link has sent it at this rate, and once the queue is full the
    // proxy reads no more from the sender, so the sender's own socket backs up.
    void SetRate(long upBitsPerSecond, long downBitsPerSecond, size_t bufferBytes = 3000);
    // Nothing passes, either way, for the next ms milliseconds (nothing is read
    // either); what was under way goes on after it. A second call moves the end.
    void Stall(int ms);

    // Ends one connection, or every open one, the given way; false when there is
    // no such open connection.
    bool Drop(size_t connection, DropKind kind = DropKind::Reset);
    void DropAll(DropKind kind = DropKind::Reset);
    // While not accepting, the port is closed: connecting to it is refused, as
    // with a host whose server is down. Open connections go on.
    void SetAccepting(bool accepting);

    // Connections accepted so far, and the traffic of one, in the order the
    // proxy passed it on (a reply is logged when it reaches the client), from
    // its chunk number `from` on.
    size_t Connections();
    std::vector<ProxyChunk> Traffic(size_t connection, size_t from = 0);
    // All bytes one client sent towards the server.
    std::string SentBy(size_t connection);
    // Connections still open (a silently dropped one counts until the end).
    size_t Open() const { return open_; }

    // Bytes delivered each way so far, over every connection, and the bytes
    // inside the link this moment: read from the sender, not yet taken by the
    // receiver.
    long long Delivered(Way way) const { return delivered_[(int)way]; }
    long long Waiting(Way way) const { return waiting_[(int)way]; }

  private:
    struct Link;
    struct Shape
    {
        std::atomic<long> delayUs{0};
        std::atomic<long> jitterUs{0};
        std::atomic<long> bitsPerSecond{0};
    };
    void Run();
    void Wake();
    bool Listen();

    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    Shape shape_[2];
    std::atomic<size_t> bufferBytes_{3000};
    std::atomic<long> stallUntilUs_{0};
    std::atomic<bool> accepting_{true};
    std::atomic<bool> stop_{false};
    std::atomic<size_t> open_{0};
    std::atomic<long long> delivered_[2] = {};
    std::atomic<long long> waiting_[2] = {};
    int serverPort_ = 0;
    std::thread thread_;
    std::mutex mutex_; // guards traffic_ and drops_
    std::vector<std::vector<ProxyChunk>> traffic_;
    std::vector<std::pair<long, DropKind>> drops_; // connection, or -1 for all
};

#endif
