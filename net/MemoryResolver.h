// How the Memory Server client turns a server's name into addresses: literal
// IPv4 and IPv6 addresses (with or without brackets) at once, host names on
// one resolver thread of the client's own, so that no caller waits on a
// resolver beyond its own bound. One resolution is under way at a time; a
// newer one asked for supersedes it, and the thread takes it up as soon as
// the one it is in returns. Private to the client library.
#ifndef KOLM_MEMORYRESOLVER_H
#define KOLM_MEMORYRESOLVER_H

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace OrlaMemoryClient
{

// One address to try, with the port in it.
struct ServerEndpoint
{
    sockaddr_storage address;
    socklen_t length;
};

// The name without the brackets an IPv6 address may come in.
std::string BareServerName(const char* name);
// The server as messages name it: host:port, an IPv6 address as [addr]:port.
std::string ServerLabel(const std::string& bareName, unsigned short port);
// The endpoint's address as text (no port, no brackets).
std::string EndpointText(const ServerEndpoint& endpoint);

// A literal address: true with its one endpoint; false for a host name.
bool LiteralEndpoint(const std::string& bareName, unsigned short port, ServerEndpoint* endpoint);

// Asks the resolver thread for a host name's addresses (TCP, any family):
// the ticket to look for the answer with, or 0 (and why) when no thread can run.
unsigned long long ResolveInBackground(const std::string& bareName, unsigned short port,
                                       std::string* why);
// Whether the answer to ticket has come, waiting up to waitMs for it: 1 with
// the endpoints (in the resolver's order), -1 with why when the name does not
// resolve, 0 while it is still under way, -2 when a newer one superseded it.
int ResolvedEndpoints(unsigned long long ticket, int waitMs, std::vector<ServerEndpoint>* endpoints,
                      std::string* why);

} // namespace OrlaMemoryClient

#endif
