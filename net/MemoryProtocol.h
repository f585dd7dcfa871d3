/// @file
/// What travels between a Memory Server and its clients: the one 76-byte
/// record of every request, reply and push, its kinds and its limits. The
/// server, the client, the tests and the benchmarks all take the layout from
/// here.
///
/// A connection carries records both ways. A client sends writes (no answer),
/// reads and swaps (one reply each, in the order asked), and watches: a watch
/// asks the server to push a range of the block to this connection whenever
/// any client writes bytes inside it. Replies and refusals answer requests in
/// order; pushes come between them at any time and answer nothing, so that a
/// reply always belongs to the oldest request outstanding.
#ifndef KOLM_MEMORYPROTOCOL_H
#define KOLM_MEMORYPROTOCOL_H

#include <stdint.h>

// Records carry integers in the host's order, and the wire order is little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record layout needs a little-endian host");

/// A record's Type: write Length bytes of Data at Address.
#define MEMORY_MSG_WRITE 'd'
/// A record's Type: read Length bytes at Address.
#define MEMORY_MSG_READ 'e'
/// A record's Type: the server's reply to a read, a swap or a watch; Address
/// and Length are those of the request.
#define MEMORY_MSG_REPLY 'f'
/// Compare and swap of one 4-byte word: Data holds the expected word, then the
/// new one, and Length is MEMORY_SWAP_LENGTH. The word is replaced only if it
/// held the expected one; the reply's Data begins with the word as it was.
#define MEMORY_MSG_SWAP 'g'
/// Watch Length bytes (1 to 64) at Address: from now on, every write by any
/// client (this one included) that stores a byte inside the range makes the
/// server push the whole range to this connection. Answered by a MEMORY_MSG_REPLY
/// whose Data holds the range as it is now (no write is missed between the
/// two), or by a MEMORY_MSG_REFUSAL when the connection already watches
/// MEMORY_MAX_WATCHES ranges or the range does not lie wholly inside the
/// block. Watching a range this connection already watches is answered the
/// same way and adds nothing.
#define MEMORY_MSG_WATCH 'h'
/// Ends the watch of exactly this Address and Length; no answer. Pushes of it
/// already under way may still come.
#define MEMORY_MSG_UNWATCH 'i'
/// Server to client: a watched range (Address and Length as watched) and its
/// bytes in Data. Latest value: while a push of a range waits unsent for a
/// slow reader, newer writes update it rather than queue behind it, so a
/// reader may see fewer pushes than writes but always ends with the newest.
#define MEMORY_MSG_PUSH 'j'
/// Server to client: the answer to a request the server understood but will
/// not carry out; Address and Length are those of the request.
#define MEMORY_MSG_REFUSAL 'k'

/// Own Length bytes (1 to 64) at Address: while this connection owns the
/// range, the server carries out no write and no swap from any other
/// connection (or datagram) that would store a byte inside it: such a write
/// is dropped whole (writes have no answer) and such a swap is answered by a
/// MEMORY_MSG_REFUSAL. Data[0] holds flags (MEMORY_OWN_CLEAR_ON_CLOSE). Answered by a
/// MEMORY_MSG_REPLY whose Data holds the range as it is now, or by a MEMORY_MSG_REFUSAL when
/// a byte of it is owned by another connection, when this connection already
/// owns MEMORY_MAX_OWNED ranges, or when the range does not lie wholly inside
/// the block. Owning a range this connection already owns is answered the
/// same way and adds nothing but its new flags. An ownership ends with a
/// MEMORY_MSG_DISOWN of the same range or when the connection closes, and the
/// range is free at once. Served over TCP alone (an own datagram is dropped).
#define MEMORY_MSG_OWN 'l'
/// Ends the ownership of exactly this Address and Length; no answer.
#define MEMORY_MSG_DISOWN 'm'
/// A MEMORY_MSG_OWN flag: when the ownership ends because the owner's connection
/// closed (not by a MEMORY_MSG_DISOWN), the server stores zeros over the range, as a
/// write would (watchers get the push), so that what the owner held is seen
/// to be free.
#define MEMORY_OWN_CLEAR_ON_CLOSE 1
/// The most ranges one connection may own at once.
#define MEMORY_MAX_OWNED 4
/// An owner must be heard from: a connection that owns a range and sends
/// nothing for this many milliseconds is closed (and its ownerships end as a
/// close ends them), so that a link lost without a close holds nothing for long.
#define MEMORY_OWNER_SILENCE_MS 3000

#ifndef ORLA_NO_COMPAT_NAMES
/// The record kinds' former names, kept for existing programs; define
/// ORLA_NO_COMPAT_NAMES before including this header to leave them out. Each is
/// defined only when no header before this one has taken the name, since
/// <sys/socket.h> keeps its own flags under the same prefix.
///@{
#ifndef MSG_WRITE
#define MSG_WRITE MEMORY_MSG_WRITE
#endif
#ifndef MSG_READ
#define MSG_READ MEMORY_MSG_READ
#endif
#ifndef MSG_REPLY
#define MSG_REPLY MEMORY_MSG_REPLY
#endif
#ifndef MSG_SWAP
#define MSG_SWAP MEMORY_MSG_SWAP
#endif
#ifndef MSG_WATCH
#define MSG_WATCH MEMORY_MSG_WATCH
#endif
#ifndef MSG_UNWATCH
#define MSG_UNWATCH MEMORY_MSG_UNWATCH
#endif
#ifndef MSG_PUSH
#define MSG_PUSH MEMORY_MSG_PUSH
#endif
#ifndef MSG_REFUSAL
#define MSG_REFUSAL MEMORY_MSG_REFUSAL
#endif
#ifndef MSG_OWN
#define MSG_OWN MEMORY_MSG_OWN
#endif
#ifndef MSG_DISOWN
#define MSG_DISOWN MEMORY_MSG_DISOWN
#endif
///@}
#endif

/// The Length of a swap record.
#define MEMORY_SWAP_LENGTH 8
/// The most bytes one record carries.
#define MEMORY_MESSAGE_DATA 64
/// The most ranges one connection may watch at once.
#define MEMORY_MAX_WATCHES 64

/// One record on the wire, in both directions: 76 bytes, integers little-endian.
struct MemoryMessage
{
    char Type;                      ///< one of the MEMORY_MSG_ kinds above
    char Unused[3];                 ///< zeros
    uint32_t Address;               ///< offset in the server's block
    char Data[MEMORY_MESSAGE_DATA]; ///< the bytes written or read (the first Length count)
    int32_t Length;                 ///< 0 to MEMORY_MESSAGE_DATA
};
static_assert(sizeof(MemoryMessage) == 76, "a record is 76 bytes on the wire");

#endif
