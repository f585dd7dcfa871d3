// The Memory Server: one block of shared memory, zero at start, served to any
// number of clients with 76-byte MemoryMessage records over TCP port P and UDP
// port P + 1, IPv4 or IPv6, from one epoll event loop; with a shared key or a
// certificate, over TLS 1.3 on TCP alone. Connections may watch ranges of the
// block and are pushed each range that a store touches.
#ifndef KOLM_MEMORYSERVER_H
#define KOLM_MEMORYSERVER_H

#include "MemoryClient.h"
#include "MemoryOwners.h"
#include "MemoryWatches.h"
#include "ServerAddress.h"

#include <stdint.h>
#include <string>
#include <vector>

struct MemoryServerOptions
{
    const char* bindAddress;                // IPv4 or IPv6; "::" serves both
    unsigned short port;                    // TCP; UDP is port + 1
    uint32_t size;                          // bytes in the block
    bool quiet;                             // only start-up and fatal errors are logged
    std::vector<MemoryServerAllow> allowed; // empty: every address
    unsigned idleTimeout; // seconds an incomplete record may wait before its connection is closed
    unsigned maxPerPeer;  // connections open at once from one IPv4 address or IPv6 /64
    unsigned handshakeRate; // TLS handshakes a second one address may begin; 0: no limit
    const char* pskFile;  // the shared key's file; null: no key
    const char* tlsCertificate; // PEM certificate chain; null: none
    const char* tlsKey;         // its PEM private key
    const char* tlsClientCa;    // clients must show a certificate of this CA; null: none asked
    bool udp;                   // datagrams, whose senders can be forged
    bool watches;     // false: watch and unwatch records are unknown records, as before they were
    bool owners;      // false: own and disown records are unknown records, as before they were
    unsigned threads; // threads that make socket calls side by side; records are applied by one
};

#define MEMORY_SERVER_DEFAULT_PORT 1001
#define MEMORY_SERVER_DEFAULT_SIZE 65536u
// The block holds at least what one record can read or write; what a program
// keeps where in it is that program's own business.
#define MEMORY_SERVER_MIN_SIZE ((uint32_t)MEMORY_MESSAGE_DATA)
#define MEMORY_SERVER_DEFAULT_IDLE_TIMEOUT 10u
#define MEMORY_SERVER_DEFAULT_MAX_PER_PEER 64u
// Kolm makes one connection a run and retries at most twice a second; the
// bursts (four seconds' worth) let a room of copies start at once.
#define MEMORY_SERVER_DEFAULT_HANDSHAKE_RATE 16u
#define MEMORY_SERVER_DEFAULT_THREADS 4u
#define MEMORY_SERVER_MAX_THREADS 64u

// Whether datagrams are served: only when asked for, on loopback binds too
// (a datagram's sender can be forged from the same machine), and never with
// a key or a certificate (a datagram carries neither).
bool MemoryServerServesUdp(const MemoryServerOptions& options);

// One client's stream as the server takes it: the bytes of a record not yet complete.
struct MemoryRecordStream
{
    unsigned char pending[sizeof(MemoryMessage)];
    int fill;
};

// The record handling without sockets, so that it can be tested on bytes alone.
// Takes the next piece of a client's stream, rebuilds records across pieces,
// applies each to the block of size bytes and appends each answer (reply or
// refusal) to *replies. Watches are kept in *watches for this connection, and
// stores mark the watches they touch due; with no watches, watch and unwatch
// records are bad. Ownerships are kept in *owners, and stores into ranges that
// another connection owns are not made; with no owners, own and disown
// records are bad. False at the first bad record (described in *badRecord):
// the rest of the piece is not taken.
bool TakeMemoryRecords(unsigned char* memory, uint32_t size, MemoryRecordStream* stream,
                       const char* piece, size_t length, std::vector<char>* replies,
                       std::string* badRecord, MemoryWatches* watches = nullptr, int connection = 0,
                       MemoryOwners* owners = nullptr);

// Serves until SIGINT or SIGTERM. Returns the exit status: 0 after a signal,
// 1 when the server cannot start.
int RunMemoryServer(const MemoryServerOptions& options);

#endif
