// kolm-memory-server with a shared key or a certificate, spoken to over real
// sockets on 127.0.0.1 with real OpenSSL: who reaches the block and who is
// refused, the key file's rules, --make-psk, the certificate's files, and
// where UDP is served.
#include "MemoryPeer.h"
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Byte i is seed * 37 + i * 5 + 2, cut to eight bits: seed 1 gives 39, 44, 49 and so on. Different
// small seeds start at different values, so data from one writer is not taken for another's.
std::string Pattern(int seed, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(seed * 37 + (int)i * 5 + 2);
    return s;
}

// The whole file as one string. A file that cannot be opened gives an empty string and no error,
// so callers must check for that where it matters.
std::string ReadFile(const std::string& name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both lines are longer than 32 characters, the shortest key the server takes. Tests search the
// server's output for KEY_LINE or its first 20 characters, so it must stay a text that no message
// would hold by chance.
const std::string KEY_LINE = "k3yL1ne-Qx7vRm2TzP9wLc4NbF8hJd6KsG1yEuA5";
const std::string OTHER_KEY_LINE = "0th3rK3y-Wn5Hq8Zr3Ct6Vm1Xp9Bk4Jf7Ls2Dg0Ya";

// A server on a free loopback port; its files live in the test's own directory.
class TlsServer : public ServerUnderTest
{
  public:
    TlsServer() : ServerUnderTest(MEMORY_SERVER) {}
};

// Whether something holds the UDP port: a server that serves datagrams does.
bool UdpPortTaken(int port)
{
    // The probe is a bind of its own. Only EADDRINUSE counts as taken; a bind that fails for
    // another reason reads as free. The socket is closed before returning, so the probe does not
    // keep the port itself.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    bool taken = bind(fd, (sockaddr*)&a, sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// One partner with the key stays connected while strangers come one after another. Each stranger
// tries to write at an address of its own, and the partner then reads that address to see whether
// anything arrived.
TEST(MemoryServerKey, OnlyAClientWithTheKeyReachesTheBlock)
{
    std::string dir = MakeTestDirectory("server-key");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    std::string other = WriteKeyFile(dir, "other", OTHER_KEY_LINE + "\n");
    TestCertificates certificates;
    ASSERT_TRUE(MakeTestCertificates(dir, "a", {"IP:127.0.0.1"}, &certificates));

    enum Kind
    {
        TLS,
        PLAIN
    };
    struct Client
    {
        const char* what;
        Kind kind;
        TlsPeerOptions options;
    };
    // Options are filled by position: key file, identity, CA file. The fourth row holds the right
    // key under a wrong identity, so the key alone must not be enough.
    const Client strangers[] = {
        {"no key", TLS, {}},
        {"no key, checking the certificate",
         TLS,
         {"", SECURE_LINK_PSK_IDENTITY, certificates.caFile}},
        {"another key", TLS, {other}},
        {"the key under another name", TLS, {key, "someone-else"}},
        {"plain records", PLAIN, {}},
    };
    // The second server also has a certificate. The same strangers must be refused there, so a
    // certificate beside the key opens no second way in.
    const std::vector<std::string> servers[] = {
        {"--psk-file", key},
        {"--psk-file", key, "--tls-cert", certificates.certificateFile, "--tls-key",
         certificates.keyFile},
    };
    for (const std::vector<std::string>& args : servers)
    {
        SCOPED_TRACE(args.size() > 2 ? "key and certificate" : "key");
        TlsServer server;
        ASSERT_TRUE(server.Start(args));
        // The probe that saw the server up came without a key either.
        ASSERT_NE(server.Process().WaitFor("refused 127.0.0.1: no valid key\n", 5, 0, true),
                  std::string::npos);
        TlsPeer partner;
        ASSERT_TRUE(partner.Connect(server.Port(), {key})) << partner.Error();
        ASSERT_TRUE(partner.WriteAndReadBack(44, "\x0b\0\0\0"));

        int n = 0;
        for (const Client& c : strangers)
        {
            SCOPED_TRACE(c.what);
            // n runs from 1 to 5, so the addresses are 1064, 1128 and so on up to 1320. With 16
            // bytes each, the writes overlap neither each other nor the partner's value at 44.
            uint32_t address = 1000 + (uint32_t)(++n) * 64;
            // Taken before the stranger connects, so that the wait below finds this stranger's
            // refusal and not that of an earlier one.
            size_t from = server.Process().Err().size();
            MemoryMessage write = Record(MEMORY_MSG_WRITE, address, 16, Pattern(n, 16).data());
            if (c.kind == PLAIN)
            {
                int fd = ConnectTcp(server.Port());
                ASSERT_TRUE(SendAll(fd, &write, RECORD));
                // Told in TLS's own words that this server wants TLS, then closed.
                char alert[sizeof SECURE_LINK_REFUSAL_ALERT - 1];
                EXPECT_TRUE(ReceiveAll(fd, alert, sizeof alert));
                // Both strings are built with a length, so a zero byte in the alert would not end
                // the comparison early. The array is one byte shorter than the literal, whose
                // closing zero is not sent.
                EXPECT_EQ(std::string(alert, sizeof alert),
                          std::string(SECURE_LINK_REFUSAL_ALERT, sizeof alert));
                EXPECT_TRUE(ClosedByServer(fd));
                close(fd);
            }
            else
            {
                TlsPeer stranger;
                // The write is sent even though the handshake failed: a refusal must also hold
                // against a client that carries on regardless.
                EXPECT_FALSE(stranger.Connect(server.Port(), c.options));
                stranger.SendRecord(write);
                EXPECT_TRUE(stranger.ClosedByServer());
            }
            EXPECT_NE(server.Process().WaitFor(
                          "kolm-memory-server: refused 127.0.0.1: no valid key\n", 5, from, true),
                      std::string::npos)
                << server.Process().Err();
            // Read only after the refusal is logged. Pattern(n, 16) has no zero byte for n from 1
            // to 5, so even one stored byte would show against the block's zeros.
            EXPECT_EQ(partner.Read(address, 16), std::string(16, '\0')) << "a stranger wrote";
        }
        // The partner was never disturbed, and nothing reveals the key.
        EXPECT_EQ(partner.Read(44, 4), std::string("\x0b\0\0\0", 4));
        EXPECT_EQ(server.Process().Err().find(KEY_LINE), std::string::npos);
        // The text has no closing bracket, so it matches the start-up line of both servers, with
        // the certificate or without.
        EXPECT_NE(server.Process().Err().find("(TLS 1.3 with a shared key"), std::string::npos);
    }
}

// Every bad file must end the server with status 1 before it serves, with a line that names the
// file and the reason but does not show the key.
TEST(MemoryServerKey, KeyFilesThatOthersMayReadOrThatHoldNoGoodKeyAreRefused)
{
    std::string dir = MakeTestDirectory("key-files");
    // Private to its owner, so that its kind and not its mode is what gets it refused.
    mkdir((dir + "/a-directory").c_str(), 0700);
    // Mode 0 means that no file is written: "missing" stays absent, and "a-directory" was made
    // above. The short key has 31 characters, one below the limit. A reason may be just the
    // beginning of the message, as with mode 0640.
    struct Case
    {
        const char* file;
        std::string line;
        unsigned mode;
        const char* reason;
    } cases[] = {
        {"readable", KEY_LINE + "\n", 0644,
         "others may read or change the key file (mode 0644); make it yours alone with chmod 600"},
        {"group", KEY_LINE + "\n", 0640, "others may read or change the key file (mode 0640)"},
        {"others-write", KEY_LINE + "\n", 0602,
         "others may read or change the key file (mode 0602)"},
        {"short", "0123456789abcdefghijklmnopqrstu\n", 0600,
         "the key is shorter than 32 characters"},
        {"two-lines", KEY_LINE + "\n" + KEY_LINE + "\n", 0600, "a key file holds one line"},
        {"control", KEY_LINE + "\t\n", 0600, "the key holds control characters"},
        {"missing", "", 0, "No such file or directory"},
        {"a-directory", "", 0, "not a regular file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        std::string file = dir + "/" + c.file;
        if (c.mode != 0)
        {
            ASSERT_EQ(WriteKeyFile(dir, c.file, c.line, c.mode), file);
        }
        TestProcess p;
        ASSERT_TRUE(p.Start(
            {MEMORY_SERVER, "--port", std::to_string(FreeLoopbackPort()), "--psk-file", file}));
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 1);
        EXPECT_NE(p.Err().find("kolm-memory-server: --psk-file " + file + ": " + c.reason),
                  std::string::npos)
            << p.Err();
        EXPECT_EQ(p.Err().find("serving"), std::string::npos);
        // Twenty characters are searched for rather than the whole line, so a key that was cut
        // short in a message is found too.
        EXPECT_EQ(p.Err().find(KEY_LINE.substr(0, 20)), std::string::npos) << "the key was shown";
    }
    // The same line, kept to its owner, serves.
    std::string good = WriteKeyFile(dir, "good", KEY_LINE + "\r\n");
    TlsServer server;
    // The server's file ends with a carriage return and a newline, the client's below with
    // nothing. The two agree on the key only if the line end is not part of it.
    ASSERT_TRUE(server.Start({"--psk-file", good}));
    TlsPeer partner;
    EXPECT_TRUE(partner.Connect(server.Port(), {WriteKeyFile(dir, "same", KEY_LINE)}))
        << partner.Error();
}

// Zero or fewer times gives an empty string. Repeat("Zq", 16) has 32 characters, just long enough
// that its length is not the reason for the refusal.
std::string Repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += piece;
    return s;
}

// Each row makes a key file in a directory of its own, sets owners and modes, and starts a server
// on it. The server must either serve or end with the row's reason.
TEST(MemoryServerKey, KeysOfAnotherUserInADirectoryOthersMayWriteOrEasyToGuessAreRefused)
{
    std::string dir = MakeTestDirectory("key-owners");
    // The effective user is the one who owns the files made here, and the one the server runs as.
    const uid_t me = geteuid();
    const uid_t other = 65534; // nobody
    // The weak keys all have 32 characters, so they pass the length rule and fail for being easy
    // to guess. For 32 random digits the expected figure is 32 * log2(10), about 106 bits, which
    // is below 128 although nothing in them repeats.
    struct Case
    {
        const char* what;
        std::string line;
        unsigned directoryMode;
        uid_t fileOwner;
        uid_t directoryOwner;
        const char* reason; // null: served
    } cases[] = {
        {"ours, private directory", KEY_LINE, 0700, me, me, nullptr},
        {"ours, a directory others may read", KEY_LINE, 0755, me, me, nullptr},
        {"another user's", KEY_LINE, 0700, other, me, "the key file belongs to nobody (uid 65534)"},
        {"a directory all may write", KEY_LINE, 0777, me, me,
         "may be written by others (mode 0777), who could put another key in its place"},
        {"a directory its group may write", KEY_LINE, 0770, me, me,
         "may be written by others (mode 0770)"},
        {"a sticky directory all may write", KEY_LINE, 01777, me, me,
         "may be written by others (mode 1777)"},
        {"a directory of another user", KEY_LINE, 0700, me, other, "belongs to nobody (uid 65534)"},
        {"32 times a", std::string(32, 'a'), 0700, me, me,
         "the key is too easy to guess: about 4 bits"},
        {"a pair repeated", Repeat("Zq", 16), 0700, me, me, "the key is too easy to guess"},
        {"digits in a run", "01234567890123456789012345678901", 0700, me, me,
         "the key is too easy to guess"},
        {"32 random digits", "83019475620358174926031857249061", 0700, me, me,
         "the key is too easy to guess: about 106 bits, fewer than 128"},
        {"a phrase", "Seven quiet hens walk past 14 red doors at dawn!", 0700, me, me, nullptr},
    };
    bool root = me == 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Only root may give a file to another user. Without root these rows are skipped with a
        // note and the others still run.
        if (!root && (c.fileOwner != me || c.directoryOwner != me))
        {
            printf("skipped (needs root to give a file away): %s\n", c.what);
            continue;
        }
        // The row's index serves as the directory name. This works because c is a reference into
        // cases; with a copy the subtraction would mean nothing.
        std::string place = dir + "/" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(place.c_str(), 0700), 0);
        std::string file = WriteKeyFile(place, "key", c.line + "\n");
        ASSERT_FALSE(file.empty());
        // Set with chmod and after the file is written: mkdir's mode is cut by the umask, so 0777
        // asked for there would commonly become 0755 and the row would test nothing.
        ASSERT_EQ(chmod(place.c_str(), c.directoryMode), 0);
        if (c.fileOwner != me)
        {
            // A group of -1 leaves the group as it is, so the owner is the only thing that
            // changes.
            ASSERT_EQ(chown(file.c_str(), c.fileOwner, (gid_t)-1), 0);
        }
        if (c.directoryOwner != me)
        {
            ASSERT_EQ(chown(place.c_str(), c.directoryOwner, (gid_t)-1), 0);
        }
        TestProcess p;
        ASSERT_TRUE(p.Start(
            {MEMORY_SERVER, "--port", std::to_string(FreeLoopbackPort()), "--psk-file", file}));
        if (c.reason == nullptr)
        {
            EXPECT_NE(p.WaitFor("kolm-memory-server: serving", 10, 0, true), std::string::npos)
                << p.Err();
            // The server handles SIGTERM and ends in order, with status 0; a process killed by the
            // signal would not exit with a status of its own.
            p.Kill(SIGTERM);
            ASSERT_TRUE(p.Wait(10));
            EXPECT_EQ(p.ExitCode(), 0);
            continue;
        }
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 1);
        // The beginning and the reason are looked for separately, because some messages name the
        // directory between the two.
        EXPECT_NE(p.Err().find("kolm-memory-server: --psk-file " + file + ": "), std::string::npos)
            << p.Err();
        EXPECT_NE(p.Err().find(c.reason), std::string::npos) << p.Err();
        EXPECT_EQ(p.Err().find(c.line.substr(0, 16)), std::string::npos) << "the key was shown";
    }
    // Through a link, the directory where the key lies counts too.
    std::string open = dir + "/open";
    // The path given to the server runs through a private directory, and only the link's target
    // lies in one that all may write. The message must name the target's directory, which shows
    // that the link was followed before judging.
    std::string safe = dir + "/safe";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(safe.c_str(), 0700), 0);
    std::string target = WriteKeyFile(open, "key", KEY_LINE + "\n");
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(symlink(target.c_str(), (safe + "/key").c_str()), 0);
    TestProcess p;
    ASSERT_TRUE(p.Start({MEMORY_SERVER, "--port", std::to_string(FreeLoopbackPort()), "--psk-file",
                         safe + "/key"}));
    ASSERT_TRUE(p.Wait(10));
    EXPECT_EQ(p.ExitCode(), 1);
    EXPECT_NE(p.Err().find("its directory " + open + " may be written by others"),
              std::string::npos)
        << p.Err();
}

// Two keys are made, so that they can be compared with each other and the second can play the
// stranger at the end.
TEST(MemoryServerKey, MakePskWritesAPrivateRandomKeyThatServesAndNeverReplacesAFile)
{
    std::string dir = MakeTestDirectory("make-psk");
    std::string made[2] = {dir + "/one.psk", dir + "/two.psk"};
    for (const std::string& file : made)
    {
        TestProcess p;
        ASSERT_TRUE(p.Start({MEMORY_SERVER, "--make-psk", file}));
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 0) << p.Err();
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so none
        // of those may be set beyond 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::string text = ReadFile(file);
        // This must come before the newline check. For an empty text, size() - 1 wraps to the same
        // value as npos, and the comparison below would pass.
        ASSERT_FALSE(text.empty());
        // The first newline is also the last character, so the file holds exactly one line and
        // ends it.
        EXPECT_EQ(text.find('\n'), text.size() - 1);
        EXPECT_GE(text.size() - 1, (size_t)SECURE_LINK_MIN_KEY_CHARACTERS);
        EXPECT_EQ(p.Out().find(text.substr(0, text.size() - 1)), std::string::npos);
    }
    EXPECT_NE(ReadFile(made[0]), ReadFile(made[1]));

    // Kept to compare after the second run: a refusal that had already emptied or rewritten the
    // file would lose the user's key.
    std::string before = ReadFile(made[0]);
    TestProcess again;
    ASSERT_TRUE(again.Start({MEMORY_SERVER, "--make-psk", made[0]}));
    ASSERT_TRUE(again.Wait(10));
    EXPECT_EQ(again.ExitCode(), 1);
    EXPECT_NE(again.Err().find("exists already"), std::string::npos) << again.Err();
    EXPECT_EQ(ReadFile(made[0]), before);

    TlsServer server;
    ASSERT_TRUE(server.Start({"--psk-file", made[0]}));
    TlsPeer partner, stranger;
    ASSERT_TRUE(partner.Connect(server.Port(), {made[0]})) << partner.Error();
    EXPECT_TRUE(partner.WriteAndReadBack(800, Pattern(9, 24)));
    // The second key is well made too, but it is not this server's, so it must not open it.
    EXPECT_FALSE(stranger.Connect(server.Port(), {made[1]}));
}

// Three separate CAs are made: one for the server, one whose clients are admitted, and one whose
// clients are not. The peers are tried first, then the client library, then command lines that
// must be turned down.
TEST(MemoryServerTls, WithAClientCaOnlyClientsWithItsCertificatesAreServed)
{
    std::string dir = MakeTestDirectory("client-ca");
    TestCertificates server, clients, strangers;
    ASSERT_TRUE(MakeTestCertificates(dir, "server", {"IP:127.0.0.1"}, &server));
    ASSERT_TRUE(MakeTestCertificates(dir, "clients", {}, &clients));
    ASSERT_TRUE(MakeTestCertificates(dir, "strangers", {}, &strangers));
    TlsServer tls;
    ASSERT_TRUE(tls.Start({"--tls-cert", server.certificateFile, "--tls-key", server.keyFile,
                           "--tls-client-ca", clients.caFile}));
    EXPECT_NE(tls.Process().Err().find("clients with certificates of --tls-client-ca"),
              std::string::npos)
        << tls.Process().Err();
    // The last row repeats the first after a client was served, so that admitting one client is
    // seen not to open the server to the next.
    struct Case
    {
        const char* what;
        std::string certificate, key;
        bool served;
    } cases[] = {
        {"no certificate", "", "", false},
        {"another CA's", strangers.certificateFile, strangers.keyFile, false},
        {"the CA's", clients.certificateFile, clients.keyFile, true},
        {"no certificate again", "", "", false},
    };
    int refused = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A client counts as served only if its write also comes back; a successful Connect alone
        // does not show that the server accepted it.
        TlsPeer client;
        // TLS 1.3 ends the client's handshake before the server has judged its certificate.
        bool served = client.Connect(tls.Port(), {"", "", server.caFile, c.certificate, c.key}) &&
                      client.WriteAndReadBack(700, Pattern(1, 8));
        EXPECT_EQ(served, c.served) << client.Error();
        refused += !c.served;
    }
    for (int i = 0; i < refused; i++)
        EXPECT_NE(
            tls.Process().WaitFor("refused 127.0.0.1: no valid client certificate\n", 5, 0, true),
            std::string::npos)
            << tls.Process().Err();

    // The client library shows the certificate it is given.
    EXPECT_STREQ(SetRemoteMemoryClientCertificate(clients.certificateFile.c_str(), nullptr),
                 "a client certificate and its private key go together");
    EXPECT_EQ(
        SetRemoteMemoryClientCertificate(clients.certificateFile.c_str(), clients.keyFile.c_str()),
        nullptr);
    // No key is given, only the CA that the server's certificate is checked against. Both settings
    // must be in place before the connection is made.
    EXPECT_EQ(SetRemoteMemorySecurity(nullptr, server.caFile.c_str()), nullptr);
    ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)tls.Port()), 1);
    // back starts at 0, so a read that brings nothing is seen. Address 720 lies clear of the bytes
    // 700 to 707 that the peers above wrote.
    uint32_t sent = 0xC0FFEE, back = 0;
    WriteOnRemoteMemoryIP(&sent, 720, 4);
    ReadFromRemoteMemoryIP(&back, 720, 4);
    EXPECT_EQ(back, sent);
    CloseRemoteMemoryIP();
    // The settings belong to the process and not to a connection, so they are cleared for the
    // tests that run after this one.
    EXPECT_EQ(SetRemoteMemoryClientCertificate(nullptr, nullptr), nullptr);
    EXPECT_EQ(SetRemoteMemorySecurity(nullptr, nullptr), nullptr);

    // It asks for a certificate of the server's own and no key; a CA file must be one.
    std::string bad = WriteKeyFile(dir, "not-a-ca.pem", "nothing here\n");
    // Status 2 stands for options that do not fit together, status 1 for a file that cannot be
    // used.
    struct Refusal
    {
        std::vector<std::string> args;
        int status;
        const char* line;
    } refusals[] = {
        {{"--tls-client-ca", clients.caFile},
         2,
         "--tls-client-ca needs --tls-cert and no --psk-file"},
        {{"--tls-client-ca", clients.caFile, "--tls-cert", server.certificateFile, "--tls-key",
          server.keyFile, "--psk-file", WriteKeyFile(dir, "key", KEY_LINE + "\n")},
         2,
         "--tls-client-ca needs --tls-cert and no --psk-file"},
        {{"--tls-client-ca", bad, "--tls-cert", server.certificateFile, "--tls-key",
          server.keyFile},
         1,
         "--tls-client-ca "},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.line);
        std::vector<std::string> argv = {MEMORY_SERVER, "--port",
                                         std::to_string(FreeLoopbackPort())};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        TestProcess p;
        ASSERT_TRUE(p.Start(argv));
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), r.status);
        EXPECT_NE(p.Err().find(r.line), std::string::npos) << p.Err();
    }
}

TEST(MemoryServerTls, CertificateFilesThatCannotServeEndItWithAReason)
{
    std::string dir = MakeTestDirectory("certificates");
    // Two complete sets are needed so that a's certificate can be paired with b's key: both files
    // are good alone and wrong together.
    TestCertificates a, b;
    ASSERT_TRUE(MakeTestCertificates(dir, "a", {"IP:127.0.0.1"}, &a));
    ASSERT_TRUE(MakeTestCertificates(dir, "b", {"IP:127.0.0.1"}, &b));
    // The first two rows leave out half of the pair. The others name both files, but one is
    // absent, one holds a key where a certificate belongs, and one holds the key of another
    // certificate.
    struct Case
    {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"--tls-cert", a.certificateFile}, "--tls-cert and --tls-key go together"},
        {{"--tls-key", a.keyFile}, "--tls-cert and --tls-key go together"},
        {{"--tls-cert", dir + "/none.pem", "--tls-key", a.keyFile},
         "--tls-cert " + dir + "/none.pem"},
        {{"--tls-cert", a.keyFile, "--tls-key", a.keyFile}, "--tls-cert "},
        {{"--tls-cert", a.certificateFile, "--tls-key", b.keyFile},
         "it is not the key of the certificate"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        std::vector<std::string> argv = {MEMORY_SERVER, "--port",
                                         std::to_string(FreeLoopbackPort())};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TestProcess p;
        ASSERT_TRUE(p.Start(argv));
        ASSERT_TRUE(p.Wait(10));
        // A line that cannot work is a usage error; files that cannot serve end it with 1.
        EXPECT_EQ(p.ExitCode(), c.reason.find("go together") != std::string::npos ? 2 : 1);
        EXPECT_NE(p.Err().find(c.reason), std::string::npos) << p.Err();
    }
    // A certificate proves the server; a client that checks it is served.
    TlsServer server;
    ASSERT_TRUE(server.Start({"--tls-cert", a.certificateFile, "--tls-key", a.keyFile}));
    TlsPeer client;
    ASSERT_TRUE(client.Connect(server.Port(), {"", SECURE_LINK_PSK_IDENTITY, a.caFile}))
        << client.Error();
    EXPECT_TRUE(client.WriteAndReadBack(900, Pattern(3, 8)));
    // The closing bracket matters: it shows that the line speaks of a certificate alone and of no
    // shared key.
    EXPECT_NE(server.Process().Err().find("(TLS 1.3 with a certificate)"), std::string::npos);
}

// Each row is tested from three sides: whether the port is held, whether a read by datagram is
// answered, and what the start-up line says. The three must agree.
TEST(MemoryServerUdp, DatagramsAreServedOnlyWithUdpAndNeverWithAKeyOrACertificate)
{
    std::string dir = MakeTestDirectory("udp");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    TestCertificates certificates;
    ASSERT_TRUE(MakeTestCertificates(dir, "a", {"IP:127.0.0.1"}, &certificates));
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* address; // where the datagram goes
        bool served;
    } cases[] = {
        {"plain on loopback", {}, "127.0.0.1", false},
        {"plain on 127.0.0.2", {"--bind", "127.0.0.2"}, "127.0.0.2", false},
        {"--udp on loopback", {"--udp"}, "127.0.0.1", true},
        {"--udp on 127.3.9.9", {"--udp", "--bind", "127.3.9.9"}, "127.3.9.9", true},
        {"a key", {"--psk-file", key}, "127.0.0.1", false},
        {"a certificate",
         {"--tls-cert", certificates.certificateFile, "--tls-key", certificates.keyFile},
         "127.0.0.1",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int port = FreeLoopbackPort();
        std::vector<std::string> argv = {MEMORY_SERVER, "--port", std::to_string(port)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TestProcess p;
        ASSERT_TRUE(p.Start(argv));
        // The server must be up before the checks below, or a row that expects no answer would
        // pass just because it was asked too early.
        ASSERT_NE(p.WaitFor("kolm-memory-server: serving", 10, 0, true), std::string::npos)
            << p.Err();
        int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // UDP is served on the port after the TCP one. The loopback address filled in here is then
        // replaced by the row's own.
        sockaddr_in a = Loopback(port + 1);
        inet_pton(AF_INET, c.address, &a.sin_addr);
        if (strcmp(c.address, "127.0.0.1") == 0)
        {
            EXPECT_EQ(UdpPortTaken(port + 1), c.served);
        }
        MemoryMessage read = Record(MEMORY_MSG_READ, 44, 4), reply;
        // Without a time limit, recv would wait forever in the rows where no answer may come.
        // After one second it returns -1, which counts as not served.
        timeval t = {1, 0};
        setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        sendto(u, &read, RECORD, 0, (sockaddr*)&a, sizeof a);
        EXPECT_EQ(recv(u, &reply, RECORD, 0) == (ssize_t)RECORD, c.served);
        close(u);
        // The start-up line says whether UDP is served, and that --allow does not cover it.
        EXPECT_EQ(p.Err().find("UDP off") == std::string::npos, c.served) << p.Err();
        EXPECT_EQ(p.Err().find("--allow does not cover UDP") != std::string::npos, c.served)
            << p.Err();
    }
    // A datagram carries no key: asking for UDP beside one is a mistake.
    TestProcess p;
    ASSERT_TRUE(p.Start({MEMORY_SERVER, "--udp", "--psk-file", key}));
    ASSERT_TRUE(p.Wait(10));
    EXPECT_EQ(p.ExitCode(), 2);
    EXPECT_NE(p.Err().find("--udp cannot be used with --psk-file or --tls-cert"), std::string::npos)
        << p.Err();
}

TEST(MemoryServerLife, RaisesItsDescriptorLimitToTheHardLimitAndLogsIt)
{
    // Skipped, not failed, where the tool is absent, since the test cannot lower the limit for the
    // server without it.
    if (access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "needs prlimit to start the server with a low limit";
    int port = FreeLoopbackPort();
    TestProcess p;
    // The soft limit is 256 and the hard limit 4096. prlimit then replaces itself with the server,
    // so p.Pid() below is the server's own process.
    ASSERT_TRUE(p.Start(
        {"/usr/bin/prlimit", "--nofile=256:4096", MEMORY_SERVER, "--port", std::to_string(port)}));
    ASSERT_NE(p.WaitFor("kolm-memory-server: serving", 10, 0, true), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("kolm-memory-server: at most 4096 descriptors open at once (raised "
                           "from 256)\n"),
              std::string::npos)
        << p.Err();
    // The log line is only what the server says of itself; the kernel's own table shows whether
    // the limit was really raised. The server must still be running, as the entry goes away with
    // the process.
    std::string limits = ReadFile("/proc/" + std::to_string(p.Pid()) + "/limits");
    // The first number is the soft limit and the second the hard one. The spaces are part of the
    // match and follow the column widths of the table.
    EXPECT_NE(limits.find("Max open files            4096                 4096"), std::string::npos)
        << limits;
}

} // namespace
