// The slow link: one thread polls the listener and both ends of every
// connection, queues what each end sends with the time it may go on, and
// passes it on when that time has come.
#include "DelayProxy.h"
#include "MemoryPeer.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace
{

long MicrosecondsNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000L;
}

struct Delayed
{
    long releaseUs;
    std::string bytes;
};

// One way of a connection: bytes read from `from`, passed on to `to`.
struct Direction
{
    int from = -1;
    int to = -1;
    std::deque<Delayed> queue;
    std::string out; // released, not yet taken by `to`
    long lastReleaseUs = 0;
    bool ended = false; // `from` has closed its side
    bool shut = false;  // and that was passed on
};

} // namespace

struct DelayProxy::Link
{
    size_t index = 0;
    Direction up;   // client to server
    Direction down; // server to client
    bool dead = false;
};

DelayProxy::~DelayProxy()
{
    stop_ = true;
    if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0)
    {
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

bool DelayProxy::Start(int serverPort, int roundTripMs)
{
    serverPort_ = serverPort;
    SetRoundTrip(roundTripMs);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, (sockaddr*)&a, sizeof a) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, (sockaddr*)&a, &length) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread(&DelayProxy::Run, this);
    return true;
}

size_t DelayProxy::Connections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return traffic_.size();
}

std::vector<ProxyChunk> DelayProxy::Traffic(size_t connection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < traffic_.size() ? traffic_[connection] : std::vector<ProxyChunk>();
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
    while (!stop_)
    {
        long now = MicrosecondsNow();
        long nextRelease = -1;
        // Pass on what is due.
        for (auto& link : links)
            for (Direction* d : {&link->up, &link->down})
            {
                while (!d->queue.empty() && d->queue.front().releaseUs <= now)
                {
                    if (d == &link->down)
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        traffic_[link->index].push_back(ProxyChunk{false, d->queue.front().bytes});
                    }
                    d->out += d->queue.front().bytes;
                    d->queue.pop_front();
                }
                if (!d->queue.empty() &&
                    (nextRelease < 0 || d->queue.front().releaseUs < nextRelease))
                    nextRelease = d->queue.front().releaseUs;
                while (!d->out.empty() && !link->dead)
                {
                    ssize_t n =
                        send(d->to, d->out.data(), d->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                        break;
                    if (n < 0)
                        link->dead = true;
                    else
                        d->out.erase(0, (size_t)n);
                }
                if (d->ended && d->queue.empty() && d->out.empty() && !d->shut)
                {
                    shutdown(d->to, SHUT_WR);
                    d->shut = true;
                }
            }
        for (auto it = links.begin(); it != links.end();)
        {
            Link& link = **it;
            if (link.dead || (link.up.shut && link.down.shut))
            {
                close(link.up.from);
                close(link.up.to);
                it = links.erase(it);
            }
            else
                ++it;
        }

        std::vector<pollfd> fds;
        fds.push_back(pollfd{wake_[0], POLLIN, 0});
        fds.push_back(pollfd{listener_, POLLIN, 0});
        for (auto& link : links)
            for (Direction* d : {&link->up, &link->down})
            {
                short events = d->ended ? 0 : POLLIN;
                Direction* other = d == &link->up ? &link->down : &link->up;
                if (!other->out.empty())
                    events |= POLLOUT;
                fds.push_back(pollfd{d->from, events, 0});
            }
        long waitUs = 50000;
        if (nextRelease >= 0 && nextRelease - now < waitUs)
            waitUs = nextRelease - now > 0 ? nextRelease - now : 0;
        timespec t = {waitUs / 1000000, (waitUs % 1000000) * 1000};
        if (ppoll(fds.data(), fds.size(), &t, nullptr) <= 0)
            continue;

        if (fds[1].revents & POLLIN)
        {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            int server = client >= 0 ? ConnectTcp(serverPort_, 0) : -1;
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
                link->up.from = link->down.to = client;
                link->up.to = link->down.from = server;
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
            for (Direction* d : {&link->up, &link->down})
            {
                short revents = fds[at++].revents;
                if (!(revents & (POLLIN | POLLHUP | POLLERR)) || d->ended)
                    continue;
                char buffer[65536];
                ssize_t n = recv(d->from, buffer, sizeof buffer, MSG_DONTWAIT);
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
                // Each way takes half the round trip; nothing overtakes what went before.
                long rtt = roundTripUs_;
                long delay = d == &link->up ? rtt / 2 : rtt - rtt / 2;
                long release = now + delay;
                if (release < d->lastReleaseUs)
                    release = d->lastReleaseUs;
                d->lastReleaseUs = release;
                d->queue.push_back(Delayed{release, std::string(buffer, (size_t)n)});
                if (d == &link->up)
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    traffic_[link->index].push_back(
                        ProxyChunk{true, std::string(buffer, (size_t)n)});
                }
            }
    }
    for (auto& link : links)
    {
        close(link->up.from);
        close(link->up.to);
    }
}
