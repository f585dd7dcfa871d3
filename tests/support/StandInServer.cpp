// The serving loop of a test's stand-in server: one poll over the listener,
// the UDP socket and the connections, then the handlers.
#include "StandInServer.h"

#include "MemoryPeer.h"
#include "Process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Binds the sockets on the caller's thread, so that the ports are known once Start returns, then
// serves them from one background thread. Each round of Run polls, accepts, receives and ticks,
// and last closes the connections marked for it: handlers end a connection by setting its flags,
// and the list shrinks only at the end of a round. The list has no lock, so Stop joins the thread
// before it touches the sockets or connections.
bool StandInServer::Start(Handlers handlers, Options options)
{
    // A thread of an earlier Start must be gone first: it reads the handlers and options unlocked,
    // and assigning over a joinable std::thread ends the program.
    Stop();
    handlers_ = std::move(handlers);
    options_ = options;
    stop_ = false;
    if (options.tcp && !Listen())
    {
        Stop();
        return false;
    }
    // With TCP, UDP is on the next port, when there is a next one.
    if (options.udp && (!options.tcp || port_ < 65535))
    {
        // With TCP on 40000 UDP wants 40001; alone it takes the given port, where 0 lets the
        // kernel choose and getsockname tells which.
        int want = options.tcp ? port_ + 1 : options.port;
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in udp = Loopback(want);
        socklen_t length = sizeof udp;
        if (udp_ < 0 || bind(udp_, (sockaddr*)&udp, sizeof udp) != 0 ||
            getsockname(udp_, (sockaddr*)&udp, &length) != 0)
        {
            fprintf(stderr, "stand-in server: cannot bind UDP 127.0.0.1:%d: %s\n", want,
                    strerror(errno));
            Stop();
            return false;
        }
        udpPort_ = ntohs(udp.sin_port);
    }
    thread_ = std::thread(&StandInServer::Run, this);
    return true;
}

bool StandInServer::Listen()
{
    // TCP alone takes whatever port the kernel gives; with UDP the next port must be free too.
    port_ = options_.port != 0 ? options_.port : options_.udp ? FreeLoopbackPort() : 0;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in tcp = Loopback(port_);
    socklen_t length = sizeof tcp;
    if (port_ < 0 || listener_ < 0 || bind(listener_, (sockaddr*)&tcp, sizeof tcp) != 0 ||
        listen(listener_, options_.backlog) != 0 ||
        getsockname(listener_, (sockaddr*)&tcp, &length) != 0)
    {
        fprintf(stderr, "stand-in server: cannot listen on TCP 127.0.0.1:%d: %s\n", port_,
                strerror(errno));
        return false;
    }
    port_ = ntohs(tcp.sin_port);
    return true;
}

void StandInServer::Stop()
{
    stop_ = true;
    // The thread looks at stop_ once a round, so the join lasts at most one poll wait plus the
    // handlers then running. A handler must not call Stop, as the thread would join itself.
    if (thread_.joinable())
        thread_.join();
    for (Connection& c : connections_)
        if (c.fd >= 0)
            close(c.fd);
    // Connections still open at this point go without a call of the ended handler.
    connections_.clear();
    udpPort_ = 0;
    for (int* fd : {&listener_, &udp_})
        if (*fd >= 0)
        {
            close(*fd);
            *fd = -1;
        }
}

void StandInServer::Run()
{
    while (!stop_)
    {
        bool room = options_.maxConnections == 0 || connections_.size() < options_.maxConnections;
        // poll skips entries with a negative descriptor, so unused ones keep their place: 0 is the
        // listener, 1 is UDP, and connection i is at i + 2.
        std::vector<pollfd> fds = {{room ? listener_ : -1, POLLIN, 0}, {udp_, POLLIN, 0}};
        for (const Connection& c : connections_)
            fds.push_back({options_.reads ? c.fd : -1, POLLIN, 0});
        // Counted before accepting: a connection added in this round has no entry in fds and waits
        // for the next.
        size_t polled = connections_.size();
        if (poll(fds.data(), fds.size(), options_.roundMs) > 0)
        {
            if (fds[0].revents & POLLIN)
            {
                int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                {
                    connections_.push_back(Connection());
                    connections_.back().fd = fd;
                    if (handlers_.accepted)
                        handlers_.accepted(connections_.back());
                }
            }
            if (fds[1].revents & POLLIN)
                ReceiveDatagram();
            for (size_t i = 0; i < polled; i++)
                if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR) && !connections_[i].close)
                    Receive(connections_[i]);
        }
        if (handlers_.tick)
            for (Connection& c : connections_)
                if (!c.close)
                    handlers_.tick(c);
        // The ones the peer or a handler ended.
        for (size_t i = 0; i < connections_.size();)
        {
            Connection& c = connections_[i];
            if (!c.close)
            {
                i++;
                continue;
            }
            if (c.reset)
            {
                // Lingering for zero seconds makes close send a reset instead of an end of stream.
                linger l = {1, 0};
                setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            close(c.fd);
            c.fd = -1;
            if (handlers_.ended)
                handlers_.ended(c);
            // Erased only after ended has used the reference; i stays, as the next connection
            // moves into its place.
            connections_.erase(connections_.begin() + (long)i);
        }
    }
}

void StandInServer::Receive(Connection& c)
{
    char bytes[8192];
    ssize_t n = recv(c.fd, bytes, sizeof bytes, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // End of stream and errors only mark the connection; Run closes it at the end of the round.
    if (n <= 0)
    {
        c.close = true;
        return;
    }
    c.in.append(bytes, (size_t)n);
    if (handlers_.received)
        handlers_.received(c);
}

void StandInServer::ReceiveDatagram()
{
    char bytes[65536];
    sockaddr_in from;
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(udp_, bytes, sizeof bytes, 0, (sockaddr*)&from, &length);
    // Zero bytes is a valid empty datagram here, not an end of stream.
    if (n >= 0 && handlers_.datagram)
        handlers_.datagram(bytes, (size_t)n, from);
}
