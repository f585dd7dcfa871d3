/// @file
/// Client of the Memory Server: read and write access to its shared block of
/// memory with fixed 76-byte records, over TCP (the ...IP operations) and UDP
/// (the ...UDP operations).
///
/// The TCP side keeps its own queue of records to send and of requests
/// awaiting their replies, behind a non-blocking socket, so a slow link never
/// holds the caller: requests can be pipelined (asked for now, their replies
/// taken later, in order). Two ways to use it:
/// - The blocking operations (ReadFromRemoteMemoryIP, SwapOnRemoteMemoryIP,
///   ReadFromRemoteMemoryUDP) wait, within the reply time-out. When one cannot
///   do what it was asked (a length outside 0 to 64, no connection, a
///   connection that fails, no answer over UDP), it prints the client's
///   message on standard output (or hands it to the message handler,
///   SetRemoteMemoryMessageHandler) and calls the fatal-error hook
///   (SetRemoteMemoryErrorHandler) with status 1. The default handler ends the
///   process with that status, as callers of this interface have always
///   relied on; a handler of the program's own that returns gets control
///   back: the call returns its failure value (0 for a number, nothing done
///   or copied for the others) and RemoteMemoryFailure() says why.
/// - The pipelined operations (Request..., ServiceRemoteMemoryIP,
///   WaitOnRemoteMemoryIP) never call the hook for the connection: a failure
///   closes the connection and is reported by a result of -1, with the reason
///   in RemoteMemoryFailure(), so that the caller can decide (reconnect).
///
/// The hook takes the toolkit's handler type and error struct (Orla_Error.h,
/// whose types need no other library). The hooks are separate: a program that
/// uses both this library and liborla installs its handler with both
/// Orla_SetErrorHandler and SetRemoteMemoryErrorHandler.
///
/// Threads: the client has one connection and one set of settings for the
/// process; use it from one thread at a time (the hook is best set before).
/// Host names are resolved on one thread of the client's own, started at the
/// first name that is not an address literal; it only resolves.
#ifndef KOLM_MEMORYCLIENT_H
#define KOLM_MEMORYCLIENT_H

#include "MemoryProtocol.h"
#include "Orla_Error.h"

#include <netinet/in.h>
#include <stdint.h>

/// What a shared libkolm-memoryclient exports: the declarations of this header.
#if defined(__GNUC__)
#define KOLM_MEMORYCLIENT_API __attribute__((visibility("default")))
#else
#define KOLM_MEMORYCLIENT_API
#endif

/// The client's own names, in a namespace so that a program's functions and
/// variables of the same names never meet them; the using-declarations below
/// keep callers as they are.
namespace OrlaMemoryClient
{
/// The TCP connection; -1 when not open. The client sets it; a caller may
/// put a connected socket of its own there, which the client then uses.
extern KOLM_MEMORYCLIENT_API int MemorySocketIP;
/// The local UDP socket; -1 when not open.
extern KOLM_MEMORYCLIENT_API int MemorySocketUDP;
/// The server's UDP endpoint, destination of every datagram (set by
/// ConnectToTheServerUDP) when the server is reached over IPv4. For an IPv6
/// server it is all zeros: the client keeps that endpoint itself, and
/// datagrams go there while serverSockAddr's family is not AF_INET.
extern KOLM_MEMORYCLIENT_API sockaddr_in serverSockAddr;

/// Connects to the server at name (an IPv4 or IPv6 address, with or without
/// brackets, or a host name, each of whose addresses is tried in turn) on TCP
/// port and, within the connect bound (5 s, resolving the name included),
/// returns the connected socket (over TLS
/// when SetRemoteMemorySecurity asked for it); -1 after a line on standard
/// error (standard output for a refused handshake) when it cannot. The
/// caller owns the socket; ConnectToRemoteMemoryIP keeps it as the client's.
KOLM_MEMORYCLIENT_API int ConnectToTheServerIP(const char* name, unsigned short port);
/// Opens a UDP socket of its own for name's first address and port (an
/// IPv6 one when that comes first: see serverSockAddr); the socket, or -1
/// after a line on standard error.
KOLM_MEMORYCLIENT_API int ConnectToTheServerUDP(const char* name, unsigned short port);

/// One send on a TCP socket of what the link takes now, never waiting (and
/// never raising SIGPIPE): the byte count (0 when it takes nothing now), or
/// -1 when the connection has failed.
KOLM_MEMORYCLIENT_API int SendMessageIP(int socket, const char* buffer, int length);
/// Sends one datagram of length bytes to serverSockAddr: the byte count, or -1.
KOLM_MEMORYCLIENT_API int SendMessageUDP(int socket, const char* buffer, int length);
/// One receive on a TCP socket of what has come, never waiting: the byte
/// count, 0 at the end of the stream, -1 when nothing has come. A receive
/// error is a fatal error ("Error reading socket number N"); under a handler
/// that returns, -2.
KOLM_MEMORYCLIENT_API int ReceiveMessageIP(int socket, char* buffer, int length);
/// Waits up to the UDP reply time-out (200 ms) for a datagram from
/// serverSockAddr (others are dropped) and takes it into buffer (zeros after
/// what came): 1 when one was taken, 0 when none came (the caller then asks
/// again). A receive error is a fatal error; under a handler that returns, -1.
KOLM_MEMORYCLIENT_API int ReceiveMessageUDP(int socket, char* buffer, int length);
/// 1 when the socket has data (or an error or end of stream) waiting; never waits.
KOLM_MEMORYCLIENT_API int IsThereAMsg(int socket);
/// The clock of every time the client reports, in milliseconds (monotonic).
KOLM_MEMORYCLIENT_API double MonotonicMilliseconds();
} // namespace OrlaMemoryClient
using OrlaMemoryClient::ConnectToTheServerIP;
using OrlaMemoryClient::ConnectToTheServerUDP;
using OrlaMemoryClient::IsThereAMsg;
using OrlaMemoryClient::MemorySocketIP;
using OrlaMemoryClient::MemorySocketUDP;
using OrlaMemoryClient::MonotonicMilliseconds;
using OrlaMemoryClient::ReceiveMessageIP;
using OrlaMemoryClient::ReceiveMessageUDP;
using OrlaMemoryClient::SendMessageIP;
using OrlaMemoryClient::SendMessageUDP;
using OrlaMemoryClient::serverSockAddr;

/// Installs handler, with data for it, for every later fatal error of the
/// client (a blocking call that cannot do what it was asked); null restores
/// RemoteMemoryDefaultErrorHandler. The error's text is the line the client
/// printed, its status 1. Returns the handler it replaces. Process-wide.
KOLM_MEMORYCLIENT_API Orla_ErrorHandler SetRemoteMemoryErrorHandler(Orla_ErrorHandler handler,
                                                                    void* data);
/// The default: flushes standard output, waits for Enter when the error asks
/// for it (the client's never do), and ends the process with the error's status.
[[noreturn]] KOLM_MEMORYCLIENT_API void RemoteMemoryDefaultErrorHandler(const Orla_Error* error,
                                                                        void* data);
/// Sends every later console line of the client (its fatal errors' lines,
/// the lines of ConnectToRemoteMemory and of the connect functions) to
/// handler, with the stream it would have gone to (ORLA_STREAM_OUT or
/// ORLA_STREAM_ERR); null: back to standard output and standard error. While
/// a handler is set, the client writes nothing to either stream. Returns the
/// handler it replaces. Process-wide, and separate from Orla_SetMessageHandler.
KOLM_MEMORYCLIENT_API Orla_MessageHandler SetRemoteMemoryMessageHandler(Orla_MessageHandler handler,
                                                                        void* data);
/// Quiet (nonzero): the client prints nothing and calls no message handler;
/// failures still reach the error handler and RemoteMemoryFailure().
KOLM_MEMORYCLIENT_API void SetRemoteMemoryQuiet(int quiet);
/// 1 when quiet, 0 when not.
KOLM_MEMORYCLIENT_API int RemoteMemoryIsQuiet();

/// Connects over TCP to port and over UDP to port + 1 of the server at name,
/// with a line on standard output saying how it went: 1 when both are open,
/// else 0.
KOLM_MEMORYCLIENT_API int ConnectToRemoteMemory(const char* name, unsigned short port);
/// Connects over TCP (as BeginConnectToRemoteMemoryIP and
/// PollConnectToRemoteMemoryIP, waiting) and makes the socket the client's,
/// with fresh bookkeeping: 1 when connected and the server has answered a
/// first round trip, so that a server that refuses this client (a key it
/// wants, a key it does not take, a cap on connections) is known here; else
/// 0, with RemoteMemoryFailure() naming the server and the cause, also
/// printed on standard error.
KOLM_MEMORYCLIENT_API int ConnectToRemoteMemoryIP(const char* name, unsigned short port);
/// Opens the client's UDP socket for the server's port (ConnectToTheServerUDP):
/// 1 when open, else 0.
KOLM_MEMORYCLIENT_API int ConnectToRemoteMemoryUDP(const char* name, unsigned short port);

/// A connection made without waiting: closes any TCP connection open and
/// starts a new one to name and port: 1 connected, 0 under way, -1 failed
/// (RemoteMemoryFailure says why). The name is resolved afresh on every call,
/// on a thread of the client's own, so that the caller never waits for a
/// resolver and a reconnection follows a changed address: for a host name
/// this is usually 0, and PollConnectToRemoteMemoryIP follows it from
/// resolving to connecting (each address in turn) to the TLS handshake, so a
/// name that does not resolve is -1 from there. One resolution is under way
/// at a time: a call while one is supersedes it.
KOLM_MEMORYCLIENT_API int BeginConnectToRemoteMemoryIP(const char* name, unsigned short port);
/// Follows a connection BeginConnectToRemoteMemoryIP started, never waiting:
/// 1 once connected (its TLS handshake done) and a first round trip answered
/// (a read of nothing, within the reply time-out), 0 while under way, -1 when
/// it failed, when the server closed it or refused our key before answering,
/// or when connecting took longer than the connect bound, resolving included
/// (RemoteMemoryFailure says why: "Memory Server host:port cannot be
/// resolved: ...", "... cannot be reached: ...", "... closed the connection
/// before the TLS handshake ended", "... (TLS): the Memory Server refused
/// our key").
KOLM_MEMORYCLIENT_API int PollConnectToRemoteMemoryIP();
/// 1 when the last connection failed because nothing listened there (every
/// address refused the connection, or the name did not resolve): a server
/// that is down rather than one that is slow or lost; else 0.
KOLM_MEMORYCLIENT_API int RemoteMemoryConnectRefused();
/// Closes the TCP connection only; what was queued or awaited is dropped.
KOLM_MEMORYCLIENT_API void CloseRemoteMemoryIP();

/// Queues a write of length bytes (0 to 64) of source at address behind what
/// is already queued; it goes out as soon as the link takes it (source may be
/// reused on return). A length outside 0 to 64 is a fatal error, and nothing
/// is queued; a write to a failed connection is lost.
KOLM_MEMORYCLIENT_API void WriteOnRemoteMemoryIP(const void* source, unsigned short address,
                                                 int length);
/// For a value of which only the newest matters (a pose): while a write of the
/// same address and length still waits in the queue, wholly unsent, this one
/// replaces it there instead of queueing behind it. Otherwise as
/// WriteOnRemoteMemoryIP.
KOLM_MEMORYCLIENT_API void WriteLatestOnRemoteMemoryIP(const void* source, unsigned short address,
                                                       int length);
/// Sends a write of length bytes (0 to 64) of source at address as one
/// datagram, never waiting for an answer (none comes). A length outside 0 to
/// 64 is a fatal error, and nothing is sent.
KOLM_MEMORYCLIENT_API void WriteOnRemoteMemoryUDP(const void* source, unsigned short address,
                                                  int length);
/// Reads length bytes (0 to 64) at address into destination, waiting (by
/// poll, within the time-out) until this read and every read asked for before
/// it are answered. A length outside 0 to 64, no connection, a connection
/// that fails or a refusal ("Error Message reply.") is a fatal error;
/// destination is then left as it was.
KOLM_MEMORYCLIENT_API void ReadFromRemoteMemoryIP(void* destination, unsigned short address,
                                                  int length);
/// Compare and swap: 1 when the word at address held expected and now holds
/// desired, else 0; *old (when given) receives the word as it was. Waits as
/// ReadFromRemoteMemoryIP does; after a fatal error whose handler returned,
/// 0 with *old left as it was.
KOLM_MEMORYCLIENT_API int SwapOnRemoteMemoryIP(unsigned short address, uint32_t expected,
                                               uint32_t desired, uint32_t* old);

/// A pipelined request whose progress the caller follows. The client fills the
/// last three fields; the struct must stay where it is until the request is
/// answered or skipped, or the connection is closed.
struct RemoteMemoryRequest
{
    void* destination; ///< receives the reply's first `length` bytes (the old word of a swap)
    int state;         ///< REMOTE_REQUEST_QUEUED, _SENT, _ANSWERED, _SKIPPED or _REFUSED
    double sentMs;     ///< when the request was wholly handed to the link (MonotonicMilliseconds)
    double answeredMs; ///< when its reply was taken
};
/// Queued, not yet wholly handed to the link.
#define REMOTE_REQUEST_QUEUED 0
/// Wholly handed to the link, its reply awaited.
#define REMOTE_REQUEST_SENT 1
/// Its reply was taken (and copied to destination).
#define REMOTE_REQUEST_ANSWERED 2
/// A swap sent as a probe that the server passed over without a reply.
#define REMOTE_REQUEST_SKIPPED 3

/// A pipelined read: the request is queued now and the reply's data is copied
/// to destination when ServiceRemoteMemoryIP takes it, so destination must stay
/// valid until then. Returns the request's number (1, 2, ... on a
/// connection), or 0 when nothing was queued: no open connection, or a
/// length outside 0 to 64 (a fatal error).
KOLM_MEMORYCLIENT_API long long RequestFromRemoteMemoryIP(void* destination, unsigned short address,
                                                          int length);
/// The same, followed through *request (request->destination is the destination).
KOLM_MEMORYCLIENT_API long long
RequestTrackedFromRemoteMemoryIP(RemoteMemoryRequest* request, unsigned short address, int length);
/// A pipelined compare and swap; request->destination receives the old word (4
/// bytes). As a probe, it may be passed over by a server that does not know the
/// record: when the next request's reply comes first, the swap is SKIPPED.
/// Returns the request's number, or 0 when there is no open connection.
KOLM_MEMORYCLIENT_API long long RequestSwapOnRemoteMemoryIP(RemoteMemoryRequest* request,
                                                            unsigned short address,
                                                            uint32_t expected, uint32_t desired,
                                                            bool probe);
/// A request the server understood and refused (a watch beyond
/// MEMORY_MAX_WATCHES, or of a range not wholly inside the block).
#define REMOTE_REQUEST_REFUSED 4

/// A pipelined watch of length bytes (1 to 64) at address: once ANSWERED,
/// request->destination holds the range as it was when the server took the
/// watch, and every later write inside the range by any client reaches this
/// client as a push (TakeRemoteMemoryPush); REFUSED when the server will not
/// watch it. As a probe, it may be passed over by a server that does not know
/// the record (SKIPPED, as a probing swap); a server that closes the
/// connection on it fails the connection instead (RemoteMemoryClosedByServer).
/// Returns the request's number, or 0 when nothing was queued (no open
/// connection, or a length outside 1 to 64, a fatal error).
KOLM_MEMORYCLIENT_API long long RequestWatchOnRemoteMemoryIP(RemoteMemoryRequest* request,
                                                             unsigned short address, int length,
                                                             bool probe);
/// Ends the watch of exactly that address and length; queued like a write,
/// with no answer. Its push waiting untaken, and pushes of it that were
/// already under way, are dropped.
KOLM_MEMORYCLIENT_API void UnwatchRemoteMemoryIP(unsigned short address, int length);

/// A pipelined ownership of length bytes (1 to 64) at address, with flags
/// (MEMORY_OWN_CLEAR_ON_CLOSE or 0): once ANSWERED, request->destination holds
/// the range as it was when the server took it, and from then on no other
/// connection can store into it (its writes there are dropped, its swaps
/// refused) until this one disowns it or closes; REFUSED when another
/// connection owns a byte of it, when this one owns MEMORY_MAX_OWNED ranges
/// already, or when the range is not wholly inside the block. As a probe it
/// may be passed over by a server that does not know the record (SKIPPED,
/// as a probing swap, when a later request's reply comes first: ask one
/// behind it); a server that closes the connection on it fails the
/// connection instead (RemoteMemoryClosedByServer). Returns the request's
/// number, or 0 when nothing was queued (no open connection, or a length
/// outside 1 to 64, a fatal error).
KOLM_MEMORYCLIENT_API long long RequestOwnOnRemoteMemoryIP(RemoteMemoryRequest* request,
                                                           unsigned short address, int length,
                                                           int flags, bool probe);
/// Ends the ownership of exactly that address and length; queued like a
/// write, with no answer. The range is free once the server takes it.
KOLM_MEMORYCLIENT_API void DisownRemoteMemoryIP(unsigned short address, int length);

/// One push: a watched range and its bytes as the server last sent them.
struct RemoteMemoryPush
{
    unsigned short address;                  ///< the watched range's first byte
    int length;                              ///< its length, as watched
    unsigned char data[MEMORY_MESSAGE_DATA]; ///< its bytes (the first length count)
    double receivedMs;                       ///< when it came (MonotonicMilliseconds)
};
/// Takes the oldest push not yet taken into *push: 1 when one was taken, 0
/// when none waits. Pushes are taken from the link by every call that
/// services it; a newer push of a range whose push waits untaken replaces it
/// in its place (the newest value, its arrival time), so at most one push per
/// watched range ever waits. A new connection starts with none.
KOLM_MEMORYCLIENT_API int TakeRemoteMemoryPush(RemoteMemoryPush* push);
/// When bytes last came from the server on this connection
/// (MonotonicMilliseconds); 0 before any.
KOLM_MEMORYCLIENT_API double RemoteMemoryLastHeard();

/// Sends what the link takes and takes the replies that have come, never
/// waiting. Returns the number of requests still unanswered, or -1 once the
/// connection has failed (RemoteMemoryFailure says why; it is closed then).
KOLM_MEMORYCLIENT_API int ServiceRemoteMemoryIP();
/// As ServiceRemoteMemoryIP, first waiting up to milliseconds for the link to
/// move (a reply, a push, or room to send) when something is outstanding or
/// a range is watched.
KOLM_MEMORYCLIENT_API int WaitOnRemoteMemoryIP(int milliseconds);
/// Why the last failure happened, without a line end; empty while nothing has
/// failed since the TCP connection was made or closed. For a connection that
/// failed (connecting, its handshake, a read or a write), the server and the
/// cause ("Memory Server 127.0.0.1:1001 closed the connection", "... gave no
/// reply for 10 s"); for a call refused otherwise (a length outside 0 to 64,
/// no connection, no answer over UDP), the line it printed. The text belongs
/// to the client and stays valid until its next call.
KOLM_MEMORYCLIENT_API const char* RemoteMemoryFailure();
/// For a connection that failed, the cause alone: the words of
/// RemoteMemoryFailure() after the server's name ("closed the connection");
/// otherwise as RemoteMemoryFailure().
KOLM_MEMORYCLIENT_API const char* RemoteMemoryFailureCause();
/// 1 when the connection failed because the server closed it (the end of the
/// stream, a reset or a broken pipe), else 0.
KOLM_MEMORYCLIENT_API int RemoteMemoryClosedByServer();
/// The number of the newest request whose reply has been taken.
KOLM_MEMORYCLIENT_API long long RemoteMemoryAnswered();
/// Bytes handed to the link whose arrival no reply (or push) has confirmed yet.
KOLM_MEMORYCLIENT_API long RemoteMemoryBytesInFlight();
/// The shortest round trip of a request (or of a write to its push) measured
/// on this connection, in milliseconds; 0 before the first.
KOLM_MEMORYCLIENT_API double RemoteMemoryRoundTrip();
/// Pacing for a caller that queues every frame: records are held in the
/// client's queue (where a newer pose replaces an older one) while the replies
/// show that the link is queueing, instead of being handed to the kernel to
/// wait there. Pushes teach it as replies do: a write into a watched range is
/// confirmed by a push of that range showing its bytes or a later write's
/// (the server sends the newest value), so that a caller on watches, who
/// reads almost nothing, is paced too. Off unless turned on (nonzero).
KOLM_MEMORYCLIENT_API void SetRemoteMemoryPacing(int on);
/// For a caller that queues several records at once (a frame's reads and
/// writes): while on (nonzero), the queueing calls above only queue, and
/// turning it off hands what pacing lets go to the link in one send, instead
/// of one send and one look for replies per record. The calls that wait, and
/// ServiceRemoteMemoryIP, send as always. Off unless turned on.
KOLM_MEMORYCLIENT_API void GatherRemoteMemorySends(int on);
/// Every TCP connection made from now on is TLS 1.3 (the records inside are the
/// same): with the shared key in pskFile, and/or with the server's certificate
/// checked against the CA in caFile for the name dialled; both null or empty:
/// plain records. Returns null, or why a file cannot be used (the settings are
/// then left as they were; the text stays valid until the next call). A
/// refused handshake fails the connection with a reason that ends in "the
/// Memory Server refused our key". The client certificate, if one was set,
/// is kept.
KOLM_MEMORYCLIENT_API const char* SetRemoteMemorySecurity(const char* pskFile, const char* caFile);
/// The certificate chain and its private key (PEM files) that TLS connections
/// show a server that asks for a client's certificate (a server run with
/// --tls-client-ca); both null or empty: none. Returns null, or why the files
/// cannot be used (the settings are then left as they were; the text stays
/// valid until the next call). The key file and the CA, if set, are kept.
KOLM_MEMORYCLIENT_API const char* SetRemoteMemoryClientCertificate(const char* certificateFile,
                                                                   const char* keyFile);
/// 1 when the connection failed because the server refused our key (or our
/// having none), else 0.
KOLM_MEMORYCLIENT_API int RemoteMemoryRefusedKey();
/// How long the link may move nothing while a reply is awaited, or while a
/// write into a range this connection watches has not come back as a push,
/// in seconds; 10 s unless changed (0 or less: back to 10 s). A connection
/// that watches its own heartbeat thereby notices a silent link within this
/// time even when it asks for nothing.
KOLM_MEMORYCLIENT_API void SetRemoteMemoryTimeout(double seconds);
/// The reply time-out in force, in seconds.
KOLM_MEMORYCLIENT_API double RemoteMemoryTimeout();
/// Reads length bytes (0 to 64) at address into destination over UDP: the
/// request is sent again while no reply comes (5 tries, each waiting 200 ms).
/// A length outside 0 to 64, a record that is not a reply, no reply after
/// the tries or a receive error is a fatal error; destination is then left
/// as it was.
KOLM_MEMORYCLIENT_API void ReadFromRemoteMemoryUDP(void* destination, unsigned short address,
                                                   int length);

/// Closes the TCP connection (as CloseRemoteMemoryIP) and the UDP socket.
KOLM_MEMORYCLIENT_API void CloseConnectionToRemoteMemory();

#endif
