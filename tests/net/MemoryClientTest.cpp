// The Memory Server client against a capturing peer on 127.0.0.1: the bytes of
// every record, reads and their replies over both transports, and the paths
// that end the process (run in a small probe program).
#include "MemoryPeer.h"
#include "StandInServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// How the peer answers a read request on the TCP connection.
enum class Answer
{
    Whole,
    // The pieces grow from 1 byte to 5, 17 and 53, so the reply is cut inside its header as well
    // as inside its data.
    InPieces,
    // Close and Reset both end the connection on the first read request after the greeting,
    // without sending any reply; they differ in the reset flag alone.
    Close,
    Reset,
    Silent,      // never answers
    HalfThenNot, // sends half a reply, then nothing
    Twice,       // answers, then answers again
    Elsewhere    // answers with the address after the one asked for
};

// The reply a peer gives for a read: byte i of the data is the low byte of address + i.
MemoryMessage ReplyFor(const MemoryMessage& request)
{
    // The record goes out as raw memory, so it is cleared first: padding between the fields would
    // otherwise carry stray stack bytes.
    MemoryMessage reply;
    memset(&reply, 0, sizeof reply);
    reply.Type = MEMORY_MSG_REPLY;
    reply.Address = request.Address;
    reply.Length = request.Length;
    // The whole data block is filled even when the request asks for less, so a client that copies
    // more than its length leaves visible wrong bytes. Address 800 is 0x320, so its data begins
    // 0x20, 0x21; address 65535 gives 0xFF and then wraps to 0x00.
    for (int i = 0; i < MEMORY_MESSAGE_DATA; i++)
        reply.Data[i] = (char)(request.Address + i);
    return reply;
}

// Listens on TCP P and UDP P + 1 of 127.0.0.1, keeps every byte it gets and
// answers reads as told, on a thread of its own. A connection's first round
// trip (a read of nothing) is answered at once and kept apart.
class TestPeer
{
  public:
    // The server is stopped before foreign_ is closed, because the datagram handler sends through
    // that socket from the server's thread and could otherwise use a closed or reused descriptor.
    ~TestPeer()
    {
        server_.Stop();
        if (foreign_ >= 0)
            close(foreign_);
    }

    // Port 0 leaves the choice of a port to the system, and Port() then tells which one it was. A
    // false result means that the server could not listen, which the test on a fixed port uses to
    // skip itself.
    bool Start(int port = 0)
    {
        // This socket is not bound, so its first send gives it a port of its own. That makes it a
        // sender other than the server although it shares the address.
        foreign_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        StandInServer::Handlers h;
        h.accepted = [this](StandInServer::Connection&)
        {
            std::lock_guard<std::mutex> lock(mutex_);
            accepted_ = true;
            changed_.notify_all();
        };
        h.received = [this](StandInServer::Connection& c) { ServeStream(c); };
        h.ended = [this](StandInServer::Connection&)
        {
            // The greeting state is cleared so that the next connection's first record is again
            // taken as a greeting. closed_ stays set, and the bytes in tcp_ are kept for tests
            // that look at them after the end.
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            greeted_ = false;
            greeting_.clear();
            changed_.notify_all();
        };
        h.datagram = [this](const char* bytes, size_t n, const sockaddr_in& from)
        { ServeDatagram(bytes, n, from); };
        StandInServer::Options o;
        o.port = port;
        o.udp = true;
        o.backlog = 4;
        // The greeting, the collected bytes and the serving position exist once per peer, not per
        // connection, so two clients at a time would mix their records.
        o.maxConnections = 1;
        return server_.Start(h, o);
    }
    int Port() const { return server_.Port(); }

    // The three setters may be called while the server thread runs, which is why their fields are
    // atomic. They change how later requests are answered and leave the recording of bytes alone.
    void AnswerTcp(Answer a) { answer_ = a; }
    void DropUdpReads(int count) { udpDrops_ = count; }
    void AnswerUdpFromAStrangerFirst() { stranger_ = true; }

    // The TCP bytes once at least n have come, or once the connection ended.
    std::string TcpBytes(size_t n, double seconds = 5)
    {
        // What has come is returned even when the wait runs out, so the caller must check the
        // size. Asking for more than is expected, with a short time, is how a test shows that
        // nothing further was sent. The greeting is left out unless it was something other than a
        // read of length 0.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return tcp_.size() >= n || closed_; });
        return tcp_;
    }
    bool WaitClosed(double seconds = 5)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return closed_; });
    }
    bool Accepted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepted_;
    }
    std::vector<std::string> Datagrams(size_t n, double seconds = 5)
    {
        // Requests that are dropped on purpose and datagrams of a wrong size are counted here too,
        // so the size shows how often a client asked and not how often it was answered.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return datagrams_.size() >= n; });
        return datagrams_;
    }

  private:
    void ServeStream(StandInServer::Connection& c)
    {
        // The lock covers the collected bytes and the greeting, which test threads read or wait
        // on. The input is moved out and then cleared, since a moved-from string has no specified
        // content and would otherwise be taken in twice.
        std::unique_lock<std::mutex> lock(mutex_);
        std::string in = std::move(c.in);
        c.in.clear();
        size_t at = 0;
        while (!greeted_ && at < in.size())
        {
            // A greeting may arrive in parts: no more is taken than it still lacks, and the loop
            // leaves when the input runs out before it is whole. Bytes after it stay at position
            // at and are treated as ordinary records below.
            size_t part = std::min(RECORD - greeting_.size(), in.size() - at);
            greeting_.append(in, at, part);
            at += part;
            if (greeting_.size() < RECORD)
                break;
            MemoryMessage first;
            memcpy(&first, greeting_.data(), RECORD);
            greeted_ = true;
            // The first record is answered here and hidden from the tests if it is a read of
            // length 0. Any other first record joins tcp_ and goes through the loop below like the
            // rest.
            if (first.Type == MEMORY_MSG_READ && first.Length == 0)
            {
                MemoryMessage reply = ReplyFor(first);
                // MSG_NOSIGNAL turns a send to a client that has gone into an error return;
                // without it SIGPIPE would end the whole test program.
                send(c.fd, &reply, RECORD, MSG_NOSIGNAL);
            }
            else
                tcp_ += greeting_;
        }
        tcp_.append(in, at, std::string::npos);
        changed_.notify_all();
        // answered_ is a byte offset that moves by whole records and survives between calls. A
        // record that is still incomplete stays in tcp_ until a later receive completes it, so
        // with one and a half records present one is served.
        for (; answered_ + RECORD <= tcp_.size(); answered_ += RECORD)
        {
            MemoryMessage request;
            memcpy(&request, tcp_.data() + answered_, RECORD);
            // Writes, swaps and watches get no answer of any kind, but they are stepped over. The
            // test of skipped probes depends on this: the next reply the client sees belongs to
            // the read behind them.
            if (request.Type != MEMORY_MSG_READ)
                continue;
            if (answer_ == Answer::Close || answer_ == Answer::Reset)
            {
                // Flags on the connection ask the server to end it; the descriptor is not closed
                // here, so it keeps a single owner.
                c.close = true;
                c.reset = answer_ == Answer::Reset;
                return;
            }
            if (answer_ == Answer::Silent)
                continue;
            MemoryMessage reply = ReplyFor(request);
            const char* bytes = (const char*)&reply;
            // Sending, and the pauses between pieces, happen without the lock so that a test can
            // look at the collected bytes meanwhile. The reply is a local copy and does not depend
            // on tcp_ during that time.
            lock.unlock();
            if (answer_ == Answer::HalfThenNot)
            {
                send(c.fd, bytes, RECORD / 2, MSG_NOSIGNAL);
                // Later reads must stay unanswered. A second half would complete the first one to
                // a full record's length, and the client would then see a malformed reply where a
                // missing one is meant.
                answer_ = Answer::Silent;
            }
            else if (answer_ == Answer::Whole)
                send(c.fd, bytes, RECORD, MSG_NOSIGNAL);
            else if (answer_ == Answer::Twice)
            {
                send(c.fd, bytes, RECORD, MSG_NOSIGNAL);
                send(c.fd, bytes, RECORD, MSG_NOSIGNAL);
            }
            else if (answer_ == Answer::Elsewhere)
            {
                // bytes points at reply itself, so the change is in what is sent. A read of
                // address 88 is answered as 89 while the data still starts with 88.
                reply.Address++;
                send(c.fd, bytes, RECORD, MSG_NOSIGNAL);
            }
            else
                for (size_t at = 0, piece = 1; at < RECORD; at += piece, piece = piece * 3 + 2)
                {
                    // The step piece * 3 + 2 gives 1, 5, 17 and 53 bytes, which add up to 76, the
                    // end of the four-byte length field at offset 72; std::min keeps the last
                    // piece inside the record. The pause after each send makes it likely that the
                    // client receives the pieces separately, as TCP may otherwise join them.
                    send(c.fd, bytes + at, std::min(piece, RECORD - at), MSG_NOSIGNAL);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            // The lock is taken again before the loop condition reads tcp_.
            lock.lock();
        }
    }

    void ServeDatagram(const char* buf, size_t n, const sockaddr_in& from)
    {
        socklen_t length = sizeof from;
        {
            // The datagram is recorded before any check, so that tests see malformed and dropped
            // ones as well. The block ends the lock early, before the pause and the sends below.
            std::lock_guard<std::mutex> lock(mutex_);
            datagrams_.emplace_back(buf, (size_t)n);
            changed_.notify_all();
        }
        MemoryMessage request;
        // The size is checked first, and the comma expression copies the record only when it fits
        // exactly. The type is therefore never read from an unfilled request.
        if (n != RECORD || (memcpy(&request, buf, RECORD), request.Type != MEMORY_MSG_READ))
            return;
        // A dropped read was already recorded above and just gets no reply, which to the client
        // looks like a datagram lost on the way.
        if (udpDrops_ > 0)
        {
            udpDrops_--;
            return;
        }
        MemoryMessage reply = ReplyFor(request);
        if (stranger_)
        {
            // The false reply has the right type, address and length and differs in its data
            // alone, so nothing in its header betrays it: the client has to compare the sender.
            // The pause lets it arrive ahead of the real reply.
            MemoryMessage bogus = reply;
            memset(bogus.Data, 0xEE, sizeof bogus.Data);
            sendto(foreign_, &bogus, RECORD, 0, (sockaddr*)&from, length);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The reply leaves from the socket that took the request, so its source is the very port
        // the client sent to.
        sendto(server_.UdpSocket(), &reply, RECORD, 0, (sockaddr*)&from, length);
    }

    int foreign_ = -1;
    // The test thread sets these three while the server thread reads them, and the server thread
    // also changes answer_ and udpDrops_ itself.
    std::atomic<Answer> answer_{Answer::Whole};
    std::atomic<int> udpDrops_{0};
    std::atomic<bool> stranger_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string tcp_;
    size_t answered_ = 0; // records of tcp_ served
    bool accepted_ = false;
    // Once set, this stays true for the peer's whole life, so TcpBytes no longer waits after a
    // first connection has ended.
    bool closed_ = false;
    bool greeted_ = false;
    std::string greeting_;
    std::vector<std::string> datagrams_;
    // Declared last and so destroyed first: the handlers given to it use the members above, which
    // must outlive it.
    StandInServer server_;
};

// An index beyond the collected bytes gives a record of zeros, so a missing record fails the
// test's comparison instead of being read past the end. Index 1, for example, needs two whole
// records. The copy also avoids reading the fields at an unaligned place in the string.
MemoryMessage RecordAt(const std::string& bytes, size_t index)
{
    MemoryMessage m;
    memset(&m, 0, sizeof m);
    if ((index + 1) * RECORD <= bytes.size())
        memcpy(&m, bytes.data() + index * RECORD, RECORD);
    return m;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    // Two digits, the space and the closing zero fill the four bytes exactly. The loop takes
    // unsigned characters because a negative char would be widened and print as ffffffe0 instead
    // of e0.
    char b[4];
    for (unsigned char c : bytes)
    {
        snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

TEST(MemoryClientRecords, WritesGoOutAsConsecutiveWholeRecords)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);

    double heading = 180.0;
    int id = 22;
    unsigned char block[64];
    for (int i = 0; i < 64; i++)
        block[i] = (unsigned char)(0x80 + i);
    WriteOnRemoteMemoryIP(&heading, 1760, sizeof heading);
    WriteOnRemoteMemoryIP(&id, 88, sizeof id);
    // The highest 16-bit address together with the longest length: the client is expected to send
    // both as given, although the range runs past the last address.
    WriteOnRemoteMemoryIP(block, 65535, 64);

    std::string bytes = peer.TcpBytes(3 * RECORD);
    ASSERT_EQ(bytes.size(), 3 * RECORD) << Hex(bytes);
    // Type at 0, address little-endian at 4, data at 8, length at 72.
    EXPECT_EQ(Hex(bytes.substr(0, 1)), "64 ");
    // 1760 is 6 * 256 + 224, or 0x06E0, which gives e0 06 with the low byte first.
    EXPECT_EQ(Hex(bytes.substr(4, 4)), "e0 06 00 00 ");
    EXPECT_EQ(bytes.substr(8, 8), std::string((const char*)&heading, 8));
    EXPECT_EQ(Hex(bytes.substr(72, 4)), "08 00 00 00 ");

    MemoryMessage second = RecordAt(bytes, 1);
    EXPECT_EQ(second.Type, MEMORY_MSG_WRITE);
    EXPECT_EQ(second.Address, 88u);
    EXPECT_EQ(second.Length, 4);
    EXPECT_EQ(memcmp(second.Data, &id, 4), 0);

    MemoryMessage third = RecordAt(bytes, 2);
    EXPECT_EQ(third.Address, 65535u);
    EXPECT_EQ(third.Length, 64);
    EXPECT_EQ(memcmp(third.Data, block, 64), 0);
}

// Each read is checked from both ends: the bytes that reach the caller's buffer and the one record
// that reaches the peer. Length 0 is included, and it too must send a request.
TEST(MemoryClientRecords, ReadsSendOneRequestAndCopyOnlyTheirLength)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);

    const int lengths[] = {0, 4, 24, 64};
    const unsigned short addresses[] = {44, 1600, 800, 65535};
    for (size_t k = 0; k < 4; k++)
    {
        SCOPED_TRACE(lengths[k]);
        // The buffer is longer than a record's data and filled with 0xAA. The peer fills all its
        // data bytes, so a client that copied the whole block for a length of 4 would overwrite
        // the marker at index 4.
        unsigned char into[80];
        memset(into, 0xAA, sizeof into);
        ReadFromRemoteMemoryIP(into, addresses[k], lengths[k]);
        for (int i = 0; i < 80; i++)
            ASSERT_EQ(into[i], i < lengths[k] ? (unsigned char)(addresses[k] + i) : 0xAA) << i;

        MemoryMessage request = RecordAt(peer.TcpBytes((k + 1) * RECORD), k);
        EXPECT_EQ(request.Type, MEMORY_MSG_READ);
        EXPECT_EQ(request.Address, addresses[k]);
        EXPECT_EQ(request.Length, lengths[k]);
    }
    // A fifth record is waited for on purpose and must not come; the short time limits how long a
    // passing test waits.
    EXPECT_EQ(peer.TcpBytes(5 * RECORD, 0.2).size(), 4 * RECORD);
}

TEST(MemoryClientRecords, ReplyArrivingInPiecesIsTakenWhole)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    peer.AnswerTcp(Answer::InPieces);
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);

    // A piece read as a whole reply would shift every later reply; the second read shows it.
    for (unsigned short address : {100, 200})
    {
        unsigned char into[24];
        ReadFromRemoteMemoryIP(into, address, sizeof into);
        for (int i = 0; i < 24; i++)
            ASSERT_EQ(into[i], (unsigned char)(address + i));
    }
}

TEST(MemoryClientRecords, PipelinedReadsGoOutTogetherAndTakeTheirRepliesInOrder)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    // Replies in pieces, so that the records are rebuilt across receives.
    peer.AnswerTcp(Answer::InPieces);
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);

    // The requests keep pointers to these buffers and the replies are written there later, so they
    // must live until nothing is pending.
    unsigned char identity[4], position[24], heading[8];
    memset(position, 0xAA, sizeof position);
    RequestFromRemoteMemoryIP(identity, 88, sizeof identity);
    RequestFromRemoteMemoryIP(position, 1600, sizeof position);
    RequestFromRemoteMemoryIP(heading, 1760, sizeof heading);
    // All three requests are out before any reply has been taken.
    EXPECT_EQ(peer.TcpBytes(3 * RECORD).size(), 3 * RECORD);
    // The marker is still in place because requesting copies nothing; the data is written while
    // the requests are being serviced. The first byte for address 1600 would be 0x40, so the two
    // cannot be confused.
    EXPECT_EQ(position[0], 0xAA);

    int pending = 3;
    // The loop is bounded at about 10 seconds. A failed connection gives a negative count, which
    // also ends it, and the check for 0 below then reports it.
    for (int i = 0; i < 2000 && pending > 0; i++)
    {
        pending = ServiceRemoteMemoryIP();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(pending, 0);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(identity[i], (unsigned char)(88 + i));
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(position[i], (unsigned char)(1600 + i));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(heading[i], (unsigned char)(1760 + i));
}

// One thread plays both sides here: it first writes far more than the link takes, then lets the
// client send and the server read in turn. Poses go to address 800 and may be replaced by newer
// ones; marks go to 44 and must arrive without exception; a single record to 88 ends the stream.
TEST(MemoryClientRecords, LinkThatTakesNothingKeepsTheNewestPoseAndEveryOtherRecordWhole)
{
    // A server that accepts but does not read yet, with a small buffer.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    // The small buffer is set on the listener before listen, because an accepted TCP socket takes
    // its receive buffer size from there.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr*)&a, &length), 0);
    // It answers the connection's first round trip, then reads no more.
    int server = -1;
    // Connecting waits for the answer to its first round trip, so the accepting side needs a
    // thread of its own.
    std::thread greeter(
        [&]
        {
            server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            MemoryMessage first;
            if (server >= 0 && recv(server, &first, RECORD, MSG_WAITALL) == (ssize_t)RECORD)
            {
                MemoryMessage reply = ReplyFor(first);
                send(server, &reply, RECORD, MSG_NOSIGNAL);
            }
        });
    int connected = ConnectToRemoteMemory("127.0.0.1", ntohs(a.sin_port));
    // The thread is joined before any assertion, since a failed one returns at once and destroying
    // a thread that is still joinable ends the program. The join also makes the value written to
    // server visible here.
    greeter.join();
    ASSERT_EQ(connected, 1);
    ASSERT_GE(server, 0);

    // Many frames' poses, and now and then a record that must arrive.
    const int FRAMES = 200000;
    // One mark for every 2000 frames makes 100 in all. Sent one by one, 200000 poses of 76 bytes
    // would be 15.2 million bytes, which the test counts on being more than the socket buffers
    // hold.
    int marks = 0;
    for (int frame = 1; frame <= FRAMES; frame++)
    {
        double pose[3] = {(double)frame, 0, 0};
        WriteLatestOnRemoteMemoryIP(pose, 800, sizeof pose);
        if (frame % 2000 == 0)
        {
            WriteOnRemoteMemoryIP(&frame, 44, sizeof frame);
            marks++;
        }
    }
    int end = 1;
    WriteOnRemoteMemoryIP(&end, 88, sizeof end);

    // The server reads now; the client hands over what it kept.
    std::string got;
    for (int i = 0; i < 20000; i++)
    {
        // The client sends what it kept only while it is serviced, and it finds room only as the
        // server reads. Both therefore happen in each round, and the receive does not block.
        ServiceRemoteMemoryIP();
        char buffer[65536];
        ssize_t n = recv(server, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, (size_t)n);
        MemoryMessage last;
        // The end is recognised on a record boundary alone. With a part of a record at the tail,
        // the last 76 bytes would be a mixture of two records and their address meaningless.
        if (got.size() >= RECORD && got.size() % RECORD == 0 &&
            (memcpy(&last, got.data() + got.size() - RECORD, RECORD), last.Address == 88))
            break;
        if (n <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size() % RECORD, 0u) << "a record was cut";
    int poses = 0, marksSeen = 0, lastMark = 0;
    double lastPose = 0;
    for (size_t at = 0; at < got.size(); at += RECORD)
    {
        MemoryMessage m;
        memcpy(&m, got.data() + at, RECORD);
        ASSERT_EQ(m.Type, MEMORY_MSG_WRITE);
        if (m.Address == 88)
            EXPECT_EQ(at + RECORD, got.size()) << "the last record came before others";
        else if (m.Address == 800)
        {
            double x = 0;
            memcpy(&x, m.Data, sizeof x);
            // Strictly greater allows gaps, where a pose was replaced while waiting, but neither a
            // repeated pose nor an older one after a newer.
            EXPECT_GT(x, lastPose) << "poses out of order";
            lastPose = x;
            poses++;
        }
        else
        {
            ASSERT_EQ(m.Address, 44u);
            int mark = 0;
            memcpy(&mark, m.Data, sizeof mark);
            // Marks must come exactly 2000 apart, as 2000, 4000 and so on to 200000, so a lost,
            // doubled or reordered one shows at its place.
            EXPECT_EQ(mark, lastMark + 2000);
            lastMark = mark;
            marksSeen++;
        }
    }
    EXPECT_EQ(marksSeen, marks) << "a record other than a pose was dropped";
    EXPECT_EQ(lastPose, (double)FRAMES) << "the newest pose did not arrive";
    EXPECT_LT(poses, FRAMES) << "no pose was replaced although the link took nothing";
    close(server);
    close(listener);
}

// Services the pipelined requests until none is left, the connection fails
// or the seconds pass; the last result.
int ServiceFor(double seconds)
{
    // Starting at 1 lets the first pass run. A result of 0 means that nothing is outstanding, a
    // negative one that the connection failed, and a positive one that the time ran out first.
    int pending = 1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
         pending > 0 && std::chrono::steady_clock::now() < until;)
        pending = WaitOnRemoteMemoryIP(20);
    return pending;
}

TEST(MemoryClientRecords, GatheredRecordsWaitThenGoOutWholeInOrderAndEveryReplyIsTaken)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);
    SetRemoteMemoryPacing(1);

    // More records than one send takes, a write among the reads, and a pose
    // replaced while it waits.
    const int READS = 40;
    unsigned char data[READS][8];
    // The client writes the state and, through the destination, the data into these entries as
    // replies come, so the array must stay in place until the last one is answered.
    RemoteMemoryRequest requests[READS] = {};
    double pose[3] = {1, 2, 3};
    GatherRemoteMemorySends(1);
    WriteLatestOnRemoteMemoryIP(pose, 800, sizeof pose);
    for (int i = 0; i < READS; i++)
    {
        requests[i].destination = data[i];
        RequestTrackedFromRemoteMemoryIP(&requests[i], (unsigned short)(100 + 8 * i), 8);
        if (i == READS / 2)
        {
            int mark = 7;
            WriteOnRemoteMemoryIP(&mark, 44, sizeof mark);
        }
    }
    pose[0] = 9;
    // This write replaces the waiting pose where it stands. It is therefore expected as the first
    // record with the value 9, not as an extra one at the end.
    WriteLatestOnRemoteMemoryIP(pose, 800, sizeof pose);
    EXPECT_EQ(peer.TcpBytes(1, 0.3).size(), 0u) << "a record went out while gathering";
    EXPECT_EQ(requests[0].state, REMOTE_REQUEST_QUEUED);

    GatherRemoteMemorySends(0);
    // The 40 reads, the single write to address 44 and the one pose that is left make 42 records.
    const size_t records = READS + 2;
    // Pacing lets the rest go as the first replies come.
    std::string got;
    // Waiting at the peer alone could stall, since the client holds records back until replies are
    // taken. Each round therefore also services the client, and the loop stops once the full count
    // is there or after 250 rounds.
    for (int i = 0;
         i < 250 && (got = peer.TcpBytes(records * RECORD, 0.02)).size() < records * RECORD; i++)
        WaitOnRemoteMemoryIP(20);
    ASSERT_EQ(got.size(), records * RECORD);
    MemoryMessage first = RecordAt(got, 0);
    double x = 0;
    memcpy(&x, first.Data, sizeof x);
    EXPECT_EQ(first.Address, 800u);
    EXPECT_EQ(x, 9.0) << "the waiting pose was not replaced";
    for (size_t i = 1, read = 0; i < records; i++)
    {
        MemoryMessage m = RecordAt(got, i);
        // The pose is record 0 and reads 0 to 20 are records 1 to 21, so the write issued after
        // read 20 is record 22, which is 40 / 2 + 2.
        if (i == READS / 2 + 2)
        {
            EXPECT_EQ(m.Type, MEMORY_MSG_WRITE);
            EXPECT_EQ(m.Address, 44u);
            continue;
        }
        EXPECT_EQ(m.Type, MEMORY_MSG_READ);
        // read counts the reads alone, so the write in the middle does not shift the addresses:
        // record 23 is read 21, at address 268.
        EXPECT_EQ(m.Address, 100 + 8 * read) << "record " << i;
        read++;
    }

    EXPECT_EQ(ServiceFor(5), 0);
    for (int i = 0; i < READS; i++)
    {
        EXPECT_EQ(requests[i].state, REMOTE_REQUEST_ANSWERED);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(data[i][k], (unsigned char)(100 + 8 * i + k)) << "read " << i;
    }
    // Pacing is a setting of the client as a whole, so it is turned off again for the tests that
    // follow.
    SetRemoteMemoryPacing(0);
}

TEST(MemoryClientPipelined, AFaultyServerFailsTheConnectionWithItsReasonAndTheProgramGoesOn)
{
    struct Case
    {
        Answer answer;
        std::string reason;
    } cases[] = {
        {Answer::Twice, "sent a reply that answers no request"},
        {Answer::Elsewhere,
         "sent a reply for address 89, length 4 where address 88, length 4 was asked for"},
        {Answer::Close, "closed the connection"},
        {Answer::Reset, "closed the connection"},
        {Answer::Silent, "gave no reply for 1 s"},
        {Answer::HalfThenNot, "gave no reply for 1 s"},
    };
    // A short limit keeps the two cases that end by time-out quick; the reasons listed for them
    // name this same second.
    SetRemoteMemoryTimeout(1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        TestPeer peer;
        ASSERT_TRUE(peer.Start());
        peer.AnswerTcp(c.answer);
        ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)peer.Port()), 1);
        unsigned char into[4];
        RemoteMemoryRequest read = {into, 0, 0, 0};
        RequestTrackedFromRemoteMemoryIP(&read, 88, sizeof into);
        // A second read, so that a reply given twice would answer no request.
        uint32_t more = 0;
        RemoteMemoryRequest next = {&more, 0, 0, 0};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // This takes the replies that came during the pause. In the Twice case no second read is
        // made, so the surplus reply finds no request to answer; in the others the second read
        // joins whatever is still outstanding.
        WaitOnRemoteMemoryIP(20);
        if (c.answer == Answer::Twice)
            EXPECT_EQ(read.state, REMOTE_REQUEST_ANSWERED);
        else
            RequestTrackedFromRemoteMemoryIP(&next, 44, sizeof more);
        EXPECT_EQ(ServiceFor(5), -1);
        // The cause is the bare reason, while the full failure puts the server's host and port in
        // front of it.
        EXPECT_EQ(RemoteMemoryFailureCause(), c.reason);
        EXPECT_EQ(RemoteMemoryFailure(),
                  "Memory Server 127.0.0.1:" + std::to_string(peer.Port()) + " " + c.reason);
        EXPECT_EQ(MemorySocketIP, -1) << "the connection is closed";
        // This tells an ending by the server from one by the client: it holds for a close and a
        // reset, but not for a wrong reply or a time-out, where the client gave up the connection
        // itself.
        EXPECT_EQ(RemoteMemoryClosedByServer(),
                  c.answer == Answer::Close || c.answer == Answer::Reset);
    }
    SetRemoteMemoryTimeout(10);
}

TEST(MemoryClientPipelined, AProbeThatTheServerPassesOverIsSkippedAndTheReadAfterItAnswered)
{
    // The peer answers reads only, as a server that does not know the swap or
    // the watch may.
    for (char type : {MEMORY_MSG_SWAP, MEMORY_MSG_WATCH})
    {
        SCOPED_TRACE(type == MEMORY_MSG_SWAP ? "swap" : "watch");
        TestPeer peer;
        ASSERT_TRUE(peer.Start());
        ASSERT_EQ(ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)peer.Port()), 1);
        uint32_t old = 7;
        unsigned char words[12];
        // Both requests name address 44, so the address in a reply cannot tell which of them it
        // answers. The read's length of 12 differs from the probe's word of 4 bytes.
        RemoteMemoryRequest probe = {&old, 0, 0, 0}, read = {words, 0, 0, 0};
        if (type == MEMORY_MSG_SWAP)
            RequestSwapOnRemoteMemoryIP(&probe, 44, 0, 11, true);
        else
            RequestWatchOnRemoteMemoryIP(&probe, 44, 4, true);
        RequestTrackedFromRemoteMemoryIP(&read, 44, sizeof words);
        ASSERT_EQ(ServiceFor(5), 0) << RemoteMemoryFailure();
        // The reply to the read, which was sent later, shows that the probe was passed over. That
        // is no failure, and the probe's destination keeps its old value of 7.
        EXPECT_EQ(probe.state, REMOTE_REQUEST_SKIPPED);
        EXPECT_EQ(old, 7u);
        EXPECT_EQ(read.state, REMOTE_REQUEST_ANSWERED);
        EXPECT_GE(read.answeredMs, read.sentMs);
        EXPECT_EQ(words[0], 44);
        // The record went out whole: for a swap, the word expected, then the new one.
        MemoryMessage sent = RecordAt(peer.TcpBytes(2 * RECORD), 0);
        EXPECT_EQ(sent.Type, type);
        if (type == MEMORY_MSG_SWAP)
        {
            EXPECT_EQ(sent.Length, MEMORY_SWAP_LENGTH);
            // The expected word 0 and the new word 11 stand one after the other, each with its low
            // byte first; 11 is 0b.
            EXPECT_EQ(Hex(std::string(sent.Data, 8)), "00 00 00 00 0b 00 00 00 ");
        }
        else
            EXPECT_EQ(sent.Length, 4);
        // A write into the range passed over owes no push: no time-out follows.
        SetRemoteMemoryTimeout(0.2);
        WriteOnRemoteMemoryIP(&old, 44, 4);
        int open = 0;
        // A push wrongly held to be owed would turn into a time-out during these rounds and make
        // the result negative. Otherwise it stays at 0, as nothing is outstanding.
        for (int i = 0; i < 30 && open >= 0; i++)
            open = WaitOnRemoteMemoryIP(20);
        EXPECT_EQ(open, 0) << RemoteMemoryFailure();
        SetRemoteMemoryTimeout(10);
        // The connection is closed before the next round starts a new peer and connects again.
        CloseRemoteMemoryIP();
    }
}

TEST(MemoryClientPipelined, ConnectingWithoutWaitingSaysWhenItIsDoneOrWhyItFailed)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    int state = BeginConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)peer.Port());
    // State 0 means still under way, 1 connected and -1 failed. The loop gives up after about 5
    // seconds, and the assertion then reports the state left over.
    for (int i = 0; i < 500 && state == 0; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = PollConnectToRemoteMemoryIP();
    }
    ASSERT_EQ(state, 1);
    unsigned char into[4];
    ReadFromRemoteMemoryIP(into, 1600, sizeof into);
    EXPECT_EQ(into[0], (unsigned char)1600);

    EXPECT_EQ(RemoteMemoryConnectRefused(), 0);

    // Nothing listens, or the name is nobody's: the server is plainly down.
    // The name is resolved on the client's own thread, so the call never waits.
    int closed = FreeLoopbackPort();
    struct Case
    {
        const char* name;
        const char* failure;
    } cases[] = {{"127.0.0.1", "cannot be reached: Connection refused"},
                 {"no-such-host.invalid", "cannot be resolved: "}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state = BeginConnectToRemoteMemoryIP(c.name, (unsigned short)closed);
        for (int i = 0; i < 700 && state == 0; i++)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = PollConnectToRemoteMemoryIP();
        }
        EXPECT_EQ(state, -1);
        // rfind with position 0 tests for a prefix. The text after the colon comes from the
        // system's resolver and may differ between machines, so it is not compared.
        EXPECT_EQ(std::string(RemoteMemoryFailureCause()).rfind(c.failure, 0), 0u)
            << RemoteMemoryFailure();
        EXPECT_EQ(std::string(RemoteMemoryFailure())
                      .rfind("Memory Server " + std::string(c.name) + ":" + std::to_string(closed) +
                                 " " + c.failure,
                             0),
                  0u)
            << RemoteMemoryFailure();
        // Both failures count as refused, while the successful connection above left this at 0.
        EXPECT_EQ(RemoteMemoryConnectRefused(), 1);
    }
}

TEST(MemoryClientDatagrams, GoToThePortAfterTheTcpPort)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);
    // The client keeps the address in network byte order, hence the conversion before the
    // comparison.
    EXPECT_EQ(ntohs(serverSockAddr.sin_port), peer.Port() + 1);

    int value = 0x01020304;
    WriteOnRemoteMemoryUDP(&value, 1760, sizeof value);
    unsigned char into[8];
    ReadFromRemoteMemoryUDP(into, 960, sizeof into);

    // The read's reply has already been taken, so the peer has seen the write and the read by now,
    // in the order they were sent.
    std::vector<std::string> got = peer.Datagrams(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), RECORD);
    EXPECT_EQ(Hex(got[0].substr(0, 8)), "64 00 00 00 e0 06 00 00 ");
    EXPECT_EQ(Hex(got[0].substr(8, 4)), "04 03 02 01 ");
    EXPECT_EQ(RecordAt(got[1], 0).Type, MEMORY_MSG_READ);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(into[i], (unsigned char)(960 + i));
    EXPECT_TRUE(peer.TcpBytes(1, 0.1).empty()) << "datagram operations must not use TCP";
}

TEST(MemoryClientDatagrams, Port65535SendsDatagramsToPort0)
{
    TestPeer peer;
    if (!peer.Start(65535))
        GTEST_SKIP() << "TCP port 65535 is taken on this machine";
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", 65535), 1);
    // 65535 + 1 does not fit a 16-bit port and wraps to 0. The test fixes this result and sends no
    // datagram there.
    EXPECT_EQ(ntohs(serverSockAddr.sin_port), 0);
}

TEST(MemoryClientDatagrams, LostReplyIsAskedForAgain)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    // Two requests go unanswered and the third gets its reply, which explains the three datagrams
    // expected below. That stays within the 5 tries after which the client gives up.
    peer.DropUdpReads(2);
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);

    unsigned char into[4];
    ReadFromRemoteMemoryUDP(into, 44, sizeof into);
    EXPECT_EQ(into[0], 44);
    EXPECT_EQ(peer.Datagrams(3).size(), 3u);

    // The next read takes its own reply, not a late copy of the previous one.
    ReadFromRemoteMemoryUDP(into, 88, sizeof into);
    EXPECT_EQ(into[0], 88);
}

TEST(MemoryClientDatagrams, DatagramFromAnotherSenderIsDropped)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    peer.AnswerUdpFromAStrangerFirst();
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)peer.Port()), 1);

    unsigned char into[4];
    ReadFromRemoteMemoryUDP(into, 1600, sizeof into);
    // Address 1600 gives 0x40; had the stranger's datagram been taken, the byte would be 0xEE.
    EXPECT_EQ(into[0], (unsigned char)1600);
}

// The probe program, run to its end; its output and exit code.
struct ProbeRun
{
    std::string out;
    std::string err;
    // The value -1 remains when the probe could not be started or did not end in time, so such a
    // run cannot pass for an exit with 0 or 1.
    int exitCode = -1;
    int signal = 0;
};

// The client ends its process on a fatal error unless a handler is set, so these paths run in a
// process of their own, where the exit code, a signal and the output can be examined.
ProbeRun RunProbe(int port, const std::vector<std::string>& ops)
{
    std::vector<std::string> argv = {MEMORYCLIENT_PROBE, "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), ops.begin(), ops.end());
    TestProcess p;
    ProbeRun run;
    if (!p.Start(argv) || !p.Wait(20))
        return run;
    // The probe does not print this byte, so the call simply lets its 0.2 seconds pass.
    p.WaitFor("\x01", 0.2); // let the drain threads take the last output
    run.out = p.Out();
    run.err = p.Err();
    run.exitCode = p.ExitCode();
    run.signal = p.TermSignal();
    return run;
}

TEST(MemoryClientRefusals, LengthOutsideZeroTo64EndsTheProcessAndSendsNothing)
{
    // 65 is the first length above the limit. The lowest int is among the negative ones because it
    // has no positive counterpart: a check that negated the length would overflow on it.
    struct Case
    {
        const char* op;
        const char* message;
    } cases[] = {
        {"read:44:65", "Error in 'ReadFromRemoteMemory': The maximum message size is 64.\n"},
        {"write:44:65", "Error in 'WriteOnRemoteMemory': The maximum message size is 64.\n"},
        {"uread:44:65", "Error in 'ReadFromRemoteMemory': The maximum message size is 64.\n"},
        {"uwrite:44:65", "Error in 'WriteOnRemoteMemory': The maximum message size is 64.\n"},
        {"read:44:-1",
         "Error in 'ReadFromRemoteMemory': The message size cannot be negative (-1).\n"},
        {"write:44:-8",
         "Error in 'WriteOnRemoteMemory': The message size cannot be negative (-8).\n"},
        {"uwrite:44:-2147483648", "Error in 'WriteOnRemoteMemory': The message size cannot be "
                                  "negative (-2147483648).\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.op);
        TestPeer peer;
        ASSERT_TRUE(peer.Start());
        ProbeRun run = RunProbe(peer.Port(), {c.op});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out,
                  "Successfully connected to the server!\nconnect: 1\n" + std::string(c.message));
        // Once the connection has ended no more bytes can come, so the check for an empty stream
        // needs no waiting. Datagrams have no such end and are given a moment to appear.
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(peer.TcpBytes(1, 0).empty());
        EXPECT_TRUE(peer.Datagrams(1, 0.1).empty());
    }
}

TEST(MemoryClientRefusals, ServerGoneDuringAReadEndsTheProcess)
{
    // Its end of the stream and a reset read the same: the server closed it.
    const std::string connected = "Successfully connected to the server!\nconnect: 1\n";
    for (Answer answer : {Answer::Close, Answer::Reset})
    {
        SCOPED_TRACE(answer == Answer::Close ? "close" : "reset");
        TestPeer peer;
        ASSERT_TRUE(peer.Start());
        peer.AnswerTcp(answer);
        ProbeRun run = RunProbe(peer.Port(), {"read:44:4"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, connected + "Memory Server 127.0.0.1:" + std::to_string(peer.Port()) +
                               " closed the connection\n");
    }
}

TEST(MemoryClientRefusals, ServerThatStopsAnsweringEndsTheReadAfterTheTimeOut)
{
    for (Answer answer : {Answer::Silent, Answer::HalfThenNot})
    {
        SCOPED_TRACE(answer == Answer::Silent ? "silent" : "half a reply");
        TestPeer peer;
        ASSERT_TRUE(peer.Start());
        peer.AnswerTcp(answer);
        // The probe divides by 1000.0, so this sets a limit of 1 second, the figure named in the
        // message below. With half a reply received the read must still give up.
        ProbeRun run = RunProbe(peer.Port(), {"timeout:1000", "read:44:4"});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "Successfully connected to the server!\nconnect: 1\nNo reply from the "
                           "Memory Server '127.0.0.1' on port '" +
                               std::to_string(peer.Port()) + "' for 1 s.\n");
    }
}

TEST(MemoryClientRefusals, WritingToAServerThatHasGoneDoesNotKillTheProcess)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    peer.AnswerTcp(Answer::Reset);
    // The first read makes the peer reset the connection; writes then hit a dead socket.
    ProbeRun run = RunProbe(peer.Port(), {"uwrite:0:4", "write:0:4", "sleep:100", "write:0:4",
                                          "write:0:4", "sleep:100", "write:0:4", "read:0:4"});
    // SIGPIPE left at its default action would end the probe and show here as a signal, where the
    // client is meant to exit by its own fatal error.
    EXPECT_EQ(run.signal, 0) << "ended by a signal";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Memory Server 127.0.0.1:" + std::to_string(peer.Port()) +
                           " closed the connection\n"),
              std::string::npos)
        << run.out;
}

TEST(MemoryClientRefusals, UnansweredDatagramReadGivesUpAfterSomeTries)
{
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    // Far more drops than the client makes tries, so no reply ever comes.
    peer.DropUdpReads(1000);
    ProbeRun run = RunProbe(peer.Port(), {"uread:44:4"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("Error in 'ReadFromRemoteMemory': No reply from the Memory Server at "
                           "127.0.0.1 on UDP port " +
                           std::to_string(peer.Port() + 1) + " after 5 tries.\n"),
              std::string::npos)
        << run.out;
    // The probe has ended by now, so these are its requests: one datagram for each of the 5 tries
    // named in the message.
    EXPECT_EQ(peer.Datagrams(5).size(), 5u);
}

// Under a handler that returns, each refusal prints the same line, calls the
// hook once with status 1, copies nothing, leaves the reason readable, and the
// program goes on; a read before any connection too.
TEST(MemoryClientRefusals, AHandlerThatReturnsGetsControlBackWithTheReason)
{
    const std::string connected = "Successfully connected to the server!\nconnect: 1\n";
    const std::string tooLong = "Error in 'ReadFromRemoteMemory': The maximum message size is 64.";
    const std::string negative =
        "Error in 'WriteOnRemoteMemory': The message size cannot be negative (-8).";
    // The cases also fix what outlives a failure. A refused length leaves the connection usable:
    // the read after two bad writes returns 00 01 02 03, while the earlier reason can still be
    // read. A closed connection stays failed, so its second read calls the handler again with the
    // same reason.
    struct Case
    {
        Answer answer;
        bool dropDatagrams;
        std::vector<std::string> ops;
        std::string out; // after the connect lines; PORT and UDPPORT stand for the peer's
    } cases[] = {
        {Answer::Whole,
         false,
         {"read:44:65"},
         tooLong + "\nfatal 1\nread: untouched\nfailure: " + tooLong + "\n"},
        {Answer::Whole,
         false,
         {"uread:44:65"},
         tooLong + "\nfatal 1\nuread: untouched\nfailure: " + tooLong + "\n"},
        {Answer::Whole,
         false,
         {"write:44:-8", "uwrite:44:-8", "read:0:4"},
         negative + "\nfatal 1\nfailure: " + negative + "\n" + negative + "\nfatal 1\nfailure: " +
             negative + "\nread: 00 01 02 03\nfailure: " + negative + "\n"},
        {Answer::Close,
         false,
         {"read:44:4", "read:44:4"},
         "SERVER closed the connection\nfatal 1\nread: untouched\nfailure: SERVER closed the "
         "connection\nSERVER closed the connection\nfatal 1\nread: untouched\nfailure: SERVER "
         "closed the connection\n"},
        {Answer::Silent,
         false,
         {"timeout:1000", "read:44:4"},
         "No reply from the Memory Server '127.0.0.1' on port 'PORT' for 1 s.\nfatal 1\n"
         "read: untouched\nfailure: SERVER gave no reply for 1 s\n"},
        {Answer::Whole,
         true,
         {"uread:44:4"},
         "Error in 'ReadFromRemoteMemory': No reply from the Memory Server at 127.0.0.1 on UDP "
         "port UDPPORT after 5 tries.\nfatal 1\nuread: untouched\nfailure: Error in "
         "'ReadFromRemoteMemory': No reply from the Memory Server at 127.0.0.1 on UDP port "
         "UDPPORT after 5 tries.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ops.back());
        TestPeer peer;
        ASSERT_TRUE(peer.Start());
        peer.AnswerTcp(c.answer);
        if (c.dropDatagrams)
            peer.DropUdpReads(1000);
        // The handler is installed after connecting and before the first operation, so the connect
        // lines stay the same as without it.
        std::vector<std::string> ops = {"handler"};
        ops.insert(ops.end(), c.ops.begin(), c.ops.end());
        ProbeRun run = RunProbe(peer.Port(), ops);
        std::string expected = c.out;
        // The order matters. SERVER expands to text that itself contains PORT, and UDPPORT ends in
        // PORT, so PORT has to come last; replaced first, it would leave UDP followed by the wrong
        // number. With the peer on 5000, UDPPORT becomes 5001.
        for (const char* name : {"SERVER", "UDPPORT", "PORT"})
            for (size_t at; (at = expected.find(name)) != std::string::npos;)
                expected.replace(at, strlen(name),
                                 name[0] == 'S'
                                     ? "Memory Server 127.0.0.1:PORT"
                                     : std::to_string(peer.Port() + (name[0] == 'U' ? 1 : 0)));
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, connected + expected);
    }

    // Nothing connected at all: the read says why the connection failed.
    int port = FreeLoopbackPort();
    // The probe goes on after a failed connect, so the read runs without a connection. It must
    // neither touch its destination nor lose the reason the connect failed for.
    ProbeRun alone = RunProbe(port, {"handler", "read:44:4"});
    EXPECT_EQ(alone.exitCode, 0);
    const std::string why = "Memory Server 127.0.0.1:" + std::to_string(port) +
                            " cannot be reached: Connection refused";
    EXPECT_EQ(alone.out, "Unable to connect to the Memory Server '127.0.0.1' on port '" +
                             std::to_string(port) + "'!\nconnect: 0\n" + why +
                             "\nfatal 1\nread: untouched\nfailure: " + why + "\n");
}

TEST(MemoryClientConnect, FailureMessagesNameTheHostAndTheTcpPort)
{
    // Nobody listens: the TCP side fails and the datagram side is not tried.
    int port = FreeLoopbackPort();
    ProbeRun refused = RunProbe(port, {});
    EXPECT_EQ(refused.out, "Unable to connect to the Memory Server '127.0.0.1' on port '" +
                               std::to_string(port) + "'!\nconnect: 0\n");
    EXPECT_NE(
        refused.err.find("connect 127.0.0.1:" + std::to_string(port) + ": Connection refused"),
        std::string::npos)
        << refused.err;

    // TCP connects, then no descriptor is left for the datagram socket.
    TestPeer peer;
    ASSERT_TRUE(peer.Start());
    // The option limits the probe to one further descriptor, which the TCP socket takes, so
    // creating the datagram socket fails.
    ProbeRun udpFails = RunProbe(peer.Port(), {"--max-fds"});
    // Standard output is the same for both failures, so the peer's own record is what shows that
    // the TCP side did connect. The error output below then names the step that failed.
    EXPECT_TRUE(peer.Accepted());
    EXPECT_EQ(udpFails.out, "Unable to connect to the Memory Server '127.0.0.1' on port '" +
                                std::to_string(peer.Port()) + "'!\nconnect: 0\n");
    EXPECT_NE(udpFails.err.find("socket (UDP)"), std::string::npos) << udpFails.err;
}

TEST(MemoryClientConnect, HostThatNeverAnswersIsGivenUpAfterAFewSeconds)
{
    // A listener whose queue is full drops new connection requests unanswered,
    // as a host that is not there does.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(listener, (sockaddr*)&a, sizeof a), 0);
    // With a backlog of 0 Linux still queues one connection, and nobody accepts it. Three fillers
    // are therefore enough to fill the queue; they do not block, as some of them will not
    // complete.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr*)&a, &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++)
    {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(f, (sockaddr*)&a, sizeof a);
        fillers.push_back(f);
    }
    // The fillers need a moment to occupy the queue, or the probe might get the free place and
    // connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    int port = ntohs(a.sin_port);
    auto started = std::chrono::steady_clock::now();
    ProbeRun run = RunProbe(port, {});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(run.out, "Unable to connect to the Memory Server '127.0.0.1' on port '" +
                           std::to_string(port) + "'!\nconnect: 0\n");
    EXPECT_NE(run.err.find("connect 127.0.0.1:" + std::to_string(port) + ": no answer within 5 s"),
              std::string::npos)
        << run.err;
    // The lower bound sits somewhat under the client's 5 seconds to allow for inexact timing.
    // There is no tight upper one, because the measured time includes starting the probe and
    // collecting its output.
    EXPECT_GE(took, 4.5) << "gave up before its bound";
    for (int f : fillers)
        close(f);
    close(listener);
}

TEST(MemoryClientConnect, UnknownHostNameFailsWithTheMessage)
{
    // Names under .invalid are reserved and do not resolve, so the port is not reached. The wait
    // is longer than in RunProbe because a resolver may take its time to give up.
    std::vector<std::string> argv = {MEMORYCLIENT_PROBE, "no-such-host.invalid", "1001"};
    TestProcess p;
    ASSERT_TRUE(p.Start(argv));
    ASSERT_TRUE(p.Wait(30));
    // A failed connect is not a fatal error: the probe has no operations to run and ends normally.
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_NE(p.WaitFor("Unable to connect to the Memory Server 'no-such-host.invalid' on port "
                        "'1001'!\nconnect: 0\n",
                        2),
              std::string::npos)
        << p.Out();
}

} // namespace
