// The slow link: one thread polls the listener and both ends of every
// connection. Each way is a small model of a real link: what the sender wrote
// waits in a transmit queue, leaves it at the way's rate in packets, travels for
// the way's delay (plus jitter, in order), and is then passed on to the receiver.
#include "DelayProxy.h"
#include "MemoryPeer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace
{

// The most a limited way sends as one packet, as on an Ethernet path.
const size_t PACKET_BYTES = 1448;
// The proxy's kernel receive buffers are small: a limited way that stops
// reading must back its sender up in the sender's own socket, not in ours.
const int RECEIVE_BUFFER = 2048;

long MicrosecondsNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000L;
}

struct Piece
{
    long atUs; // when it was read (queued) or may be passed on (in flight)
    std::string bytes;
};

// One way of a connection: bytes read from `from`, passed on to `to`.
struct Direction
{
    int from = -1;
    int to = -1;
    std::deque<Piece> queued; // read, not yet transmitted
    size_t queuedBytes = 0;
    long sendingUntilUs = 0;  // when the transmitter is free again
    std::deque<Piece> flight; // transmitted, on its way
    long lastReleaseUs = 0;
    std::string out;    // arrived, not yet taken by `to`
    bool ended = false; // `from` has closed its side
    bool shut = false;  // and that was passed on

    size_t Inside() const
    {
        size_t n = queuedBytes + out.size();
        for (const Piece& p : flight)
            n += p.bytes.size();
        return n;
    }
};

void CloseWithReset(int fd)
{
    linger l = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

} // namespace

struct DelayProxy::Link
{
    size_t index = 0;
    Direction way[2]; // Up: client to server; Down: server to client
    bool dead = false;
    bool silent = false;
    int Client() const { return way[0].from; }
    int Server() const { return way[0].to; }
};

DelayProxy::~DelayProxy()
{
    stop_ = true;
    Wake();
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void DelayProxy::Wake()
{
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0)
    {
        // Full: the thread wakes anyway.
    }
}

bool DelayProxy::Start(int serverPort, int roundTripMs)
{
    serverPort_ = serverPort;
    SetRoundTrip(roundTripMs);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || !Listen())
        return false;
    thread_ = std::thread(&DelayProxy::Run, this);
    return true;
}

// Opens the listener on port_ (any free port the first time).
bool DelayProxy::Listen()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        return false;
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Segments of a real path rather than loopback's 64 KiB, so that a small
    // receive buffer still reopens its window smoothly.
    int segment = (int)PACKET_BYTES;
    setsockopt(listener_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &RECEIVE_BUFFER, sizeof RECEIVE_BUFFER);
    sockaddr_in a = Loopback(port_);
    socklen_t length = sizeof a;
    if (bind(listener_, (sockaddr*)&a, sizeof a) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, (sockaddr*)&a, &length) != 0)
    {
        close(listener_);
        listener_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    return true;
}

void DelayProxy::SetRoundTrip(int roundTripMs)
{
    long us = (long)roundTripMs * 1000;
    shape_[0].delayUs = us / 2;
    shape_[1].delayUs = us - us / 2;
    Wake();
}

void DelayProxy::SetDelay(int upMs, int downMs)
{
    shape_[0].delayUs = (long)upMs * 1000;
    shape_[1].delayUs = (long)downMs * 1000;
    Wake();
}

void DelayProxy::SetJitter(int upMs, int downMs)
{
    shape_[0].jitterUs = (long)upMs * 1000;
    shape_[1].jitterUs = (long)downMs * 1000;
    Wake();
}

void DelayProxy::SetRate(long upBitsPerSecond, long downBitsPerSecond, size_t bufferBytes)
{
    shape_[0].bitsPerSecond = std::max(0L, upBitsPerSecond);
    shape_[1].bitsPerSecond = std::max(0L, downBitsPerSecond);
    bufferBytes_ = std::max<size_t>(1, bufferBytes);
    Wake();
}

void DelayProxy::Stall(int ms)
{
    stallUntilUs_ = MicrosecondsNow() + (long)ms * 1000;
    Wake();
}

bool DelayProxy::Drop(size_t connection, DropKind kind)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection >= traffic_.size())
            return false;
        drops_.emplace_back((long)connection, kind);
    }
    Wake();
    return true;
}

void DelayProxy::DropAll(DropKind kind)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        drops_.emplace_back(-1L, kind);
    }
    Wake();
}

void DelayProxy::SetAccepting(bool accepting)
{
    accepting_ = accepting;
    Wake();
}

size_t DelayProxy::Connections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return traffic_.size();
}

std::vector<ProxyChunk> DelayProxy::Traffic(size_t connection, size_t from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection >= traffic_.size() || from >= traffic_[connection].size())
        return std::vector<ProxyChunk>();
    return std::vector<ProxyChunk>(traffic_[connection].begin() + (long)from,
                                   traffic_[connection].end());
}

std::string DelayProxy::SentBy(size_t connection)
{
    std::string bytes;
    for (const ProxyChunk& c : Traffic(connection))
        if (c.fromClient)
            bytes += c.bytes;
    return bytes;
}

void DelayProxy::Run()
{
    std::vector<std::unique_ptr<Link>> links;
    std::mt19937 random(12345);
    while (!stop_)
    {
        // Drops asked for since the last turn.
        std::vector<std::pair<long, DropKind>> drops;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            drops.swap(drops_);
        }
        for (const auto& drop : drops)
            for (auto& link : links)
                if (drop.first < 0 || (size_t)drop.first == link->index)
                {
                    if (drop.second == DropKind::Silent)
                        link->silent = true;
                    else
                    {
                        CloseWithReset(link->Client());
                        CloseWithReset(link->Server());
                        link->way[0].from = link->way[0].to = -1;
                        link->dead = true;
                    }
                }
        if (!accepting_ && listener_ >= 0)
        {
            close(listener_);
            listener_ = -1;
        }
        else if (accepting_ && listener_ < 0)
            Listen(); // on the same port; if it is taken meanwhile, the next turn tries again

        long now = MicrosecondsNow();
        long stallUntil = stallUntilUs_;
        bool stalled = now < stallUntil;
        long nextEvent = stalled ? stallUntil : -1;
        auto soonest = [&](long t)
        {
            if (nextEvent < 0 || t < nextEvent)
                nextEvent = t;
        };
        long waiting[2] = {0, 0};
        for (auto& link : links)
            for (int w = 0; w < 2 && !link->dead; w++)
            {
                Direction* d = &link->way[w];
                waiting[w] += (long)d->Inside();
                if (stalled || link->silent)
                {
                    // The transmitter resumes when the stall ends, not in the past.
                    d->sendingUntilUs = std::max(d->sendingUntilUs, stallUntil);
                    continue;
                }
                long delay = shape_[w].delayUs, jitter = shape_[w].jitterUs;
                long rate = shape_[w].bitsPerSecond;
                auto fly = [&](long sentUs, std::string bytes)
                {
                    long release = sentUs + delay;
                    if (jitter > 0)
                        release += std::uniform_int_distribution<long>(-jitter, jitter)(random);
                    release = std::max({release, sentUs, d->lastReleaseUs});
                    d->lastReleaseUs = release;
                    d->flight.push_back(Piece{release, std::move(bytes)});
                };
                // Transmit what the link has sent by now.
                while (!d->queued.empty())
                {
                    Piece& p = d->queued.front();
                    if (rate <= 0)
                    {
                        d->queuedBytes -= p.bytes.size();
                        fly(p.atUs, std::move(p.bytes));
                        d->queued.pop_front();
                        continue;
                    }
                    size_t n = std::min(p.bytes.size(), PACKET_BYTES);
                    long start = std::max(p.atUs, d->sendingUntilUs);
                    long done = start + (long)((double)n * 8e6 / (double)rate);
                    if (done > now)
                    {
                        soonest(done);
                        break;
                    }
                    d->sendingUntilUs = done;
                    fly(done, p.bytes.substr(0, n));
                    p.bytes.erase(0, n);
                    d->queuedBytes -= n;
                    if (p.bytes.empty())
                        d->queued.pop_front();
                }
                // Pass on what has arrived.
                while (!d->flight.empty() && d->flight.front().atUs <= now)
                {
                    if (w == (int)Way::Down)
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        traffic_[link->index].push_back(ProxyChunk{false, d->flight.front().bytes});
                    }
                    d->out += d->flight.front().bytes;
                    d->flight.pop_front();
                }
                if (!d->flight.empty())
                    soonest(d->flight.front().atUs);
                while (!d->out.empty())
                {
                    ssize_t n =
                        send(d->to, d->out.data(), d->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (n < 0)
                    {
                        link->dead = true;
                        break;
                    }
                    d->out.erase(0, (size_t)n);
                    delivered_[w] += n;
                }
                if (d->ended && d->queued.empty() && d->flight.empty() && d->out.empty() &&
                    !d->shut)
                {
                    shutdown(d->to, SHUT_WR);
                    d->shut = true;
                }
            }
        for (int w = 0; w < 2; w++)
            waiting_[w] = waiting[w];
        for (auto it = links.begin(); it != links.end();)
        {
            Link& link = **it;
            if (link.dead || (link.way[0].shut && link.way[1].shut))
            {
                for (int fd : {link.Client(), link.Server()})
                    if (fd >= 0)
                        close(fd);
                it = links.erase(it);
            }
            else
                ++it;
        }
        open_ = links.size();

        // Poll: the wake pipe, the listener, then both ends of each link.
        std::vector<pollfd> fds;
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        fds.push_back(pollfd{listener_, (short)(listener_ >= 0 ? POLLIN : 0), 0});
        size_t buffer = bufferBytes_;
        for (auto& link : links)
            for (int w = 0; w < 2; w++)
            {
                Direction* d = &link->way[w];
                Direction* other = &link->way[1 - w];
                short events = 0;
                bool full = shape_[w].bitsPerSecond > 0 && d->queuedBytes >= buffer;
                if (!d->ended && !full && !stalled && !link->silent)
                    events |= POLLIN;
                if (!other->out.empty() && !stalled && !link->silent)
                    events |= POLLOUT;
                // Unwatched ends stay out, so that a hang-up there cannot spin the loop.
                fds.push_back(pollfd{events != 0 ? d->from : -1, events, 0});
            }
        long waitUs = 50000;
        if (nextEvent >= 0 && nextEvent - now < waitUs)
            waitUs = std::max(0L, nextEvent - now);
        timespec t = {waitUs / 1000000, (waitUs % 1000000) * 1000};
        if (ppoll(fds.data(), fds.size(), &t, nullptr) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
        {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0)
            {
            }
        }

        if (fds[1].revents & POLLIN)
        {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            int server = client >= 0 ? ConnectTcp(serverPort_, 0, RECEIVE_BUFFER) : -1;
            if (server < 0)
            {
                if (client >= 0)
                    close(client);
            }
            else
            {
                fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
                int one = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto link = std::make_unique<Link>();
                link->way[0].from = link->way[1].to = client;
                link->way[0].to = link->way[1].from = server;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    link->index = traffic_.size();
                    traffic_.emplace_back();
                }
                links.push_back(std::move(link));
                continue; // its descriptors are not among those polled
            }
        }
        now = MicrosecondsNow();
        size_t at = 2;
        for (auto& link : links)
            for (int w = 0; w < 2; w++)
            {
                Direction* d = &link->way[w];
                short revents = fds[at++].revents;
                if (!(fds[at - 1].events & POLLIN) || !(revents & (POLLIN | POLLHUP | POLLERR)) ||
                    link->dead)
                    continue;
                char bytes[65536];
                size_t room = sizeof bytes;
                if (shape_[w].bitsPerSecond > 0)
                    room = std::min(room, buffer - d->queuedBytes); // not full, or not polled
                ssize_t n = recv(d->from, bytes, room, MSG_DONTWAIT);
                if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (n < 0)
                {
                    link->dead = true;
                    continue;
                }
                if (n == 0)
                {
                    d->ended = true;
                    continue;
                }
                d->queued.push_back(Piece{now, std::string(bytes, (size_t)n)});
                d->queuedBytes += (size_t)n;
                if (w == (int)Way::Up)
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    traffic_[link->index].push_back(
                        ProxyChunk{true, std::string(bytes, (size_t)n)});
                }
            }
    }
    for (auto& link : links)
        for (int fd : {link->Client(), link->Server()})
            if (fd >= 0)
                close(fd);
}
