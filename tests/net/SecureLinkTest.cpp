// The client's secure link against the real kolm-memory-server over loopback
// sockets, with real OpenSSL: a keyed link carries records (also through a
// slow link, or after the server asked for another hello), refusals and certificates that do not
// pass each end with their line, a server that never answers is given up, and bytes that the socket
// refuses for a while still arrive, whole and in order.
#include "DelayProxy.h"
#include "MemoryPeer.h"
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

typedef std::chrono::steady_clock Clock;

// Written to the server's key file with a newline after it, and searched for again in every error
// text of the refusals test, so that a message quoting the key makes that test fail.
const std::string KEY_LINE = "link-test-key-0123456789abcdefghijklmnopqrstuvwxyz";
const std::string OTHER_LINE = "another-key-0123456789abcdefghijklmnopqrstuvwxyz";

// Fills n bytes from the seed and the position, wrapped to a byte: seed 0 gives 5, 12, 19 and seed
// 1 gives 46, 53, 60. Seeds less than 256 apart differ at every position, because 41 is odd.
std::string Pattern(int seed, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(seed * 41 + (int)i * 7 + 5);
    return s;
}

// A connected non-blocking socket to 127.0.0.1:port, as the client makes one.
int ConnectNonBlocking(int port)
{
    int fd = ConnectTcp(port, 0);
    // The flags are read first so that only O_NONBLOCK is added. A failed connect goes back to the
    // caller as the negative value it was.
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends every byte through the link, waiting (within a bound) for room.
bool SendThrough(SecureLink* link, int fd, const void* bytes, size_t n)
{
    const char* p = (const char*)bytes;
    // One deadline for the whole call, not one for each wait, so a peer that takes a few bytes now
    // and then cannot hold the test longer.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (n > 0 && Clock::now() < deadline)
    {
        // The result is the count of bytes taken, which may be less than n. Zero means no room
        // now, and a negative value ends the attempt.
        int k = SecureLinkSend(link, p, (int)n);
        if (k < 0)
            return false;
        p += k;
        n -= (size_t)k;
        if (k == 0)
        {
            // A wait of at most 100 ms, after which the loop looks at its deadline again even if
            // the socket never gets room.
            pollfd w = {fd, POLLOUT, 0};
            poll(&w, 1, 100);
        }
    }
    // False here means that time ran out with bytes still unsent, of which the peer may already
    // have a part.
    return n == 0;
}

// Receives n bytes from the link, waiting (within a bound) for them.
bool ReceiveThrough(SecureLink* link, int fd, void* bytes, size_t n)
{
    char* p = (char*)bytes;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (n > 0 && Clock::now() < deadline)
    {
        int k = SecureLinkReceive(link, p, (int)n);
        // These two results end the reading at once. Any other negative result only means that
        // nothing can be read yet, and the loop waits.
        if (k == 0 || k == -2)
            return false;
        if (k > 0)
        {
            // A record may come in pieces, so the next call continues behind the bytes already
            // stored.
            p += k;
            n -= (size_t)k;
            continue;
        }
        // TLS may have to write before it can read on. Waiting for POLLIN alone could then sleep
        // while the peer waits for those bytes.
        pollfd r = {fd, (short)(POLLIN | (SecureLinkWantsWrite(link) ? POLLOUT : 0)), 0};
        // Bytes that the link already took from the socket no longer wake poll, so with some
        // pending the loop must call receive again without waiting.
        if (!SecureLinkHasPending(link))
            poll(&r, 1, 100);
    }
    return n == 0;
}

std::string ReadThrough(SecureLink* link, int fd, uint32_t address, int length)
{
    MemoryMessage request = Record(MEMORY_MSG_READ, address, length), reply;
    if (!SendThrough(link, fd, &request, RECORD) || !ReceiveThrough(link, fd, &reply, RECORD) ||
        reply.Type != MEMORY_MSG_REPLY)
        return "";
    return std::string(reply.Data, (size_t)length);
}

// What the tests share on disk: the directory, two key files with different keys, and three sets
// of certificates that the table of refusals combines.
struct Files
{
    std::string dir, key, other;
    TestCertificates certificates, stranger, elsewhere;
};

Files MakeFiles()
{
    Files f;
    f.dir = MakeTestDirectory("secure-link");
    f.key = WriteKeyFile(f.dir, "key", KEY_LINE + "\n");
    f.other = WriteKeyFile(f.dir, "other", OTHER_LINE + "\n");
    MakeTestCertificates(f.dir, "ours", {"DNS:localhost", "IP:127.0.0.1"}, &f.certificates);
    // Carries the same names as ours, so that a check against its CA fails for the issuer and not
    // for the name.
    MakeTestCertificates(f.dir, "stranger", {"DNS:localhost", "IP:127.0.0.1"}, &f.stranger);
    MakeTestCertificates(f.dir, "elsewhere", {"DNS:elsewhere.test"}, &f.elsewhere);
    return f;
}

// Also with a server whose only key exchange is one a client does not offer
// first (P-521, set by its OpenSSL configuration), so that the server asks for
// another hello: the key must be offered again in it.
TEST(SecureLink, AKeyedLinkCarriesRecordsAlsoThroughASlowLinkOrAfterARetriedHello)
{
    Files f = MakeFiles();
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", f.key}));
    DelayProxy slow;
    ASSERT_TRUE(slow.Start(port, 100));
    std::string configuration = f.dir + "/p521.cnf";
    {
        std::ofstream out(configuration);
        out << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = "
               "groups\n[groups]\nGroups = P-521\n";
    }
    int retryPort = FreeLoopbackPort();
    TestProcess retrying;
    ASSERT_TRUE(StartMemoryServer(retrying, MEMORY_SERVER, retryPort, {"--psk-file", f.key},
                                  {"OPENSSL_CONF=" + configuration}));
    const std::pair<const char*, int> paths[] = {
        {"direct", port}, {"100 ms round trip", slow.Port()}, {"a retried hello", retryPort}};
    for (const auto& path : paths)
    {
        SCOPED_TRACE(path.first);
        int through = path.second;
        int fd = ConnectNonBlocking(through);
        ASSERT_GE(fd, 0);
        SecureLinkSettings settings;
        settings.pskFile = f.key;
        SecureLinkOutcome outcome;
        std::string error;
        SecureLink* link =
            SecureLinkConnect(fd, "127.0.0.1", (unsigned short)through, settings, &outcome, &error);
        ASSERT_NE(link, nullptr) << error;
        EXPECT_EQ(outcome, SECURE_LINK_READY);
        // Several records in one go, then their reads.
        std::string batch;
        for (int i = 0; i < 8; i++)
        {
            MemoryMessage w =
                Record(MEMORY_MSG_WRITE, 1600 + (uint32_t)i * 24, 24, Pattern(i, 24).data());
            batch.append((const char*)&w, RECORD);
        }
        ASSERT_TRUE(SendThrough(link, fd, batch.data(), batch.size()));
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(ReadThrough(link, fd, 1600 + (uint32_t)i * 24, 24), Pattern(i, 24)) << i;
        SecureLinkClose(link);
        close(fd);
    }
    // The records went across encrypted: no pattern shows on the wire.
    std::string wire = slow.SentBy(0);
    EXPECT_GT(wire.size(), 8 * RECORD);
    EXPECT_EQ(wire.find(Pattern(3, 24)), std::string::npos);
}

TEST(SecureLink, RefusalsAndCertificatesThatDoNotPassEachHaveTheirLine)
{
    Files f = MakeFiles();
    // Four arguments, named one by one in the rows, since a row's server list is built from single
    // strings.
    const std::string certArgs[] = {"--tls-cert", f.certificates.certificateFile, "--tls-key",
                                    f.certificates.keyFile};
    // One row is one server start and one connection attempt: the server's extra arguments, the
    // client's key file, CA file and dialled name, and then the outcome and text that must follow.
    struct Case
    {
        const char* what;
        std::vector<std::string> server;
        std::string key, ca, dialled;
        SecureLinkOutcome outcome;
        // Only the beginning of the text is compared, so a row may stop where the TLS library's
        // own words would follow, as in "no TLS handshake (".
        const char* line; // after "Memory Server NAME:PORT: "
    } cases[] = {
        {"the key", {"--psk-file", f.key}, f.key, "", "127.0.0.1", SECURE_LINK_READY, ""},
        {"another key",
         {"--psk-file", f.key},
         f.other,
         "",
         "127.0.0.1",
         SECURE_LINK_REFUSED,
         "the Memory Server refused our key"},
        {"no key, a certificate check",
         {"--psk-file", f.key, certArgs[0], certArgs[1], certArgs[2], certArgs[3]},
         "",
         f.certificates.caFile,
         "127.0.0.1",
         SECURE_LINK_REFUSED,
         "the Memory Server refused our key"},
        {"a key, a plain server",
         {},
         f.key,
         "",
         "127.0.0.1",
         SECURE_LINK_FAILED,
         "no TLS handshake ("},
        {"the CA, by address",
         {certArgs[0], certArgs[1], certArgs[2], certArgs[3]},
         "",
         f.certificates.caFile,
         "127.0.0.1",
         SECURE_LINK_READY,
         ""},
        {"the CA, by name",
         {certArgs[0], certArgs[1], certArgs[2], certArgs[3]},
         "",
         f.certificates.caFile,
         "localhost",
         SECURE_LINK_READY,
         ""},
        {"another CA",
         {certArgs[0], certArgs[1], certArgs[2], certArgs[3]},
         "",
         f.stranger.caFile,
         "127.0.0.1",
         SECURE_LINK_UNTRUSTED,
         "its certificate is not trusted: "},
        {"a certificate for another name",
         {"--tls-cert", f.elsewhere.certificateFile, "--tls-key", f.elsewhere.keyFile},
         "",
         f.elsewhere.caFile,
         "localhost",
         SECURE_LINK_UNTRUSTED,
         "its certificate is not trusted: hostname mismatch"},
        {"a key the server does not take, and nothing to check its certificate by",
         {certArgs[0], certArgs[1], certArgs[2], certArgs[3]},
         f.key,
         "",
         "127.0.0.1",
         SECURE_LINK_UNTRUSTED,
         "its certificate is not trusted: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int port = FreeLoopbackPort();
        TestProcess server;
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, c.server));
        int fd = ConnectNonBlocking(port);
        ASSERT_GE(fd, 0);
        SecureLinkSettings settings;
        settings.pskFile = c.key;
        settings.caFile = c.ca;
        SecureLinkOutcome outcome;
        std::string error;
        SecureLink* link = SecureLinkConnect(fd, c.dialled.c_str(), (unsigned short)port, settings,
                                             &outcome, &error);
        EXPECT_EQ(outcome, c.outcome) << error;
        EXPECT_EQ(link != nullptr, c.outcome == SECURE_LINK_READY) << error;
        // A ready link must also carry data: four bytes at address 44 of the newly started server
        // read as zeros. Otherwise the error must begin, at position 0, with the name and port
        // dialled and then the row's line.
        if (link != nullptr)
            EXPECT_EQ(ReadThrough(link, fd, 44, 4), std::string(4, '\0'));
        else
            EXPECT_EQ(error.find("Memory Server " + c.dialled + ":" + std::to_string(port) + ": " +
                                 c.line),
                      0u)
                << error;
        EXPECT_EQ(error.find(KEY_LINE), std::string::npos);
        // In the rows without a link this call gets a null pointer.
        SecureLinkClose(link);
        close(fd);
    }
}

TEST(SecureLink, AKeyFileOthersMayReadIsRefusedBeforeAnyHandshake)
{
    Files f = MakeFiles();
    // Holds the very key the server takes, so a handshake would pass if one were made. Only the
    // mode 0644 can be the reason for the refusal.
    std::string open = WriteKeyFile(f.dir, "open", KEY_LINE + "\n", 0644);
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", f.key}));
    int fd = ConnectNonBlocking(port);
    SecureLinkSettings settings;
    settings.pskFile = open;
    SecureLinkOutcome outcome;
    std::string error;
    EXPECT_EQ(SecureLinkConnect(fd, "127.0.0.1", (unsigned short)port, settings, &outcome, &error),
              nullptr);
    EXPECT_EQ(outcome, SECURE_LINK_FAILED);
    // The full text is compared. It starts with the path and not with "Memory Server", since the
    // fault lies in the local file.
    EXPECT_EQ(error, open +
                         ": others may read or change the key file (mode 0644); make it yours "
                         "alone with chmod 600 " +
                         open);
    close(fd);
}

TEST(SecureLink, AServerThatNeverAnswersTheHandshakeIsGivenUp)
{
    Files f = MakeFiles();
    // A listener that accepts (in the kernel) and never says a word.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below. Nothing calls
    // accept: the listen queue is enough for the client's connect to succeed.
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, (sockaddr*)&a, &length);
    int port = ntohs(a.sin_port);
    int fd = ConnectNonBlocking(port);
    SecureLinkSettings settings;
    settings.pskFile = f.key;
    SecureLinkOutcome outcome;
    std::string error;
    // This call blocks until the link's own limit of 5 seconds runs out, so the test takes at
    // least that long.
    EXPECT_EQ(SecureLinkConnect(fd, "127.0.0.1", (unsigned short)port, settings, &outcome, &error),
              nullptr);
    EXPECT_EQ(outcome, SECURE_LINK_FAILED);
    EXPECT_EQ(error,
              "Memory Server 127.0.0.1:" + std::to_string(port) + ": no TLS handshake within 5 s");
    close(fd);
    close(listener);
}

TEST(SecureLink, BytesTheSocketRefusesForAWhileStillArriveWholeAndInOrder)
{
    Files f = MakeFiles();
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", f.key, "--quiet"}));
    int fd = ConnectNonBlocking(port);
    SecureLinkSettings settings;
    settings.pskFile = f.key;
    SecureLinkOutcome outcome;
    std::string error;
    SecureLink* link =
        SecureLinkConnect(fd, "127.0.0.1", (unsigned short)port, settings, &outcome, &error);
    ASSERT_NE(link, nullptr) << error;

    // The server stops reading; writes pile up until the socket takes no more.
    server.Kill(SIGSTOP);
    const int slots = 2048;
    int written = 0;
    bool refused = false;
    auto record = [](int i)
    { return Record(MEMORY_MSG_WRITE, (uint32_t)(i % slots) * 16, 16, Pattern(i, 16).data()); };
    std::string partial; // what is left of a record the link took only part of
    for (; written < 400000 && !refused; written++)
    {
        MemoryMessage w = record(written);
        int k = SecureLinkSend(link, (const char*)&w, (int)RECORD);
        ASSERT_GE(k, 0) << SecureLinkLastError(link);
        if (k < (int)RECORD)
        {
            partial.assign((const char*)&w + k, RECORD - (size_t)k);
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "the socket never filled";
    EXPECT_TRUE(SecureLinkWantsWrite(link));
    server.Kill(SIGCONT);

    // The rest goes after it, and every slot ends with the last record written to it.
    ASSERT_TRUE(SendThrough(link, fd, partial.data(), partial.size()));
    int total = written + 3 * slots;
    for (int i = written; i < total; i++)
    {
        MemoryMessage w = record(i);
        ASSERT_TRUE(SendThrough(link, fd, &w, RECORD)) << i;
    }
    for (int slot = 0; slot < slots; slot += 97)
    {
        int last = (total - 1) - ((total - 1 - slot) % slots);
        EXPECT_EQ(ReadThrough(link, fd, (uint32_t)slot * 16, 16), Pattern(last, 16)) << slot;
    }
    SecureLinkClose(link);
    close(fd);
}

} // namespace
