// The client's name resolution: literals by inet_pton, host names by
// getaddrinfo on one detached thread. The thread's state is never freed, so
// that a resolution still under way when the process ends finds it intact.
#include "MemoryResolver.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pthread.h>

using OrlaMemoryClient::ServerEndpoint;

namespace
{

// The state that callers and the one resolver thread share, guarded throughout by mutex. It has
// room for one request and one answer, not a queue: a caller overwrites name and port and raises
// wanted, and the thread later stores its answer with that ticket in done. Tickets start at 1, so
// done at 0 matches no request, and 0 is free to mean that no thread could run.
struct Resolver
{
    std::mutex mutex;
    std::condition_variable asked;
    std::condition_variable answered;
    bool running = false;
    std::string name; // the newest name asked for
    unsigned short port = 0;
    unsigned long long wanted = 0; // the newest ticket
    unsigned long long done = 0;   // the ticket of the answer below
    int outcome = 0;               // 1 resolved, -1 not
    std::vector<ServerEndpoint> endpoints;
    std::string why;
};

Resolver* TheResolver()
{
    static Resolver* resolver = new Resolver();
    return resolver;
}

// Blocks for as long as getaddrinfo takes, so RunResolver calls it without the lock; it touches
// nothing but its arguments.
int Resolve(const std::string& name, unsigned short port, std::vector<ServerEndpoint>* endpoints,
            std::string* why)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // One socket type, or getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int error = getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &result);
    if (error != 0 || result == nullptr)
    {
        *why = error != 0 ? gai_strerror(error) : "no address";
        return -1;
    }
    for (addrinfo* a = result; a != nullptr; a = a->ai_next)
    {
        // The length test also bounds the memcpy below to the size of e.address.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ServerEndpoint e;
        memset(&e, 0, sizeof e);
        memcpy(&e.address, a->ai_addr, a->ai_addrlen);
        e.length = a->ai_addrlen;
        endpoints->push_back(e);
    }
    freeaddrinfo(result);
    if (endpoints->empty())
    {
        *why = "no IPv4 or IPv6 address";
        return -1;
    }
    return 1;
}

void* RunResolver(void*)
{
    Resolver* r = TheResolver();
    std::unique_lock<std::mutex> lock(r->mutex);
    unsigned long long taken = 0;
    for (;;)
    {
        // Comparing tickets catches a request whose notify came while the thread was not waiting.
        // If 5, 6 and 7 are asked for during the lookup of 4, the thread goes straight to 7.
        r->asked.wait(lock, [&] { return r->wanted != taken; });
        taken = r->wanted;
        std::string name = r->name;
        unsigned short port = r->port;
        // Callers can then ask, poll or time out while the lookup runs; name and port are copies
        // because a newer request may overwrite the shared ones.
        lock.unlock();
        std::vector<ServerEndpoint> endpoints;
        std::string why;
        int outcome = Resolve(name, port, &endpoints, &why);
        lock.lock();
        // A newer name was asked for meanwhile: this answer is no one's.
        if (taken != r->wanted)
            continue;
        // The ticket and its results change under one hold of the lock, so no caller sees a new
        // ticket with old endpoints.
        r->done = taken;
        r->outcome = outcome;
        r->endpoints.swap(endpoints);
        r->why = why;
        r->answered.notify_all();
    }
    return nullptr;
}

} // namespace

namespace OrlaMemoryClient
{

std::string BareServerName(const char* name)
{
    std::string bare = name != nullptr ? name : "";
    // The size test keeps front and back off an empty string. "[::1]" becomes "::1", and a lone
    // bracket stays as it is.
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    return bare;
}

std::string ServerLabel(const std::string& bareName, unsigned short port)
{
    // A colon marks an IPv6 address: "::1" with port 7000 gives "[::1]:7000".
    if (bareName.find(':') != std::string::npos)
        return "[" + bareName + "]:" + std::to_string(port);
    return bareName + ":" + std::to_string(port);
}

std::string EndpointText(const ServerEndpoint& endpoint)
{
    // The "?" stays for any other address family.
    char text[INET6_ADDRSTRLEN] = "?";
    if (endpoint.address.ss_family == AF_INET)
        inet_ntop(AF_INET, &((const sockaddr_in*)&endpoint.address)->sin_addr, text, sizeof text);
    else if (endpoint.address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((const sockaddr_in6*)&endpoint.address)->sin6_addr, text,
                  sizeof text);
    return text;
}

bool LiteralEndpoint(const std::string& bareName, unsigned short port, ServerEndpoint* endpoint)
{
    memset(endpoint, 0, sizeof *endpoint);
    sockaddr_in* v4 = (sockaddr_in*)&endpoint->address;
    if (inet_pton(AF_INET, bareName.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        endpoint->length = sizeof *v4;
        return true;
    }
    sockaddr_in6* v6 = (sockaddr_in6*)&endpoint->address;
    if (inet_pton(AF_INET6, bareName.c_str(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        endpoint->length = sizeof *v6;
        return true;
    }
    return false;
}

unsigned long long ResolveInBackground(const std::string& bareName, unsigned short port,
                                       std::string* why)
{
    Resolver* r = TheResolver();
    std::lock_guard<std::mutex> lock(r->mutex);
    // Tested under the lock, so two first callers cannot start two threads. After a failure
    // running stays false, and the next call tries again.
    if (!r->running)
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        int error = pthread_create(&thread, &attributes, RunResolver, nullptr);
        pthread_attr_destroy(&attributes);
        if (error != 0)
        {
            *why = std::string("no resolver thread: ") + strerror(error);
            return 0;
        }
        r->running = true;
    }
    r->name = bareName;
    r->port = port;
    // Even the same name asked for again gets a new ticket and supersedes the earlier one.
    r->wanted++;
    r->asked.notify_one();
    return r->wanted;
}

int ResolvedEndpoints(unsigned long long ticket, int waitMs, std::vector<ServerEndpoint>* endpoints,
                      std::string* why)
{
    Resolver* r = TheResolver();
    std::unique_lock<std::mutex> lock(r->mutex);
    auto ready = [&] { return r->done == ticket || r->wanted != ticket; };
    // With waitMs at 0 or below this is a plain poll.
    if (waitMs > 0)
        r->answered.wait_for(lock, std::chrono::milliseconds(waitMs), ready);
    // Looking at done first lets an answer be fetched, even repeatedly, after a newer request,
    // until the newer answer replaces it: with done 3 and wanted 4, ticket 3 still gets its
    // outcome; once done is 4, it gets -2.
    if (r->done != ticket)
        return r->wanted != ticket ? -2 : 0;
    *endpoints = r->endpoints;
    *why = r->why;
    return r->outcome;
}

} // namespace OrlaMemoryClient
