// Fuzz target: the Memory Server client's handling of what comes back. The
// input's first byte holds the number of reads (bits 0 to 2, one to eight) and
// whether a pipelined watch is asked for first (bit 3; bit 4 makes it a probe;
// its 16-bit address and signed 8-bit length follow). Then the reads (flags:
// bit 0 UDP, bit 1 a stranger's datagram first; a 16-bit address; a signed
// 8-bit length), then what the server sends: a 16-bit count and that many
// bytes of TCP stream, which may stop anywhere as when the server goes away,
// and one datagram per UDP read (a length byte and its bytes). Over TCP the
// stream's records go out for a read up to its first record that is not a
// push. A read must copy exactly the first bytes of a proper reply into a
// destination of exactly its length (over TCP, a reply of its own address and
// length, after the watch's own answer), and anything else must be a fatal
// error of status 1 that leaves the destination as it was (the client's hook,
// here a handler that returns). Pushes of the watched range must end in the
// client's table, one per range with the newest bytes; others are dropped, a
// push before any watch is a fault; the watch ends answered, refused or
// passed over as its answer says.
#include "FuzzSupport.h"
#include "MemoryClient.h"
#include "MemoryPeer.h"
#include "StandInServer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct Datagram
{
    std::vector<uint8_t> bytes;
    bool strangerFirst;
};

// The server's side of UDP: every request is answered with the next datagram
// queued for it, from the server's endpoint (after one from a stranger when asked).
struct UdpServer
{
    int stranger = -1;
    std::mutex mutex;
    std::deque<Datagram> replies;
    StandInServer server; // last: it stops before what it serves from goes
};

UdpServer udp;

// What the client's fatal-error hook was given during one read.
struct FatalSeen
{
    int count = 0;
    int status = 0;
};

FatalSeen fatal;

void TakeFatal(const Orla_Error* error, void*)
{
    fatal.count++;
    fatal.status = error->status;
}

int BoundLoopbackUdp()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0)
        FuzzFinding("cannot bind a UDP socket on 127.0.0.1");
    return s;
}

void AnswerRequest(const sockaddr_in& client)
{
    Datagram reply;
    {
        std::unique_lock<std::mutex> lock(udp.mutex);
        if (udp.replies.empty())
            return;
        reply = udp.replies.front();
        udp.replies.pop_front();
    }
    if (reply.strangerFirst)
    {
        MemoryMessage impostor;
        memset(&impostor, 0xA5, RECORD);
        impostor.Type = MEMORY_MSG_REPLY;
        sendto(udp.stranger, &impostor, RECORD, 0, (const sockaddr*)&client, sizeof client);
    }
    sendto(udp.server.UdpSocket(), reply.bytes.data(), reply.bytes.size(), 0,
           (const sockaddr*)&client, sizeof client);
}

struct Read
{
    bool overUdp;
    bool strangerFirst;
    unsigned short address;
    int length;
};

// The record the client must end up with: the bytes received, zeros after them.
MemoryMessage Received(const uint8_t* bytes, size_t count)
{
    MemoryMessage m;
    memset(&m, 0, RECORD);
    memcpy(&m, bytes, count < RECORD ? count : RECORD);
    return m;
}

// What the client should have made of the watch and the pushes.
struct WatchModel
{
    bool asked = false; // queued (a length of 1 to 64)
    bool probe = false;
    bool pending = false; // its answer awaited
    bool active = false;  // pushes of it go to the table
    int state = REMOTE_REQUEST_QUEUED;
    unsigned short address = 0;
    int length = 0;
    std::vector<char> answer; // what an answer copied
    bool pushed = false;      // a push waits in the table
    std::vector<char> push;
};

bool Matches(const MemoryMessage& m, uint32_t address, int32_t length)
{
    return m.Address == address && m.Length == length;
}

void CheckRequest(int peer, const Read& read)
{
    MemoryMessage request;
    if (recv(peer, &request, RECORD, MSG_DONTWAIT) != (ssize_t)RECORD)
        FuzzFinding("a TCP read sent no whole request");
    if (request.Type != MEMORY_MSG_READ || request.Address != read.address ||
        request.Length != read.length)
        FuzzFinding("a TCP read sent a request other than its own");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StandInServer::Handlers h;
    h.datagram = [](const char*, size_t, const sockaddr_in& from) { AnswerRequest(from); };
    StandInServer::Options o;
    o.tcp = false;
    o.udp = true;
    if (!udp.server.Start(h, o))
        FuzzFinding("cannot bind a UDP socket on 127.0.0.1");
    udp.stranger = BoundLoopbackUdp();
    if (!ConnectToRemoteMemoryUDP("127.0.0.1", (unsigned short)udp.server.UdpPort()))
        FuzzFinding("the client cannot open its UDP socket");
    SetRemoteMemoryErrorHandler(TakeFatal, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t first = in.Byte();
    std::vector<Read> reads(1 + first % 8);
    WatchModel watch;
    bool wantWatch = first & 8;
    watch.probe = first & 16;
    if (wantWatch)
    {
        watch.address = in.U16();
        watch.length = (int8_t)in.Byte();
    }
    for (Read& r : reads)
    {
        uint8_t flags = in.Byte();
        r.overUdp = flags & 1;
        r.strangerFirst = flags & 2;
        r.address = in.U16();
        r.length = (int8_t)in.Byte();
    }
    size_t streamLength = 0;
    const uint8_t* stream = in.Take(in.U16(), &streamLength);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        FuzzFinding("socketpair failed");
    MemorySocketIP = pair[0];
    if (streamLength == 0)
        shutdown(pair[1], SHUT_WR);

    char watchInto[MEMORY_MESSAGE_DATA];
    memset(watchInto, 0x5A, sizeof watchInto);
    RemoteMemoryRequest watchRequest = {watchInto, 0, 0, 0};
    if (wantWatch)
    {
        fatal = FatalSeen();
        long long id =
            RequestWatchOnRemoteMemoryIP(&watchRequest, watch.address, watch.length, watch.probe);
        bool lengthRefused = watch.length < 1 || watch.length > MEMORY_MESSAGE_DATA;
        if ((id == 0) != lengthRefused || (fatal.count > 0) != lengthRefused)
            FuzzFinding("a watch's length was judged wrongly");
        watch.asked = watch.pending = watch.active = !lengthRefused;
        if (watch.asked)
        {
            MemoryMessage request;
            if (recv(pair[1], &request, RECORD, MSG_DONTWAIT) != (ssize_t)RECORD ||
                request.Type != MEMORY_MSG_WATCH || !Matches(request, watch.address, watch.length))
                FuzzFinding("a watch sent a request other than its own");
        }
    }

    size_t streamAt = 0;
    for (const Read& r : reads)
    {
        MemoryMessage expected;
        memset(&expected, 0, RECORD);
        bool sizeRefused = r.length < 0 || r.length > MEMORY_MESSAGE_DATA;
        bool tcpFault = false;
        if (r.overUdp)
        {
            size_t count = 0;
            const uint8_t* bytes = in.Take(in.Byte(), &count);
            expected = Received(bytes, count);
            if (!sizeRefused)
            {
                std::lock_guard<std::mutex> lock(udp.mutex);
                udp.replies.push_back(
                    Datagram{std::vector<uint8_t>(bytes, bytes + count), r.strangerFirst});
            }
        }
        else if (!sizeRefused && MemorySocketIP == pair[0])
        {
            // The server answers what it was asked, no sooner: pushes, then
            // each request's answer, and the stream may end within a record.
            tcpFault = true;
            for (;;)
            {
                size_t count = streamLength - streamAt < RECORD ? streamLength - streamAt : RECORD;
                MemoryMessage m = Received(stream + streamAt, count);
                if (count > 0 &&
                    send(pair[1], stream + streamAt, count, MSG_NOSIGNAL) != (ssize_t)count)
                    FuzzFinding("the TCP stream did not fit the socket's buffer");
                streamAt += count;
                if (streamAt == streamLength)
                    shutdown(pair[1], SHUT_WR);
                if (count < RECORD)
                {
                    // A reply cut by the end still answers the oldest request.
                    bool answersWatch = watch.pending && Matches(m, watch.address, watch.length);
                    if (count > 0 && m.Type == MEMORY_MSG_REPLY && answersWatch)
                    {
                        watch.pending = false;
                        watch.state = REMOTE_REQUEST_ANSWERED;
                        watch.answer.assign(m.Data, m.Data + watch.length);
                    }
                    else if (count > 0 && m.Type == MEMORY_MSG_REPLY && !watch.pending &&
                             Matches(m, r.address, r.length))
                    {
                        expected = m;
                        tcpFault = false;
                    }
                    break;
                }
                if (m.Type == MEMORY_MSG_PUSH)
                {
                    if (!watch.asked || m.Length < 1 || m.Length > MEMORY_MESSAGE_DATA)
                        break;
                    if (watch.active && Matches(m, watch.address, watch.length))
                    {
                        watch.pushed = true;
                        watch.push.assign(m.Data, m.Data + m.Length);
                    }
                    continue;
                }
                bool answer = m.Type == MEMORY_MSG_REPLY || m.Type == MEMORY_MSG_REFUSAL;
                if (watch.pending)
                {
                    if (answer && Matches(m, watch.address, watch.length))
                    {
                        watch.pending = false;
                        watch.state = m.Type == MEMORY_MSG_REPLY ? REMOTE_REQUEST_ANSWERED
                                                                 : REMOTE_REQUEST_REFUSED;
                        if (m.Type == MEMORY_MSG_REPLY)
                            watch.answer.assign(m.Data, m.Data + watch.length);
                        else
                            watch.active = watch.pushed = false;
                        continue;
                    }
                    if (!(watch.probe && answer && Matches(m, r.address, r.length)))
                        break;
                    watch.pending = watch.active = watch.pushed = false;
                    watch.state = REMOTE_REQUEST_SKIPPED;
                }
                if (m.Type == MEMORY_MSG_REPLY && Matches(m, r.address, r.length))
                {
                    expected = m;
                    tcpFault = false;
                }
                break;
            }
        }

        // A connection that has failed sends no more requests.
        bool open = MemorySocketIP == pair[0];
        const size_t length = r.length > 0 ? size_t(r.length) : 0;
        // Exactly its length, so that a copy past it is a sanitizer finding;
        // a marker, so that a failed read is seen to have copied nothing.
        char* into = new char[length];
        memset(into, 0x5A, length);
        fatal = FatalSeen();
        if (r.overUdp)
            ReadFromRemoteMemoryUDP(into, r.address, r.length);
        else
            ReadFromRemoteMemoryIP(into, r.address, r.length);
        std::vector<char> destination(into, into + length);
        delete[] into;
        const bool ended = fatal.count > 0;

        if (!sizeRefused && !r.overUdp && open)
            CheckRequest(pair[1], r);
        // A reply over TCP must also answer this read's address and length.
        bool mustEnd = sizeRefused || expected.Type != MEMORY_MSG_REPLY ||
                       (!r.overUdp && (tcpFault || !open || expected.Address != r.address ||
                                       expected.Length != r.length));
        if (ended != mustEnd)
            FuzzFinding(ended ? "a proper reply was refused" : "a bad reply was taken");
        if (fatal.count > 1)
            FuzzFinding("one read gave more than one fatal error");
        if (ended && fatal.status != 1)
            FuzzFinding("a fatal error of a status other than 1");
        if (ended && std::count(destination.begin(), destination.end(), 0x5A) != (long)length)
            FuzzFinding("a failed read changed its destination");
        if (ended)
            break;
        if (!std::equal(destination.begin(), destination.end(), expected.Data))
            FuzzFinding("a read copied other bytes than its reply's");
    }

    // The watch ended as its answer said, and the table holds what was pushed.
    if (watch.asked)
    {
        if (watchRequest.state != watch.state &&
            !(watch.state == REMOTE_REQUEST_QUEUED && watchRequest.state == REMOTE_REQUEST_SENT))
            FuzzFinding("a watch ended otherwise than its answer said");
        if (watch.state == REMOTE_REQUEST_ANSWERED &&
            !std::equal(watch.answer.begin(), watch.answer.end(), watchInto))
            FuzzFinding("a watch copied other bytes than its answer's");
        if (watch.state != REMOTE_REQUEST_ANSWERED &&
            std::count(watchInto, watchInto + sizeof watchInto, 0x5A) != (long)sizeof watchInto)
            FuzzFinding("a watch not answered changed its destination");
    }
    RemoteMemoryPush push;
    bool taken = TakeRemoteMemoryPush(&push) == 1;
    if (taken != watch.pushed)
        FuzzFinding(taken ? "a push that should have been dropped was kept" : "a push was lost");
    if (taken && (push.address != watch.address || push.length != watch.length ||
                  memcmp(watch.push.data(), push.data, watch.push.size()) != 0))
        FuzzFinding("the table holds other bytes than the newest push's");
    if (TakeRemoteMemoryPush(&push) == 1)
        FuzzFinding("one range left two pushes in the table");

    {
        std::lock_guard<std::mutex> lock(udp.mutex);
        udp.replies.clear();
    }
    // The client closes its end itself when the stream failed.
    CloseRemoteMemoryIP();
    close(pair[1]);
    return 0;
}
