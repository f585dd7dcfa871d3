// Client of the Memory Server: read and write access to its shared block of
// memory with fixed 76-byte records, over TCP (the ...IP operations) and UDP
// (the ...UDP operations). Plain functions over three module variables; a
// broken transport after connection ends the process with exit code 1.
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

void WriteOnRemoteMemoryIP(const void* source, unsigned short address, int length);
void WriteOnRemoteMemoryUDP(const void* source, unsigned short address, int length);
void ReadFromRemoteMemoryIP(void* destination, unsigned short address, int length);
void ReadFromRemoteMemoryUDP(void* destination, unsigned short address, int length);

// Send the whole buffer; the result is the byte count, or -1.
int SendMessageIP(int socket, const char* buffer, int length);
int SendMessageUDP(int socket, const char* buffer, int length);
// Fills the buffer with one whole record; bytes the peer never sent stay zero.
void ReceiveMessageIP(int socket, char* buffer, int length);
// 1 when a datagram from the server was taken, 0 when none came within the
// reply time-out (the caller then asks again).
int ReceiveMessageUDP(int socket, char* buffer, int length);
// 1 when the socket has data (or an error or end of stream) waiting; never waits.
int IsThereAMsg(int socket);

void CloseConnectionToRemoteMemory();

#endif
