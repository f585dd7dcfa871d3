// kolm-memory-server run as a program and spoken to over real sockets on
// 127.0.0.1: its options, its memory block, service to many clients at once,
// bad input, clients that stop reading, UDP, its log lines and its signals.
#include "MemoryPeer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A datagram socket whose every wait ends after a few seconds, so that no test can hang.
void LimitWaits(int fd)
{
    // Five seconds and no microseconds. A receive or send that runs out of time returns -1, so a
    // test comparing the result with RECORD fails instead of blocking.
    timeval t = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// The server's bytes at address, by one read over TCP; empty if no reply came.
std::string ReadBytes(int fd, uint32_t address, int length)
{
    // Callers keep one read in flight per socket, so the next record to arrive is taken as the
    // answer to this request.
    MemoryMessage request = Record(MEMORY_MSG_READ, address, length), reply;
    if (!SendAll(fd, &request, RECORD) || !ReceiveRecord(fd, &reply) ||
        reply.Type != MEMORY_MSG_REPLY)
        return "";
    // The count comes from the caller and not from reply.Length, so length must lie between 0 and
    // the size of Data. The tests use at most 64. A length of 0 gives the same empty string as a
    // failed exchange.
    return std::string(reply.Data, (size_t)length);
}

// A write has no reply, so nothing here waits for it. Records on one connection are served in
// order, so a ReadBytes on the same socket returns only after the write has been dealt with.
// Because bytes is a std::string, a plain literal passed here ends at its first zero byte.
void Write(int fd, uint32_t address, const std::string& bytes)
{
    MemoryMessage m = Record(MEMORY_MSG_WRITE, address, (int)bytes.size(), bytes.data());
    SendAll(fd, &m, RECORD);
}

// One kolm-memory-server on a free loopback port, ready for clients.
class Server : public ServerUnderTest
{
  public:
    Server() : ServerUnderTest(MEMORY_SERVER) {}
};

// Makes test data that can be computed again for the comparison. Byte i is seed * 31 + i * 7 + 1
// modulo 256, so seed 1 begins 32, 39, 46. Within 256 bytes no value repeats, which makes shifted
// data show up. Seeds that differ by a multiple of 256 give the same bytes.
std::string Pattern(int seed, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(seed * 31 + (int)i * 7 + 1);
    return s;
}

// Each case runs a process of its own, which must end by itself with the given status and print
// the given text. The texts are searched for as parts of the output, so a case may quote just the
// beginning of a message.
TEST(MemoryServerOptions, BadCommandLinesAreRefusedWithAReason)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* text; // in standard output for status 0, standard error otherwise
    } cases[] = {
        {{"--help"}, 0, "Usage: kolm-memory-server [OPTION]...\n"},
        {{"-h"}, 0, "  -V, --version        show the version and exit\n"},
        {{"-x"}, 2, "unknown option -x\nUsage: kolm-memory-server [OPTION]...\n"},
        {{"--port", "0"}, 2, "--port needs a number from 1 to 65534"},
        {{"--port", "65535"}, 2, "--port needs a number from 1 to 65534"},
        {{"--port=12x"}, 2, "--port needs a number from 1 to 65534 (UDP uses the next port): 12x"},
        {{"--port"}, 2, "a value is missing after --port"},
        {{"--size", "63"}, 2, "--size needs a number of bytes from 64"},
        {{"--size", "4294967296"}, 2, "--size needs a number of bytes from 64"},
        {{"--size", "-5"}, 2, "--size needs a number of bytes from 64"},
        {{"--bind", "localhost"}, 2, "--bind needs an IPv4 or IPv6 address"},
        {{"--bind", "[::1]"}, 2, "--bind needs an IPv4 or IPv6 address"},
        {{"--quiet=yes"}, 2, "no value is taken by --quiet"},
        {{"--allow"}, 2, "a value is missing after --allow"},
        {{"--allow", "10.0.0.0/33"}, 2, "--allow needs an IPv4 or IPv6 address or network"},
        {{"--allow", "10.0.0.0/"}, 2, "--allow needs an IPv4 or IPv6 address or network"},
        {{"--allow", "fd00::/129"}, 2, "--allow needs an IPv4 or IPv6 address or network"},
        {{"--allow", "fd00::/-1"}, 2, "--allow needs an IPv4 or IPv6 address or network"},
        {{"--allow=localhost"},
         2,
         "--allow needs an IPv4 or IPv6 address or network such as "
         "192.168.1.0/24 or fd00::/8: localhost"},
        {{"--idle-timeout", "0"}, 2, "--idle-timeout needs a number of seconds from 1 to 86400: 0"},
        {{"--idle-timeout=86401"}, 2, "--idle-timeout needs a number of seconds from 1 to 86400"},
        {{"--idle-timeout"}, 2, "a value is missing after --idle-timeout"},
        {{"--max-per-peer", "0"}, 2, "--max-per-peer needs a number from 1 to 1000000: 0"},
        {{"--max-per-peer", "1e3"}, 2, "--max-per-peer needs a number from 1 to 1000000: 1e3"},
        {{"--handshake-rate", "-1"},
         2,
         "--handshake-rate needs a number from 0 (no limit) to 1000000: -1"},
        {{"--psk-file"}, 2, "a value is missing after --psk-file"},
        {{"--psk-file="}, 2, "a file name is needed after --psk-file"},
        {{"--make-psk"}, 2, "a value is missing after --make-psk"},
        {{"--udp=1"}, 2, "no value is taken by --udp"},
        {{"--no-watches=1"}, 2, "no value is taken by --no-watches"},
        {{"--threads", "0"}, 2, "--threads needs a number from 1 to 64: 0"},
        {{"--threads=65"}, 2, "--threads needs a number from 1 to 64: 65"},
        {{"--help"}, 0, "  --no-watches         serve no watches"},
        {{"--verbose"}, 2, "unknown option --verbose"},
    };
    for (const Case& c : cases)
    {
        // Only the first argument is named in a failure, so cases that share an option are told
        // apart by the output printed with it.
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {MEMORY_SERVER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TestProcess p;
        ASSERT_TRUE(p.Start(argv));
        // A bad value accepted by mistake would leave the server running, and this bounded wait is
        // what turns that into a failure.
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), c.status);
        // The last argument selects the stream: true searches standard error, which is where
        // refusals go, and false searches standard output, where the help goes.
        EXPECT_NE(p.WaitFor(c.text, 2, 0, c.status != 0), std::string::npos) << p.Out() << p.Err();
    }
}

// The server is started with --udp, so it needs both ports. Each round takes one of them away and
// expects the message to name that protocol and that port.
TEST(MemoryServerOptions, PortsThatCannotBeBoundEndItWithStatus1)
{
    // Someone else holds the TCP port, then the UDP port.
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
    {
        SCOPED_TRACE(type == SOCK_STREAM ? "TCP" : "UDP");
        int port = FreeLoopbackPort();
        int holder = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        // UDP is served on the port after the TCP one: with --port 5000 the datagram port is 5001.
        // The holder therefore binds port or port + 1, depending on the round.
        sockaddr_in a = Loopback(type == SOCK_STREAM ? port : port + 1);
        ASSERT_EQ(bind(holder, (sockaddr*)&a, sizeof a), 0);
        // On Linux two TCP sockets that both set SO_REUSEADDR may bind the same port as long as
        // neither listens. Listening makes the conflict certain whatever options the server sets.
        if (type == SOCK_STREAM)
            listen(holder, 1);
        TestProcess p;
        ASSERT_TRUE(p.Start({MEMORY_SERVER, "--port", std::to_string(port), "--udp"}));
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 1);
        std::string expected =
            std::string("cannot bind ") + (type == SOCK_STREAM ? "TCP" : "UDP") +
            " 127.0.0.1:" + std::to_string(type == SOCK_STREAM ? port : port + 1) +
            ": Address already in use";
        EXPECT_NE(p.WaitFor(expected, 2, 0, true), std::string::npos) << p.Err();
        // Closed only after the server has ended, so that the port stays taken for the whole of
        // its run.
        close(holder);
    }
}

TEST(MemoryServerOptions, PrivilegedPortWithoutPrivilegesPointsToPortAndKolmServer)
{
    // Linux by default keeps ports below 1024 for processes with the right to bind them, so 1001
    // is normally refused to an ordinary user.
    std::vector<std::string> argv = {MEMORY_SERVER, "--port", "1001"};
    // Root could bind the port and the refusal would not occur, so under root the server is run
    // through setpriv.
    if (geteuid() == 0)
    {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "needs setpriv to drop root";
        // These go in front of the server's path, so setpriv changes user, group and capabilities
        // first and then runs the rest of the line as its command. Emptying the bounding set keeps
        // the program from gaining capabilities when it is executed.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"});
    }
    TestProcess p;
    ASSERT_TRUE(p.Start(argv));
    ASSERT_TRUE(p.Wait(10));
    if (p.ExitCode() != 1 || p.Err().find("Permission denied") == std::string::npos)
    {
        p.Kill(SIGTERM);
        GTEST_SKIP() << "port 1001 is not privileged here: " << p.Err();
    }
    EXPECT_NE(p.Err().find("cannot bind TCP 127.0.0.1:1001: Permission denied"), std::string::npos);
    // Besides the reason, the message must tell the user how to go on: choose another port, and
    // point clients at it through KOLM_SERVER. The P is a literal letter in the text.
    EXPECT_NE(p.Err().find("--port P"), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("KOLM_SERVER=127.0.0.1:P"), std::string::npos) << p.Err();
}

TEST(MemoryServerMemory, StartsAsZerosAndKeepsWhatIsWritten)
{
    Server server;
    ASSERT_TRUE(server.Start({"--quiet"}));
    // Two connections, so that what is written through one can be read through the other. That
    // shows one block behind both and not a copy for each.
    int a = ConnectTcp(server.Port());
    int b = ConnectTcp(server.Port());
    for (uint32_t address : {0u, 44u, 88u, 800u, 1600u, 65472u})
        EXPECT_EQ(ReadBytes(a, address, 64), std::string(64, '\0')) << address;

    Write(a, 1600, Pattern(1, 24));
    Write(a, 1760, Pattern(2, 8));
    EXPECT_EQ(ReadBytes(b, 1600, 24), Pattern(1, 24));
    EXPECT_EQ(ReadBytes(b, 1760, 8), Pattern(2, 8));
    // Bytes 1600 to 1623 were written and 1624 to 1631 were not, so the read must end in eight
    // zeros. The other write starts only at 1760.
    EXPECT_EQ(ReadBytes(b, 1600, 32), Pattern(1, 24) + std::string(8, '\0'));
    EXPECT_EQ(ReadBytes(b, 1600, 0), "");
    close(a);
    close(b);
}

TEST(MemoryServerMemory, RequestsReachingPastTheBlockTouchOnlyTheBlock)
{
    Server server;
    // The valid addresses are 0 to 1999. As 2000 is not a multiple of 64, a full-length request
    // can lie across the end.
    ASSERT_TRUE(server.Start({"--quiet", "--size", "2000"}));
    int fd = ConnectTcp(server.Port());

    // The part inside the block is written; the rest is dropped and reads back as zeros.
    Write(fd, 1996, Pattern(3, 8));
    // The read covers 1992 to 2003: four untouched bytes, the four that fitted at 1996 to 1999,
    // and four beyond the end that come back as zeros. The reply keeps its full length instead of
    // being cut short.
    EXPECT_EQ(ReadBytes(fd, 1992, 12), std::string(4, '\0') + Pattern(3, 4) + std::string(4, '\0'));
    EXPECT_EQ(ReadBytes(fd, 1996, 64), Pattern(3, 4) + std::string(60, '\0'));

    // Addresses near 2^32 must not wrap round to the start of the block.
    for (uint32_t address : {2000u, 0xFFFFFFC0u, 0xFFFFFFFCu, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(address);
        Write(fd, address, Pattern(4, 64));
        // The reply also shows that such a write does not cost the client its connection.
        EXPECT_EQ(ReadBytes(fd, address, 64), std::string(64, '\0'));
    }
    // In 32 bits 0xFFFFFFFC + 64 comes to 60, so a wrapped write would have left the tail of its
    // pattern in bytes 0 to 59. Reading the start of the block shows that none did.
    EXPECT_EQ(ReadBytes(fd, 0, 64), std::string(64, '\0'));
    close(fd);
}

TEST(MemoryServerMemory, TheSmallestBlockHoldsWhatOneRecordReaches)
{
    Server server;
    // 64 is the least that --size accepts, 63 being refused in the option tests, and it equals the
    // longest read or write used here.
    ASSERT_TRUE(server.Start({"--quiet", "--size", "64"}));
    int fd = ConnectTcp(server.Port());
    Write(fd, 0, Pattern(5, 64));
    EXPECT_EQ(ReadBytes(fd, 0, 64), Pattern(5, 64));
    // Addresses 60 to 67 reach four bytes past the end, so the last four bytes of the pattern are
    // followed by four zeros.
    EXPECT_EQ(ReadBytes(fd, 60, 8), Pattern(5, 64).substr(60) + std::string(4, '\0'));
    close(fd);
}

TEST(MemoryServerStream, RecordsSplitAndMergedAnyWayAreServedInOrder)
{
    Server server;
    ASSERT_TRUE(server.Start({"--quiet"}));
    int fd = ConnectTcp(server.Port());

    // 200 records, half writes and half reads of what was just written.
    std::string stream;
    // Each pair has 40 bytes of its own, from 0 up to 3999. A read gives the right pattern only if
    // the write just before it in the stream was served first.
    for (int i = 0; i < 100; i++)
    {
        MemoryMessage w = Record(MEMORY_MSG_WRITE, (uint32_t)(i * 40), 40, Pattern(i, 40).data());
        MemoryMessage r = Record(MEMORY_MSG_READ, (uint32_t)(i * 40), 40);
        stream.append((const char*)&w, RECORD);
        stream.append((const char*)&r, RECORD);
    }
    // Pieces from 1 byte to several records, some with a pause so they arrive alone.
    size_t at = 0;
    for (size_t k = 1; at < stream.size(); k++)
    {
        // The first pieces are 38, 75, 112, 149, 186 and 23 bytes long, so cuts fall at shifting
        // places within the records. The minimum trims the last piece to what is left.
        size_t piece = std::min(stream.size() - at, (k * 37) % 200 + 1);
        ASSERT_TRUE(SendAll(fd, stream.data() + at, piece));
        at += piece;
        if (k % 5 == 0)
            usleep(2000);
    }
    // No reply is read until the whole stream is sent. Replies carry no request number, so reply i
    // is matched to read i by order alone.
    for (int i = 0; i < 100; i++)
    {
        MemoryMessage reply;
        ASSERT_TRUE(ReceiveRecord(fd, &reply)) << i;
        EXPECT_EQ(reply.Type, MEMORY_MSG_REPLY);
        EXPECT_EQ(std::string(reply.Data, 40), Pattern(i, 40)) << i;
    }
    close(fd);
}

TEST(MemoryServerStream, BadRecordEndsOnlyItsConnectionAndWritesNothing)
{
    struct Case
    {
        const char* what;
        MemoryMessage record;
    } cases[] = {
        {"garbage", Record('A', 0x41414141, 0x41414141)},
        {"reply as a request", Record(MEMORY_MSG_REPLY, 300, 4, "abcd")},
        {"type 0", Record(0, 300, 4, "abcd")},
        {"length 65", Record(MEMORY_MSG_WRITE, 300, 65, Pattern(5, 64).data())},
        {"length -1", Record(MEMORY_MSG_WRITE, 300, -1, "abcd")},
        {"length INT_MIN", Record(MEMORY_MSG_READ, 300, INT_MIN)},
        {"swap of another length", Record(MEMORY_MSG_SWAP, 300, 4, "abcd")},
        {"swap past the block", Record(MEMORY_MSG_SWAP, 65534, 8, "\0\0\0\0abcd")},
    };
    Server server;
    // Started without --quiet, because the reason for a closed connection is looked for in the log
    // at the end.
    ASSERT_TRUE(server.Start());
    // Stays open through every case. Its reads show that a bad record on another connection harms
    // neither this one nor the block.
    int other = ConnectTcp(server.Port());
    // Gives each case a new pattern at address 100, so bytes left by the case before cannot pass
    // for this one's.
    int n = 0;
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Fills the whole record, data included, with 0x41, which is also the Type the log line is
        // expected to report.
        if (strcmp(c.what, "garbage") == 0)
            memset(&c.record, 'A', RECORD);
        // A new connection for each case, since the server is expected to close it.
        int fd = ConnectTcp(server.Port());
        // A read before the bad record still gets its reply; a write after it is not applied.
        Write(fd, 100, Pattern(++n, 4));
        // All three go out in one call, so the last write is already on its way when the bad
        // record is met. It must be dropped along with the connection.
        MemoryMessage burst[3] = {Record(MEMORY_MSG_READ, 100, 4), c.record,
                                  Record(MEMORY_MSG_WRITE, 200, 4, "zzzz")};
        ASSERT_TRUE(SendAll(fd, burst, sizeof burst));
        MemoryMessage reply;
        ASSERT_TRUE(ReceiveRecord(fd, &reply));
        EXPECT_EQ(std::string(reply.Data, 4), Pattern(n, 4));
        EXPECT_TRUE(ClosedByServer(fd));
        close(fd);

        // Address 100 shows the write before the bad record was kept, 200 that the one behind it
        // was not applied. The bad writes name 300, so any byte of theirs that got through would
        // show there.
        EXPECT_EQ(ReadBytes(other, 100, 4), Pattern(n, 4));
        EXPECT_EQ(ReadBytes(other, 200, 4), std::string(4, '\0'));
        EXPECT_EQ(ReadBytes(other, 300, 64), std::string(64, '\0'));
    }
    EXPECT_NE(server.Process().WaitFor("closed: bad record (Type 0x41", 2, 0, true),
              std::string::npos)
        << server.Process().Err();
    close(other);
}

TEST(MemoryServerSwap, ReplacesTheWordOnlyWhenItHoldsTheExpectedOneAndAnswersWithTheOld)
{
    Server server;
    ASSERT_TRUE(server.Start({"--quiet", "--udp"}));
    // The client functions below take no socket and work on the connection opened by this call, so
    // it must come first and be closed at the end of the test.
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)server.Port()), 1);
    int fd = ConnectTcp(server.Port());
    // Puts known bytes right after the word at 92 to 95, so a swap that stored more than four
    // bytes would be noticed.
    Write(fd, 96, "\x05\x06\x07\x08");
    struct Case
    {
        uint32_t expected, desired;
        int swapped;
        uint32_t old, after;
    } cases[] = {
        {0, 11, 1, 0, 11},        // a free word is taken
        {0, 22, 0, 11, 11},       // a taken one is not
        {11, 0, 1, 11, 0},        // given back by its holder
        {0xFFFFFFFF, 7, 0, 0, 0}, // every byte compared
        {0, 0x01020304, 1, 0, 0x01020304},
    };
    // The cases depend on their order, as each starts from what the last one left at 92: 0, then
    // 11, 11, 0, 0 and finally 0x01020304.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.desired);
        // No case expects 99, so a call that failed to fill in the old value would be caught.
        uint32_t old = 99;
        EXPECT_EQ(SwapOnRemoteMemoryIP(92, c.expected, c.desired, &old), c.swapped);
        EXPECT_EQ(old, c.old);
        uint32_t now = 0;
        ReadFromRemoteMemoryIP(&now, 92, sizeof now);
        EXPECT_EQ(now, c.after);
    }
    // The words beside it stay as they were.
    EXPECT_EQ(ReadBytes(fd, 88, 4), std::string(4, '\0'));
    EXPECT_EQ(ReadBytes(fd, 96, 4), "\x05\x06\x07\x08");

    // Over UDP the same record gets its reply as a datagram.
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    LimitWaits(u);
    sockaddr_in to = Loopback(server.Port() + 1);
    // The first word is the expected value, which is what the last case left, and the second is
    // the one to store. A swap carries both in its data.
    uint32_t words[2] = {0x01020304, 33};
    MemoryMessage swap = Record(MEMORY_MSG_SWAP, 92, MEMORY_SWAP_LENGTH, words), reply;
    ASSERT_EQ(sendto(u, &swap, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
    ASSERT_EQ(recv(u, &reply, RECORD, 0), (ssize_t)RECORD);
    EXPECT_EQ(reply.Type, MEMORY_MSG_REPLY);
    EXPECT_EQ(reply.Address, 92u);
    EXPECT_EQ(reply.Length, MEMORY_SWAP_LENGTH);
    // The old word comes back as raw bytes, lowest first on a little-endian machine: 0x01020304
    // reads as 04 03 02 01.
    EXPECT_EQ(std::string(reply.Data, 4), "\x04\x03\x02\x01");
    // The new word 33 is 0x21 followed by three zeros. The explicit count of 4 keeps those zeros
    // in the string.
    EXPECT_EQ(ReadBytes(fd, 92, 4), std::string("\x21\0\0\0", 4));
    close(u);
    close(fd);
    CloseConnectionToRemoteMemory();
}

TEST(MemoryServerSwap, OfManyRivalsAtOnceExactlyOneTakesTheWord)
{
    Server server;
    ASSERT_TRUE(server.Start({"--quiet"}));
    const int rivals = 32, rounds = 20;
    for (int round = 0; round < rounds; round++)
    {
        SCOPED_TRACE(round);
        // Each round uses a word not touched before, 1000, 1004 and so on up to 1076, so it still
        // holds the 0 that the rivals expect.
        uint32_t address = 1000 + 4 * (uint32_t)round;
        std::vector<int> fds;
        // All connections are made before any thread starts, which leaves only the swaps to
        // compete.
        for (int i = 0; i < rivals; i++)
            fds.push_back(ConnectTcp(server.Port()));
        std::atomic<int> winners{0}, answered{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < rivals; i++)
            threads.emplace_back(
                [&, i]
                {
                    // Each rival stores its own number plus one, which is never 0. Once one has
                    // won, the word no longer matches what the others expect.
                    uint32_t words[2] = {0, (uint32_t)i + 1};
                    MemoryMessage m = Record(MEMORY_MSG_SWAP, address, MEMORY_SWAP_LENGTH, words),
                                  reply;
                    if (!SendAll(fds[(size_t)i], &m, RECORD) ||
                        !ReceiveRecord(fds[(size_t)i], &reply))
                        return;
                    answered++;
                    uint32_t old;
                    memcpy(&old, reply.Data, sizeof old);
                    // An old value of 0 means this rival took the word. The others are told the
                    // winner's number instead.
                    winners += old == 0;
                });
        // The threads use the sockets, the counters and the address by reference, so they must
        // have ended before the counts are read and the sockets closed.
        for (std::thread& t : threads)
            t.join();
        // Without this check a rival that got no answer would pass for a loser, and a single
        // winner would prove less.
        EXPECT_EQ(answered, rivals);
        EXPECT_EQ(winners, 1);
        for (int fd : fds)
            close(fd);
    }
}

TEST(MemoryServerClients, ManyAtOnceEachSeeTheirOwnRegion)
{
    // Served on one thread, and with the socket calls spread over several.
    for (const char* threads : {"1", "4"})
    {
        SCOPED_TRACE(threads);
        Server server;
        ASSERT_TRUE(server.Start({"--quiet", "--threads", threads}));
        const int clients = 64, rounds = 100;
        std::atomic<int> wrong{0}, done{0};
        std::vector<std::thread> threadsOfClients;
        for (int c = 0; c < clients; c++)
            threadsOfClients.emplace_back(
                [&, c]
                {
                    // A client that cannot connect skips its rounds and is not counted in done, so
                    // the failure shows in the count checked after the join.
                    int fd = ConnectTcp(server.Port());
                    for (int r = 0; r < rounds && fd >= 0; r++)
                    {
                        std::string mine = Pattern(c * 1000 + r, 64);
                        // Client c owns 64 bytes from 2048 + c * 64, so client 3 has 2240 to 2303.
                        // The regions do not overlap, and a wrong byte means data was mixed up or
                        // lost.
                        Write(fd, (uint32_t)(2048 + c * 64), mine);
                        if (ReadBytes(fd, (uint32_t)(2048 + c * 64), 64) != mine)
                            wrong++;
                    }
                    if (fd >= 0)
                        done++;
                    close(fd);
                });
        for (std::thread& t : threadsOfClients)
            t.join();
        EXPECT_EQ(done.load(), clients);
        EXPECT_EQ(wrong.load(), 0);

        // A connection made after all clients have ended must find each region as its last round
        // left it: for client 3 that is the pattern of seed 3099.
        int fd = ConnectTcp(server.Port());
        for (int c = 0; c < clients; c++)
            EXPECT_EQ(ReadBytes(fd, (uint32_t)(2048 + c * 64), 64),
                      Pattern(c * 1000 + rounds - 1, 64));
        close(fd);
    }
}

TEST(MemoryServerClients, OneThatNeverReadsItsRepliesIsClosedWhileOthersAreServed)
{
    Server server;
    // The log is left on, because the reason for closing the greedy client is checked there.
    ASSERT_TRUE(server.Start());
    int good = ConnectTcp(server.Port());
    Write(good, 500, "good");

    std::atomic<bool> stopped{false};
    std::thread greedy(
        [&]
        {
            int fd = ConnectTcp(server.Port(), 5, 4096);
            // This client sends reads and never receives, so the replies pile up. At most 3000
            // batches of 100 go out, asking for 300,000 replies of 64 data bytes each, about 19
            // MB.
            std::vector<MemoryMessage> batch(100, Record(MEMORY_MSG_READ, 0, 64));
            // Bounded: far more than the kernel's buffers and the server's queue hold.
            for (int i = 0; i < 3000 && SendAll(fd, batch.data(), batch.size() * RECORD); i++)
            {
            }
            // Set when a send fails because the connection is gone, and also when all batches went
            // through. The log line checked later tells the two apart.
            stopped = true;
            close(fd);
        });
    int served = 0;
    // Keeps making full round trips while the other client floods the server, so a server that
    // blocked on it would be caught here. The count bounds the loop.
    while (!stopped && served < 100000)
    {
        ASSERT_EQ(ReadBytes(good, 500, 4), "good") << "after " << served << " round trips";
        served++;
    }
    greedy.join();
    EXPECT_NE(server.Process().WaitFor("closed: it does not read its replies", 5, 0, true),
              std::string::npos)
        << server.Process().Err();
    EXPECT_EQ(ReadBytes(good, 500, 4), "good");
    close(good);
}

TEST(MemoryServerDatagrams, ReadsAndWritesShareTheBlockAndRepliesGoToTheSender)
{
    Server server;
    ASSERT_TRUE(server.Start({"--quiet", "--udp"}));
    int tcp = ConnectTcp(server.Port());
    int u1 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int u2 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    LimitWaits(u1);
    LimitWaits(u2);
    sockaddr_in to = Loopback(server.Port() + 1);
    // The size is a separate argument so that a record can also be sent cut short.
    auto sendTo = [&](int fd, const MemoryMessage& m, size_t n)
    { return sendto(fd, &m, n, 0, (sockaddr*)&to, sizeof to) == (ssize_t)n; };
    // Waits at most 300 milliseconds, well below the limit set on the sockets, because several
    // checks expect no reply. False means that nothing came in that time or that the datagram was
    // not one record long.
    auto replied = [](int fd, MemoryMessage* m)
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 300) == 1 && recv(fd, m, RECORD, 0) == (ssize_t)RECORD;
    };

    ASSERT_TRUE(sendTo(u1, Record(MEMORY_MSG_WRITE, 960, 8, Pattern(7, 8).data()), RECORD));
    // As a std::string this literal ends at its first zero, so one byte is written. The other
    // three are still zero from the start, and the four read below are 0b 00 00 00.
    Write(tcp, 44, "\x0b\0\0\0");
    ASSERT_EQ(ReadBytes(tcp, 960, 8), Pattern(7, 8));

    ASSERT_TRUE(sendTo(u2, Record(MEMORY_MSG_READ, 44, 4), RECORD));
    MemoryMessage reply;
    ASSERT_TRUE(replied(u2, &reply));
    EXPECT_EQ(reply.Type, MEMORY_MSG_REPLY);
    EXPECT_EQ(std::string(reply.Data, 4), std::string("\x0b\0\0\0", 4));
    // The first socket has sent only a write, which is not answered, so anything waiting there
    // would be the other socket's reply gone astray.
    EXPECT_FALSE(replied(u1, &reply)) << "the reply went to a client that did not ask";

    // Wrong sizes, kinds and lengths are dropped without a reply; service goes on.
    MemoryMessage bad[] = {Record('x', 44, 4), Record(MEMORY_MSG_READ, 44, 65),
                           Record(MEMORY_MSG_READ, 44, -4)};
    for (const MemoryMessage& m : bad)
        ASSERT_TRUE(sendTo(u1, m, RECORD));
    // A read that would be good at full size, cut to 40 bytes, so only its size can be the reason
    // to drop it.
    ASSERT_TRUE(sendTo(u1, Record(MEMORY_MSG_READ, 44, 4), 40));
    char big[200] = {MEMORY_MSG_READ};
    ASSERT_EQ(sendto(u1, big, sizeof big, 0, (sockaddr*)&to, sizeof to), (ssize_t)sizeof big);
    // One wait covers all five bad datagrams. It comes before the good read below, so the reply
    // received after that can only belong to the good one.
    EXPECT_FALSE(replied(u1, &reply));
    ASSERT_TRUE(sendTo(u1, Record(MEMORY_MSG_READ, 960, 8), RECORD));
    ASSERT_TRUE(replied(u1, &reply));
    EXPECT_EQ(std::string(reply.Data, 8), Pattern(7, 8));
    close(u1);
    close(u2);
    close(tcp);
}

TEST(MemoryServerLife, LogsOneLinePerConnectionUnlessQuiet)
{
    for (bool quiet : {false, true})
    {
        SCOPED_TRACE(quiet ? "quiet" : "verbose");
        Server server;
        ASSERT_TRUE(
            server.Start(quiet ? std::vector<std::string>{"--quiet"} : std::vector<std::string>{}));
        int fd = ConnectTcp(server.Port());
        sockaddr_in local;
        socklen_t length = sizeof local;
        // The client's own address and port are what the server sees as its peer, so they identify
        // this connection's lines in the log.
        getsockname(fd, (sockaddr*)&local, &length);
        std::string peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
        // A full round trip makes sure the server has taken up the connection before it is closed.
        EXPECT_EQ(ReadBytes(fd, 0, 4), std::string(4, '\0'));
        close(fd);

        TestProcess& p = server.Process();
        // The wait is short when quiet, as the line is expected not to come and the time would be
        // spent in full.
        size_t closed = p.WaitFor("connection from " + peer + " closed: closed by the client\n",
                                  quiet ? 0.3 : 5, 0, true);
        if (quiet)
        {
            // Quiet means nothing at all on standard error, not just that the connection lines are
            // absent.
            EXPECT_EQ(p.Err(), "");
            continue;
        }
        ASSERT_NE(closed, std::string::npos) << p.Err();
        std::string err = p.Err();
        size_t opened = err.find("connection from " + peer + " opened\n");
        // If the opening line is missing, find returns npos, the largest value there is, so this
        // one comparison fails for a missing line as well as for a wrong order.
        EXPECT_LT(opened, closed) << err;
    }
}

TEST(MemoryServerAllow, OnlyTheNetworksAllowedMayConnectOrSendDatagrams)
{
    struct Case
    {
        std::vector<std::string> allow;
        bool served;
    } cases[] = {
        {{"--udp", "--allow", "10.0.0.0/8"}, false},
        {{"--udp", "--allow", "10.0.0.0/8", "--allow", "127.0.0.0/30"}, true},
        {{"--udp", "--allow=127.0.0.1"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.allow.back());
        Server server;
        ASSERT_TRUE(server.Start(c.allow));
        // Connecting succeeds even for a client that is not allowed, because the kernel completes
        // the handshake before the server can judge the address. A refusal shows as a close
        // afterwards.
        int tcp = ConnectTcp(server.Port());
        ASSERT_GE(tcp, 0);
        int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        LimitWaits(udp);
        sockaddr_in to = Loopback(server.Port() + 1);
        MemoryMessage request = Record(MEMORY_MSG_READ, 44, 4), reply;
        ASSERT_EQ(sendto(udp, &request, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
        sockaddr_in local;
        socklen_t length = sizeof local;
        // Must follow the sendto, which is what gives the socket its local port. Before that the
        // port would read as 0.
        getsockname(udp, (sockaddr*)&local, &length);
        std::string datagramPeer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));

        TestProcess& p = server.Process();
        if (c.served)
        {
            EXPECT_EQ(ReadBytes(tcp, 44, 4), std::string(4, '\0'));
            EXPECT_EQ(recv(udp, &reply, RECORD, 0), (ssize_t)RECORD);
            EXPECT_EQ(reply.Type, MEMORY_MSG_REPLY);
        }
        else
        {
            EXPECT_TRUE(ClosedByServer(tcp));
            EXPECT_NE(p.WaitFor("datagram from " + datagramPeer + " refused: not in --allow\n", 5,
                                0, true),
                      std::string::npos)
                << p.Err();
            getsockname(tcp, (sockaddr*)&local, &length);
            std::string tcpPeer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
            EXPECT_NE(
                p.WaitFor("connection from " + tcpPeer + " refused: not in --allow\n", 5, 0, true),
                std::string::npos)
                << p.Err();
            // The server has already logged its refusal by now, so 300 milliseconds replace the
            // five seconds set earlier for a reply that should not come.
            timeval t = {0, 300000};
            setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            EXPECT_LT(recv(udp, &reply, RECORD, 0), 0) << "a refused datagram was answered";
        }
        close(tcp);
        close(udp);
    }
}

TEST(MemoryServerAllow, NetworkAddressWithoutAllowWarnsThatAnyoneMayUseTheSession)
{
    struct Case
    {
        std::vector<std::string> args;
        bool warns;
    } cases[] = {
        {{"--bind", "0.0.0.0"}, true},
        {{"--bind", "0.0.0.0", "--allow", "192.168.1.0/24"}, false},
        {{"--bind", "127.0.0.2"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.size());
        // The port is held on loopback, so the server says its piece and cannot serve.
        int port = FreeLoopbackPort();
        int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        if (c.args[1] == "127.0.0.2")
            inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        ASSERT_EQ(bind(holder, (sockaddr*)&a, sizeof a), 0);
        listen(holder, 1);
        std::vector<std::string> argv = {MEMORY_SERVER, "--port", std::to_string(port)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TestProcess p;
        ASSERT_TRUE(p.Start(argv));
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 1);
        // The result is not tested. The call lets the error text arrive before the output is
        // searched for a warning.
        p.WaitFor("Address already in use", 2, 0, true);
        std::string warning = "kolm-memory-server: warning: serving on 0.0.0.0 with no --allow: "
                              "anyone who can reach it may read and write the session\n";
        EXPECT_EQ(p.Err().find(warning) != std::string::npos, c.warns) << p.Err();
        // Looks for the bare word too, so that the cases without a warning cannot pass merely
        // because one was worded differently.
        EXPECT_EQ(p.Err().find("warning") != std::string::npos, c.warns) << p.Err();
        close(holder);
    }
}

TEST(MemoryServerLife, StopSignalsEndItWithStatus0)
{
    for (int sig : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(sig);
        Server server;
        ASSERT_TRUE(server.Start({"--quiet"}));
        // A client is connected when the signal arrives, so the test also covers stopping with a
        // connection open.
        int fd = ConnectTcp(server.Port());
        ASSERT_EQ(ReadBytes(fd, 0, 4), std::string(4, '\0'));
        server.Process().Kill(sig);
        ASSERT_TRUE(server.Process().Wait(5));
        // Zero here means the process ended by its own exit and was not killed by the signal,
        // which is what would happen by default.
        EXPECT_EQ(server.Process().TermSignal(), 0);
        EXPECT_EQ(server.Process().ExitCode(), 0);
        EXPECT_TRUE(ClosedByServer(fd));
        close(fd);
    }
}

} // namespace
