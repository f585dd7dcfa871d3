// Two users meeting over a keyed link, as they would between machines: a real
// kolm-memory-server with a shared key, reached through a delay proxy, and
// real kolm windows on a private X server. Copies without the key, with
// another one or with a key file others may read are refused with their
// lines, and nothing of theirs reaches the block.
#include "DelayProxy.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "TlsPeer.h"
#include "XWindow.h"

#include <chrono>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

const std::string KEY_LINE = "keyed-session-0123456789abcdefghijklmnopqrstuvwxyz";

std::string Tail(const std::string& s)
{
    return s.substr(s.size() > 1500 ? s.size() - 1500 : 0);
}

struct KeyedServer
{
    std::string dir, key;
    int port = 0;
    TestProcess process;

    bool Start()
    {
        dir = MakeTestDirectory("keyed-session");
        key = WriteKeyFile(dir, "session.psk", KEY_LINE + "\n");
        port = FreeLoopbackPort();
        return StartMemoryServer(process, MEMORY_SERVER, port, {"--psk-file", key});
    }
    // What the block holds, read over a link with the key.
    std::string Read(uint32_t address, int length)
    {
        TlsPeer reader;
        return reader.Connect(port, {key}) ? reader.Read(address, length) : "no link";
    }
};

void End(TestProcess& kolm)
{
    if (kolm.Exited())
        return;
    kolm.Kill(SIGTERM);
    if (!kolm.Wait(10))
        kolm.Kill(SIGKILL);
    kolm.Wait(10);
}

TEST(KeyedSession, APairWithTheKeyMeetsThroughADelayProxy)
{
    TestXServer x;
    ASSERT_TRUE(x.Start());
    KeyedServer server;
    ASSERT_TRUE(server.Start());
    DelayProxy link;
    ASSERT_TRUE(link.Start(server.port, 100));
    std::vector<std::string> env = {"KOLM_SERVER=127.0.0.1:" + std::to_string(link.Port()),
                                    "KOLM_PSK_FILE=" + server.key, "KOLM_FPS=30"};
    TestProcess one, two;
    ASSERT_TRUE(one.Start({KOLM_BINARY}, env));
    ASSERT_NE(one.WaitFor("Sou o cliente UM!\n", 30), std::string::npos) << Tail(one.Out());
    ASSERT_TRUE(two.Start({KOLM_BINARY}, env));
    ASSERT_NE(two.WaitFor("Sou o cliente DOIS!\n", 30), std::string::npos) << Tail(two.Out());
    // Each sees the other where the other stands.
    EXPECT_NE(two.WaitFor("Posicao do Parceiro:    0.00,    1.50,    5.00\n", 30),
              std::string::npos)
        << Tail(two.Out());
    EXPECT_NE(one.WaitFor("Posicao do Parceiro:    0.00,    1.50,   -1.00\n", 30),
              std::string::npos)
        << Tail(one.Out());
    EXPECT_EQ(server.Read(KolmLayout::IDENTITIES[0].slot, 4), std::string("\x0b\0\0\0", 4));
    EXPECT_EQ(server.Read(KolmLayout::IDENTITIES[1].slot, 4), std::string("\x16\0\0\0", 4));
    End(one);
    End(two);
    // Both links were TLS from their first byte: no record crossed in the clear.
    ASSERT_GE(link.Connections(), 2u);
    for (size_t c = 0; c < link.Connections(); c++)
    {
        std::string sent = link.SentBy(c);
        ASSERT_FALSE(sent.empty()) << c;
        EXPECT_EQ(sent[0], '\x16') << "connection " << c << " began without a TLS handshake";
    }
    EXPECT_EQ(server.process.Err().find("no valid key"), server.process.Err().rfind("no valid key"))
        << "a keyed copy was refused:\n"
        << server.process.Err();
}

TEST(KeyedSession, CopiesWithoutTheKeyOrWithAnotherAreRefusedWithTheirLinesAndWriteNothing)
{
    TestXServer x;
    ASSERT_TRUE(x.Start());
    KeyedServer server;
    ASSERT_TRUE(server.Start());
    std::string other =
        WriteKeyFile(server.dir, "other.psk", "another-key-0123456789abcdefghijklmnopqrstuvwxyz\n");
    std::string open = WriteKeyFile(server.dir, "open.psk", KEY_LINE + "\n", 0644);
    std::string where = "127.0.0.1:" + std::to_string(server.port);
    struct Case
    {
        const char* what;
        std::string keyFile; // empty: none
        std::string line;
        bool refusedByServer;
    } cases[] = {
        {"no key, plain records", "",
         "Memory Server " + where +
             " wants TLS with a key (KOLM_PSK_FILE): the Memory Server refused our key\n",
         true},
        {"another key", other,
         "Memory Server " + where + " (TLS): the Memory Server refused our key\n", true},
        {"a key file others may read", open,
         "KOLM_PSK_FILE or KOLM_TLS_CA cannot be used: " + open +
             ": others may read or change the key file (mode 0644)",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        size_t from = server.process.Err().size();
        std::vector<std::string> env = {"KOLM_SERVER=" + where, "KOLM_FPS=30"};
        if (!c.keyFile.empty())
            env.push_back("KOLM_PSK_FILE=" + c.keyFile);
        TestProcess kolm;
        ASSERT_TRUE(kolm.Start({KOLM_BINARY}, env));
        size_t at = kolm.WaitFor(c.line, 30);
        EXPECT_NE(at, std::string::npos) << Tail(kolm.Out());
        if (c.refusedByServer)
        {
            EXPECT_NE(server.process.WaitFor(
                          "kolm-memory-server: refused 127.0.0.1: no valid key\n", 10, from, true),
                      std::string::npos)
                << server.process.Err();
        }
        else
        {
            EXPECT_TRUE(kolm.Wait(10));
            EXPECT_EQ(kolm.ExitCode(), 1);
        }
        if (c.refusedByServer && at != std::string::npos)
        {
            // Refused once, it runs alone instead of asking again and again.
            EXPECT_NE(kolm.WaitFor("User:", 10, at), std::string::npos);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::string after = kolm.Out().substr(at);
            EXPECT_EQ(after.find("Reconnected"), std::string::npos) << Tail(after);
            EXPECT_FALSE(kolm.Exited());
        }
        End(kolm);
        EXPECT_EQ(kolm.Out().find("Sou o cliente"), std::string::npos) << Tail(kolm.Out());
        // No identity was claimed, no pose written.
        EXPECT_EQ(server.Read(KolmLayout::IDENTITIES[0].slot, 8), std::string(8, '\0'));
        EXPECT_EQ(server.Read(KolmLayout::IDENTITIES[1].slot, 8), std::string(8, '\0'));
        EXPECT_EQ(server.Read(KolmLayout::IDENTITIES[0].position, 24), std::string(24, '\0'));
    }
    EXPECT_EQ(server.process.Err().find(KEY_LINE), std::string::npos);
}

// A server that asks for client certificates serves the copy that shows the
// one KOLM_TLS_CERT and KOLM_TLS_KEY name, and refuses one without; a
// certificate without its key ends Kolm with its line.
TEST(KeyedSession, ACopyShowingItsCertificateIsServedWhereTheServerAsksForOne)
{
    TestXServer x;
    ASSERT_TRUE(x.Start());
    std::string dir = MakeTestDirectory("client-certificate");
    TestCertificates server, clients;
    ASSERT_TRUE(MakeTestCertificates(dir, "server", {"IP:127.0.0.1"}, &server));
    ASSERT_TRUE(MakeTestCertificates(dir, "clients", {}, &clients));
    int port = FreeLoopbackPort();
    TestProcess memory;
    ASSERT_TRUE(StartMemoryServer(memory, MEMORY_SERVER, port,
                                  {"--tls-cert", server.certificateFile, "--tls-key",
                                   server.keyFile, "--tls-client-ca", clients.caFile}));
    std::string where = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> env = {"KOLM_SERVER=" + where, "KOLM_FPS=30",
                                    "KOLM_TLS_CA=" + server.caFile};
    struct Case
    {
        const char* what;
        std::vector<std::string> certificate;
        std::string line;
        bool exits;
    } cases[] = {
        {"its certificate",
         {"KOLM_TLS_CERT=" + clients.certificateFile, "KOLM_TLS_KEY=" + clients.keyFile},
         "Sou o cliente UM!\n",
         false},
        {"no certificate",
         {},
         "Memory Server " + where + " (TLS): the Memory Server refused our key\n",
         false},
        {"a certificate without its key",
         {"KOLM_TLS_CERT=" + clients.certificateFile},
         "KOLM_TLS_CERT or KOLM_TLS_KEY cannot be used: a client certificate and its private key "
         "go together\n",
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> copyEnv = env;
        copyEnv.insert(copyEnv.end(), c.certificate.begin(), c.certificate.end());
        TestProcess kolm;
        ASSERT_TRUE(kolm.Start({KOLM_BINARY}, copyEnv));
        EXPECT_NE(kolm.WaitFor(c.line, 30), std::string::npos) << kolm.Out().substr(0, 1500);
        if (c.exits)
        {
            EXPECT_TRUE(kolm.Wait(10));
            EXPECT_EQ(kolm.ExitCode(), 1);
        }
        End(kolm);
    }
}

// Anyone behind the users' address can fill the server's cap on connections
// from it: a copy whose first connection is closed so waits the slots out and
// joins, plain or keyed, and a copy started later meets it. A close is no sign
// of a server without the swap: neither claims by token.
TEST(KeyedSession, ACopyWhoseFirstConnectionFindsTheCapFullJoinsOnceSlotsFreeAndMeetsALaterOne)
{
    TestXServer x;
    ASSERT_TRUE(x.Start());
    for (bool keyed : {false, true})
    {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        KeyedServer server;
        server.dir = MakeTestDirectory("cap-full");
        server.key = WriteKeyFile(server.dir, "session.psk", KEY_LINE + "\n");
        server.port = FreeLoopbackPort();
        std::vector<std::string> options = {"--max-per-peer", "2"};
        if (keyed)
            options.insert(options.end(), {"--psk-file", server.key});
        ASSERT_TRUE(StartMemoryServer(server.process, MEMORY_SERVER, server.port, options));
        // The cap is full: two connections held that say nothing (once the
        // check that the server is up has closed its own).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<int> held;
        for (int i = 0; i < 2; i++)
            held.push_back(ConnectTcp(server.port));
        ASSERT_GE(held[0], 0);
        ASSERT_GE(held[1], 0);

        std::string where = "127.0.0.1:" + std::to_string(server.port);
        std::vector<std::string> env = {"KOLM_SERVER=" + where, "KOLM_FPS=30"};
        if (keyed)
            env.push_back("KOLM_PSK_FILE=" + server.key);
        TestProcess one;
        ASSERT_TRUE(one.Start({KOLM_BINARY}, env));
        const std::string closed =
            "Memory Server " + where +
            (keyed ? " closed the connection before the TLS handshake ended\n"
                   : " closed the connection before its first reply\n");
        size_t said = one.WaitFor(closed, 10);
        EXPECT_NE(said, std::string::npos) << Tail(one.Out());
        // Held a few seconds, so that it retries more than once, then freed.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(one.Out().find("Successfully connected"), std::string::npos) << Tail(one.Out());
        for (int fd : held)
            close(fd);
        EXPECT_NE(one.WaitFor("Sou o cliente UM!\n", 20), std::string::npos) << Tail(one.Out());

        TestProcess two;
        ASSERT_TRUE(two.Start({KOLM_BINARY}, env));
        EXPECT_NE(two.WaitFor("Sou o cliente DOIS!\n", 20), std::string::npos) << Tail(two.Out());
        EXPECT_NE(two.WaitFor("Posicao do Parceiro:    0.00,    1.50,    5.00\n", 30),
                  std::string::npos)
            << Tail(two.Out());
        EXPECT_NE(one.WaitFor("Posicao do Parceiro:    0.00,    1.50,   -1.00\n", 30),
                  std::string::npos)
            << Tail(one.Out());
        End(one);
        End(two);
        for (TestProcess* kolm : {&one, &two})
        {
            EXPECT_EQ(kolm->Out().find("claiming by token"), std::string::npos)
                << Tail(kolm->Out());
            EXPECT_EQ(kolm->Out().find("refused our key"), std::string::npos) << Tail(kolm->Out());
        }
    }
}

} // namespace
