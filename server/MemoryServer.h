// The Memory Server: one block of shared memory, zero at start, served to any
// number of clients with 76-byte MemoryMessage records over TCP port P and UDP
// port P + 1, from one epoll event loop.
#ifndef KOLM_MEMORYSERVER_H
#define KOLM_MEMORYSERVER_H

#include <stdint.h>

struct MemoryServerOptions
{
    const char* bindAddress; // dotted IPv4
    unsigned short port;     // TCP; UDP is port + 1
    uint32_t size;           // bytes in the block
    bool quiet;              // no log lines, errors only
};

#define MEMORY_SERVER_DEFAULT_PORT 1001
#define MEMORY_SERVER_DEFAULT_SIZE 65536u
// The collaboration protocol's slots end at byte 1767.
#define MEMORY_SERVER_MIN_SIZE 1768u

// Serves until SIGINT or SIGTERM. Returns the exit status: 0 after a signal,
// 1 when the server cannot start.
int RunMemoryServer(const MemoryServerOptions& options);

#endif
