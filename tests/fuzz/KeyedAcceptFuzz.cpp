// Fuzz target: the keyed Memory Server's accept path, in process: its TLS
// context with a shared key (ServerTlsStart), a connection's end of the link
// (SecureLinkAccept) and its handshake steps, then the records that come
// through the link to the record handling, as the server's event loop drives
// them. The two ends of the link are a socket pair. The input's first byte
// picks who speaks:
// - even: a stranger without the key; the rest of the input is its bytes
//   (TLS hellos, records), in pieces of the second byte's length (0: all at
//   once). No handshake may pass, whatever it sends.
// - odd: a client with the key finishes its handshake first; then the rest is
//   either records through its link (second byte even), whose replies must be
//   those of the record handling on the plain stream, or raw bytes on the
//   socket after the handshake (odd), which can give the server no record.
#include "FuzzSupport.h"
#include "MemoryServer.h"
#include "SecureLink.h"
#include "ServerTls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

static const uint32_t BLOCK = 4096;
// Steps of a handshake between two ends in one process: far more than TLS needs.
static const int MAX_STEPS = 64;

struct Ends
{
    int server = -1;
    int client = -1;
};

static ServerTls Tls;
static SecureLinkSettings ClientSettings;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string keyFile = ScratchDirectory() + "/key";
    std::string error;
    if (!SecureLinkMakeKey(keyFile.c_str(), &error) ||
        !ServerTlsStart(&Tls, keyFile.c_str(), nullptr, nullptr, nullptr, &error))
    {
        fprintf(stderr, "keyed accept: %s\n", error.c_str());
        FuzzFinding("cannot start the server's TLS with a key");
    }
    ClientSettings.pskFile = keyFile;
    return 0;
}

static bool MakeEnds(Ends* ends)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    ends->server = pair[0];
    ends->client = pair[1];
    return true;
}

static void CloseEnds(Ends* ends)
{
    close(ends->server);
    close(ends->client);
}

// Writes what the socket takes now; the count written.
static size_t WriteSome(int fd, const uint8_t* bytes, size_t length)
{
    size_t done = 0;
    while (done < length)
    {
        ssize_t n = send(fd, bytes + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// The server's records: what arrives through the link is taken by the record
// handling, and its replies are handed back to the link. False once the link
// or the stream has failed.
struct ServerEnd
{
    SecureLink* link = nullptr;
    unsigned char block[BLOCK] = {};
    MemoryRecordStream stream = {};
    std::vector<char> out;
    size_t sent = 0;
    size_t received = 0;
    bool open = true;
};

static void ServeOnce(ServerEnd& s)
{
    char chunk[4096];
    while (s.open)
    {
        int n = SecureLinkReceive(s.link, chunk, (int)sizeof chunk);
        if (n == -1)
            break;
        if (n <= 0)
        {
            s.open = false;
            break;
        }
        s.received += size_t(n);
        std::string bad;
        if (!TakeMemoryRecords(s.block, BLOCK, &s.stream, chunk, size_t(n), &s.out, &bad))
            s.open = false;
    }
    while (s.sent < s.out.size())
    {
        int n = SecureLinkSend(s.link, s.out.data() + s.sent, (int)(s.out.size() - s.sent));
        if (n <= 0)
            break;
        s.sent += size_t(n);
    }
}

// A stranger's bytes: the handshake must fail or wait for more, never pass.
static void Stranger(Ends& ends, FuzzInput& in)
{
    size_t piece = in.Byte();
    SecureLink* link = SecureLinkAccept(Tls.context, ends.server);
    if (link == nullptr)
        FuzzFinding("the server cannot set up a connection's TLS");
    bool closed = false;
    for (int step = 0; step < 4096; step++)
    {
        size_t taken = 0;
        const uint8_t* bytes = in.Take(piece == 0 ? in.Left() : piece, &taken);
        if (taken > 0 && WriteSome(ends.client, bytes, taken) < taken)
            closed = true;
        if (in.Empty() && !closed)
        {
            shutdown(ends.client, SHUT_WR);
            closed = true;
        }
        SecureLinkOutcome outcome;
        int done = SecureLinkHandshake(link, &outcome);
        if (done == 1)
            FuzzFinding("a client without the key finished the handshake");
        if (done < 0 || (closed && in.Empty() && step > 8))
            break;
        // Whatever the server answered is read and dropped, so that it never waits for room.
        char answer[4096];
        while (recv(ends.client, answer, sizeof answer, 0) > 0)
        {
        }
    }
    SecureLinkClose(link);
}

// Drives both ends' handshakes until both are done; false when one fails.
static bool Handshake(SecureLink* server, SecureLink* client)
{
    int serverDone = 0, clientDone = 0;
    for (int step = 0; step < MAX_STEPS && (serverDone != 1 || clientDone != 1); step++)
    {
        SecureLinkOutcome outcome;
        if (clientDone != 1)
            clientDone = SecureLinkHandshake(client, &outcome);
        if (serverDone != 1)
            serverDone = SecureLinkHandshake(server, &outcome);
        if (clientDone < 0 || serverDone < 0)
            return false;
    }
    return serverDone == 1 && clientDone == 1;
}

static void KeyHolder(Ends& ends, FuzzInput& in)
{
    bool raw = (in.Byte() & 1) != 0;
    std::string error;
    SecureLink* client = SecureLinkStart(ends.client, "127.0.0.1", ClientSettings, &error);
    ServerEnd s;
    s.link = SecureLinkAccept(Tls.context, ends.server);
    if (client == nullptr || s.link == nullptr)
        FuzzFinding("cannot set up the two ends of a keyed link");
    if (!Handshake(s.link, client))
        FuzzFinding("a client with the key did not finish the handshake");
    if (!SecureLinkUsedKey(s.link))
        FuzzFinding("a keyed handshake did not use the key");

    size_t length = 0;
    const uint8_t* rest = in.Rest(&length);
    if (raw)
    {
        // Bytes that are no records of this session's keys give the server nothing.
        size_t written = 0;
        for (int round = 0; round < 256 && s.open; round++)
        {
            written += WriteSome(ends.client, rest + written, length - written);
            if (written == length)
                shutdown(ends.client, SHUT_WR);
            ServeOnce(s);
            if (written == length && round > 2)
                break;
        }
        if (s.received != 0)
            FuzzFinding("raw bytes after the handshake reached the records");
    }
    else
    {
        // Records through the link: the replies are the record handling's on the plain stream.
        unsigned char plainBlock[BLOCK] = {};
        MemoryRecordStream plainStream = {};
        std::vector<char> expected;
        std::string bad;
        TakeMemoryRecords(plainBlock, BLOCK, &plainStream, (const char*)rest, length, &expected,
                          &bad);
        size_t handed = 0;
        std::vector<char> replies;
        for (int round = 0; round < 4096 && s.open; round++)
        {
            if (handed < length)
            {
                int n = SecureLinkSend(client, (const char*)rest + handed, (int)(length - handed));
                if (n < 0)
                    FuzzFinding("the client's link failed");
                handed += size_t(n);
            }
            ServeOnce(s);
            char answer[4096];
            int got;
            while ((got = SecureLinkReceive(client, answer, (int)sizeof answer)) > 0)
                replies.insert(replies.end(), answer, answer + got);
            if (handed == length && s.received == length && s.sent == s.out.size() &&
                replies.size() == expected.size())
                break;
        }
        if (s.open && replies != expected)
            FuzzFinding("the replies through the link differ from the plain stream's");
        if (s.open && memcmp(s.block, plainBlock, BLOCK) != 0)
            FuzzFinding("the block differs from the plain stream's");
    }
    SecureLinkClose(client);
    SecureLinkClose(s.link);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    Ends ends;
    if (!MakeEnds(&ends))
        FuzzFinding("cannot make a socket pair");
    if ((in.Byte() & 1) == 0)
        Stranger(ends, in);
    else
        KeyHolder(ends, in);
    CloseEnds(&ends);
    return 0;
}
