// The Memory Server: one block of shared memory, zero at start, served to any
// number of clients with 76-byte MemoryMessage records over TCP port P and UDP
// port P + 1, from one epoll event loop.
#ifndef KOLM_MEMORYSERVER_H
#define KOLM_MEMORYSERVER_H

#include "MemoryClient.h"

#include <stdint.h>
#include <string>
#include <vector>

// A network whose addresses may use the session, in host byte order.
struct MemoryServerAllow
{
    uint32_t network;
    uint32_t mask;
};

struct MemoryServerOptions
{
    const char* bindAddress;                // dotted IPv4
    unsigned short port;                    // TCP; UDP is port + 1
    uint32_t size;                          // bytes in the block
    bool quiet;                             // only start-up and fatal errors are logged
    std::vector<MemoryServerAllow> allowed; // empty: every address
    unsigned idleTimeout; // seconds an incomplete record may wait before its connection is closed
    unsigned maxPerPeer;  // connections open at once from one IPv4 address
};

#define MEMORY_SERVER_DEFAULT_PORT 1001
#define MEMORY_SERVER_DEFAULT_SIZE 65536u
// The block holds at least what one record can read or write; what a program
// keeps where in it is that program's own business.
#define MEMORY_SERVER_MIN_SIZE ((uint32_t)MEMORY_MESSAGE_DATA)
#define MEMORY_SERVER_DEFAULT_IDLE_TIMEOUT 10u
#define MEMORY_SERVER_DEFAULT_MAX_PER_PEER 64u

// One client's stream as the server takes it: the bytes of a record not yet complete.
struct MemoryRecordStream
{
    unsigned char pending[sizeof(MemoryMessage)];
    int fill;
};

// The record handling without sockets, so that it can be tested on bytes alone.
// Takes the next piece of a client's stream, rebuilds records across pieces,
// applies each to the block of size bytes and appends each read's reply to
// *replies. False at the first bad record (described in *badRecord): the rest
// of the piece is not taken.
bool TakeMemoryRecords(unsigned char* memory, uint32_t size, MemoryRecordStream* stream,
                       const char* piece, size_t length, std::vector<char>* replies,
                       std::string* badRecord);

// Serves until SIGINT or SIGTERM. Returns the exit status: 0 after a signal,
// 1 when the server cannot start.
int RunMemoryServer(const MemoryServerOptions& options);

#endif
