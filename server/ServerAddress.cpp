/*
 * Parses bind addresses and allow rules, matches peers against the rules and writes peers as text
 * or as per-host keys. IPv4 and IPv6 share one 16-byte form, in which an IPv4 address is ten zero
 * bytes, two of 0xff and then its own four. One prefix comparison therefore serves both, and an
 * IPv4 client matches the same rule whether it arrives on an IPv4 or an IPv6 socket. PeerAllowed
 * relies on ParseServerAllow having cleared the bits beyond the prefix.
 */
#include "ServerAddress.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

static const unsigned char MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

static bool IsMapped(const in6_addr& address)
{
    return memcmp(address.s6_addr, MAPPED_PREFIX, sizeof MAPPED_PREFIX) == 0;
}

bool ParseServerAllow(const char* text, MemoryServerAllow* allow)
{
    std::string address = text;
    long bits = -1;
    size_t slash = address.find('/');
    if (slash != std::string::npos)
    {
        const char* number = text + slash + 1;
        size_t digits = strspn(number, "0123456789");
        // One to three digits and nothing after them: a bare slash, /+8 and /24x are all refused,
        // and the number cannot overflow.
        if (digits == 0 || digits > 3 || number[digits] != '\0')
            return false;
        bits = strtol(number, nullptr, 10);
        address.resize(slash);
    }
    in_addr v4;
    in6_addr v6;
    memset(allow, 0, sizeof *allow);
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
    {
        if (bits > 32)
            return false;
        memcpy(allow->network, MAPPED_PREFIX, sizeof MAPPED_PREFIX);
        memcpy(allow->network + 12, &v4, 4);
        allow->bits = 96 + (unsigned)(bits < 0 ? 32 : bits);
    }
    else if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
    {
        if (bits > 128)
            return false;
        memcpy(allow->network, v6.s6_addr, 16);
        allow->bits = (unsigned)(bits < 0 ? 128 : bits);
    }
    else
        return false;
    // Host bits are cleared, so that matching compares the network alone.
    for (unsigned i = 0; i < 16; i++)
    {
        unsigned kept = allow->bits > i * 8 ? allow->bits - i * 8 : 0;
        if (kept < 8)
            allow->network[i] &= (unsigned char)(0xff00u >> kept);
    }
    return true;
}

bool ParseServerBind(const char* text, unsigned short port, sockaddr_storage* address,
                     socklen_t* length)
{
    memset(address, 0, sizeof *address);
    sockaddr_in* v4 = (sockaddr_in*)address;
    sockaddr_in6* v6 = (sockaddr_in6*)address;
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        *length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        *length = sizeof *v6;
        return true;
    }
    return false;
}

bool IsLoopbackBind(const char* text)
{
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, text, &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return inet_pton(AF_INET6, text, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

void PeerBytes(const sockaddr_storage& peer, unsigned char bytes[16])
{
    if (peer.ss_family == AF_INET6)
    {
        memcpy(bytes, ((const sockaddr_in6&)peer).sin6_addr.s6_addr, 16);
        return;
    }
    memcpy(bytes, MAPPED_PREFIX, sizeof MAPPED_PREFIX);
    memcpy(bytes + 12, &((const sockaddr_in&)peer).sin_addr, 4);
}

bool PeerAllowed(const sockaddr_storage& peer, const MemoryServerAllow& allow)
{
    unsigned char bytes[16];
    PeerBytes(peer, bytes);
    unsigned whole = allow.bits / 8, rest = allow.bits % 8;
    if (memcmp(bytes, allow.network, whole) != 0)
        return false;
    // With no odd bits left, byte whole is not read; at 128 bits whole is 16, which is past the
    // end of both arrays. Only the peer's byte needs the mask.
    return rest == 0 || (bytes[whole] & (unsigned char)(0xff00u >> rest)) == allow.network[whole];
}

std::string PeerHostKey(const sockaddr_storage& peer)
{
    // The key is raw bytes, not text: 4 for IPv4 and the first 8, the /64, for IPv6. The differing
    // lengths keep the two kinds from being equal.
    unsigned char bytes[16];
    PeerBytes(peer, bytes);
    in6_addr address;
    memcpy(address.s6_addr, bytes, 16);
    if (IsMapped(address))
        return std::string((const char*)bytes + 12, 4);
    return std::string((const char*)bytes, 8);
}

std::string PeerHost(const sockaddr_storage& peer)
{
    char host[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET6)
    {
        const in6_addr& address = ((const sockaddr_in6&)peer).sin6_addr;
        if (IsMapped(address))
            inet_ntop(AF_INET, address.s6_addr + 12, host, sizeof host);
        else
            inet_ntop(AF_INET6, &address, host, sizeof host);
    }
    else
        inet_ntop(AF_INET, &((const sockaddr_in&)peer).sin_addr, host, sizeof host);
    return host;
}

std::string PeerEndpoint(const sockaddr_storage& peer)
{
    std::string host = PeerHost(peer);
    int port = ntohs(peer.ss_family == AF_INET6 ? ((const sockaddr_in6&)peer).sin6_port
                                                : ((const sockaddr_in&)peer).sin_port);
    // The brackets set the address apart from the port's colon, as in [::1]:1001.
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

std::string BindHost(const char* address)
{
    std::string host = address;
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}
