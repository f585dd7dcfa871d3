// The server's addresses on bytes alone: --allow rules of both families
// against peers of both (IPv4 ones as they come on a dual-stack bind), what
// one host is for the per-address cap, and how peers are written in the log.
#include "ServerAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

// Builds a peer from numeric text with the server's own bind parser, so no test here needs a
// socket. The check is an EXPECT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns one.
sockaddr_storage Peer(const char* text, int port = 40000)
{
    sockaddr_storage peer;
    socklen_t length;
    EXPECT_TRUE(ParseServerBind(text, (unsigned short)port, &peer, &length)) << text;
    return peer;
}

TEST(ServerAddress, AllowRulesMatchTheirNetworksWhateverFamilyThePeerComesIn)
{
    struct Case
    {
        const char* rule;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"192.168.1.0/24", "::ffff:192.168.1.77", true}, // an IPv4 client of a :: bind
        {"192.168.1.99/24", "192.168.1.1", true},        // host bits ignored
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"0.0.0.0/0", "2001:db8::1", false}, // an IPv4 rule is for IPv4 alone
        {"::1/128", "::1", true},
        {"::1", "::2", false},
        {"::1/128", "127.0.0.1", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8:0:12::/63", "2001:db8:0:13::9", true},
        {"2001:db8:0:12::/63", "2001:db8:0:14::9", false},
        {"::/0", "10.0.0.1", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.rule) + " " + c.peer);
        // A fresh list for each case, so that a rule from an earlier row cannot admit this row's
        // peer.
        MemoryServerAllow allow;
        ASSERT_TRUE(ParseServerAllow(c.rule, &allow));
        EXPECT_EQ(PeerAllowed(Peer(c.peer), allow), c.allowed);
    }
    MemoryServerAllow allow;
    for (const char* bad :
         {"10.0.0.0/33", "::/129", "::/", "1.2.3.4/1/2", "[::1]", "host", "::1/0128", ""})
        EXPECT_FALSE(ParseServerAllow(bad, &allow)) << bad;
}

TEST(ServerAddress, OneHostIsAnIpv4AddressOrAnIpv6Slash64)
{
    struct Case
    {
        const char *a, *b;
        bool sameHost;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"10.0.0.1", "::ffff:10.0.0.1", true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.2", false},
        {"0.0.0.1", "::1", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        // Keys are only compared with each other, so their format may change without touching this
        // test.
        EXPECT_EQ(PeerHostKey(Peer(c.a)) == PeerHostKey(Peer(c.b)), c.sameHost);
    }
}

TEST(ServerAddress, PeersAreWrittenWithTheirPortAndIpv6InBrackets)
{
    EXPECT_EQ(PeerEndpoint(Peer("10.0.0.9", 1001)), "10.0.0.9:1001");
    EXPECT_EQ(PeerEndpoint(Peer("::1", 21001)), "[::1]:21001");
    EXPECT_EQ(PeerEndpoint(Peer("::ffff:127.0.0.1", 5)), "127.0.0.1:5");
    // Without a port to set apart, an IPv6 host needs no brackets.
    EXPECT_EQ(PeerHost(Peer("fd00::1")), "fd00::1");
    EXPECT_EQ(BindHost("::"), "[::]");
    EXPECT_EQ(BindHost("0.0.0.0"), "0.0.0.0");
    for (const char* loopback : {"127.0.0.1", "127.9.9.9", "::1"})
        EXPECT_TRUE(IsLoopbackBind(loopback)) << loopback;
    for (const char* other : {"0.0.0.0", "::", "::ffff:127.0.0.1", "10.0.0.1", "fe80::1"})
        EXPECT_FALSE(IsLoopbackBind(other)) << other;
}

} // namespace
