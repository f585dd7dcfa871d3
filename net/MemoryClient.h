// Client of the Memory Server: read and write access to its shared block of
// memory with fixed 76-byte records, over TCP (the ...IP operations) and UDP
// (the ...UDP operations).
//
// The TCP side keeps its own queue of records to send and of requests
// awaiting their replies, behind a non-blocking socket, so a slow link never
// holds the caller: requests can be pipelined (asked for now, their replies
// taken later, in order). Two ways to use it:
// - The blocking operations (ReadFromRemoteMemoryIP, SwapOnRemoteMemoryIP)
//   wait, within the reply time-out, and end the process with exit code 1 and
//   the client's message when the connection fails, as callers of this
//   interface have always relied on.
// - The pipelined operations (Request..., ServiceRemoteMemoryIP,
//   WaitOnRemoteMemoryIP) never end the process: a failure closes the
//   connection and is reported by a result of -1, with the reason in
//   RemoteMemoryFailure(), so that the caller can decide (reconnect).
#ifndef KOLM_MEMORYCLIENT_H
#define KOLM_MEMORYCLIENT_H

#include <netinet/in.h>
#include <stdint.h>

// Records carry integers in the host's order, and the wire order is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record layout needs a little-endian host");

#define MSG_WRITE 'd'
#define MSG_READ 'e'
#define MSG_REPLY 'f'
// Compare and swap of one 4-byte word: Data holds the expected word, then the
// new one, and Length is MEMORY_SWAP_LENGTH. The word is replaced only if it
// held the expected one; the reply's Data begins with the word as it was.
#define MSG_SWAP 'g'
#define MEMORY_SWAP_LENGTH 8
#define MEMORY_MESSAGE_DATA 64

struct MemoryMessage
{
    char Type;
    char Unused[3];
    uint32_t Address;
    char Data[MEMORY_MESSAGE_DATA];
    int32_t Length;
};
static_assert(sizeof(MemoryMessage) == 76, "a record is 76 bytes on the wire");

// The TCP connection and the local UDP socket; -1 when not open.
extern int MemorySocketIP;
extern int MemorySocketUDP;
// The server's UDP endpoint, destination of every datagram.
extern sockaddr_in serverSockAddr;

int ConnectToRemoteMemory(const char* name, unsigned short port);
int ConnectToRemoteMemoryIP(const char* name, unsigned short port);
int ConnectToRemoteMemoryUDP(const char* name, unsigned short port);
int ConnectToTheServerIP(const char* name, unsigned short port);
int ConnectToTheServerUDP(const char* name, unsigned short port);

// A connection made without waiting: BeginConnect... closes any TCP connection
// open and starts a new one (1 connected, 0 under way, -1 failed);
// PollConnect... then says 1 once connected, 0 while under way, -1 when it
// failed or took longer than the connect bound (RemoteMemoryFailure says why).
int BeginConnectToRemoteMemoryIP(const char* name, unsigned short port);
int PollConnectToRemoteMemoryIP();
// Closes the TCP connection only; what was queued or awaited is dropped.
void CloseRemoteMemoryIP();

// Queued behind what is already queued; goes out as soon as the link takes it.
void WriteOnRemoteMemoryIP(const void* source, unsigned short address, int length);
// For a value of which only the newest matters (a pose): while a write of the
// same address and length still waits in the queue, wholly unsent, this one
// replaces it there instead of queueing behind it.
void WriteLatestOnRemoteMemoryIP(const void* source, unsigned short address, int length);
void WriteOnRemoteMemoryUDP(const void* source, unsigned short address, int length);
// Waits (by poll, within the time-out) until this read and every read asked
// for before it are answered.
void ReadFromRemoteMemoryIP(void* destination, unsigned short address, int length);
// Compare and swap: 1 when the word at address held expected and now holds
// desired, else 0; *old (when given) receives the word as it was. Waits as
// ReadFromRemoteMemoryIP does.
int SwapOnRemoteMemoryIP(unsigned short address, uint32_t expected, uint32_t desired,
                         uint32_t* old);

// A pipelined request whose progress the caller follows. The client fills the
// last three fields; the struct must stay where it is until the request is
// answered or skipped, or the connection is closed.
struct RemoteMemoryRequest
{
    void* destination; // receives the reply's first `length` bytes (the old word of a swap)
    int state;         // REMOTE_REQUEST_QUEUED, _SENT, _ANSWERED or _SKIPPED
    double sentMs;     // when the request was wholly handed to the link (MonotonicMilliseconds)
    double answeredMs; // when its reply was taken
};
#define REMOTE_REQUEST_QUEUED 0
#define REMOTE_REQUEST_SENT 1
#define REMOTE_REQUEST_ANSWERED 2
// A swap sent as a probe that the server passed over without a reply.
#define REMOTE_REQUEST_SKIPPED 3

// A pipelined read: the request is queued now and the reply's data is copied
// to destination when ServiceRemoteMemoryIP takes it, so destination must stay
// valid until then. Returns the request's number (1, 2, ... on a connection).
long long RequestFromRemoteMemoryIP(void* destination, unsigned short address, int length);
// The same, followed through *request (request->destination is the destination).
long long RequestTrackedFromRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address,
                                           int length);
// A pipelined compare and swap; request->destination receives the old word (4
// bytes). As a probe, it may be passed over by a server that does not know the
// record: when the next request's reply comes first, the swap is SKIPPED.
long long RequestSwapOnRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address,
                                      uint32_t expected, uint32_t desired, bool probe);
// Sends what the link takes and takes the replies that have come, never
// waiting. Returns the number of requests still unanswered, or -1 once the
// connection has failed (RemoteMemoryFailure says why; it is closed then).
int ServiceRemoteMemoryIP();
// As ServiceRemoteMemoryIP, first waiting up to milliseconds for the link to
// move (a reply, or room to send) when something is outstanding.
int WaitOnRemoteMemoryIP(int milliseconds);
// Why the connection failed, in words that follow the server's name
// ("closed the connection", "gave no reply for 10 s"); empty while it has not.
const char* RemoteMemoryFailure();
// 1 when the connection failed because the server closed it (the end of the
// stream, a reset or a broken pipe), else 0.
int RemoteMemoryClosedByServer();
// The number of the newest request whose reply has been taken.
long long RemoteMemoryAnswered();
// Bytes handed to the link whose arrival no reply has confirmed yet.
long RemoteMemoryBytesInFlight();
// The shortest round trip of a request measured on this connection, in
// milliseconds; 0 before the first reply.
double RemoteMemoryRoundTrip();
// Pacing for a caller that queues every frame: records are held in the
// client's queue (where a newer pose replaces an older one) while the replies
// show that the link is queueing, instead of being handed to the kernel to
// wait there. Off unless turned on.
void SetRemoteMemoryPacing(int on);
// Every TCP connection made from now on is TLS 1.3 (the records inside are the
// same): with the shared key in pskFile, and/or with the server's certificate
// checked against the CA in caFile for the name dialled; both null or empty:
// plain records. Returns null, or why a file cannot be used (the settings are
// then left as they were). A refused handshake fails the connection with a
// reason that ends in "the Memory Server refused our key".
const char* SetRemoteMemorySecurity(const char* pskFile, const char* caFile);
// 1 when the connection failed because the server refused our key (or our
// having none), else 0.
int RemoteMemoryRefusedKey();
// How long the link may move nothing while a reply is awaited; 10 s unless changed.
void SetRemoteMemoryTimeout(double seconds);
double RemoteMemoryTimeout();
// The clock of every time the client reports, in milliseconds.
double MonotonicMilliseconds();
void ReadFromRemoteMemoryUDP(void* destination, unsigned short address, int length);

// One send of what the link takes now: the byte count (0 when it takes
// nothing now), or -1 when the connection has failed.
int SendMessageIP(int socket, const char* buffer, int length);
int SendMessageUDP(int socket, const char* buffer, int length);
// One receive of what has come, never waiting: the byte count, 0 at the end
// of the stream, -1 when nothing has come. A receive error ends the process.
int ReceiveMessageIP(int socket, char* buffer, int length);
// 1 when a datagram from the server was taken, 0 when none came within the
// reply time-out (the caller then asks again).
int ReceiveMessageUDP(int socket, char* buffer, int length);
// 1 when the socket has data (or an error or end of stream) waiting; never waits.
int IsThereAMsg(int socket);

void CloseConnectionToRemoteMemory();

#endif
