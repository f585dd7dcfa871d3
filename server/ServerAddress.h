// Addresses as the Memory Server takes them: IPv4 and IPv6 binds, peers in
// one 16-byte form (an IPv4 peer as its IPv4-mapped IPv6 address, so that one
// rule serves both), networks that may connect, and peers as log lines show
// them (IPv6 as [addr]:port).
#ifndef KOLM_SERVERADDRESS_H
#define KOLM_SERVERADDRESS_H

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// A network whose addresses may use the session: the first bits of network.
struct MemoryServerAllow
{
    unsigned char network[16]; // IPv6, or IPv4-mapped for an IPv4 rule
    unsigned bits;             // 0 to 128
};

// "a.b.c.d", "a.b.c.d/n" (n up to 32), an IPv6 address or "addr/n" (n up to
// 128); host bits are ignored. False when it is none of these.
bool ParseServerAllow(const char* text, MemoryServerAllow* allow);

// An IPv4 or IPv6 address and port as a socket address; false when the text
// is neither kind of address.
bool ParseServerBind(const char* text, unsigned short port, sockaddr_storage* address,
                     socklen_t* length);

// 127.0.0.0/8 or ::1.
bool IsLoopbackBind(const char* text);

// The peer's address in 16 bytes: IPv6 as it is, IPv4 mapped.
void PeerBytes(const sockaddr_storage& peer, unsigned char bytes[16]);
bool PeerAllowed(const sockaddr_storage& peer, const MemoryServerAllow& allow);
// What counts as one host for the per-address cap: IPv4 by the whole
// address, IPv6 by its /64 (one host commonly owns a /64).
std::string PeerHostKey(const sockaddr_storage& peer);

// "1.2.3.4" or "fd00::1" (an IPv4-mapped peer as its IPv4 address).
std::string PeerHost(const sockaddr_storage& peer);
// "1.2.3.4:5" or "[fd00::1]:5".
std::string PeerEndpoint(const sockaddr_storage& peer);
// A bind address as the log shows it before ":port": "127.0.0.1", "[::1]".
std::string BindHost(const char* address);

#endif
