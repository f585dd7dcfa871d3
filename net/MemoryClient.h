// Client of the Memory Server: read and write access to its shared block of
// memory with fixed 76-byte records, over TCP (the ...IP operations) and UDP
// (the ...UDP operations). Plain functions over three module variables; a
// broken transport after connection ends the process with exit code 1.
//
// The TCP socket is non-blocking behind a bounded send queue of the module's
// own, so a slow link never holds the caller: reads can be pipelined (asked
// for now, their replies taken later, in order), and a reply outstanding for
// longer than the time-out ends the process with a line that names the server.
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
// A pipelined read: the request is queued now and the reply's data is copied
// to destination when ServiceRemoteMemoryIP takes it, so destination must stay
// valid until then.
void RequestFromRemoteMemoryIP(void* destination, unsigned short address, int length);
// Sends what the link takes and takes the replies that have come, never
// waiting; ends the process once a reply has been outstanding (or the queue
// stuck) for the time-out. Returns the number of reads still unanswered.
int ServiceRemoteMemoryIP();
// How long a reply may be outstanding; 10 s unless changed.
void SetRemoteMemoryTimeout(double seconds);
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
