// The secure transport under the Memory Server's records: TLS 1.3 (OpenSSL 3)
// over a connected non-blocking TCP socket, authenticated by a shared key (an
// external pre-shared key, the same key file on both machines) or by the
// server's certificate, checked against a CA file for the name the client
// dialled. The records inside are the same 76-byte records as on a plain link.
//
// The key file rules and the key's derivation live here for both ends: the
// client reads the key through this module, and so does the server. It is not
// installed: the client library and the server each have its code compiled
// in (the object library kolm_securelink), and a shared client library keeps
// its names hidden.
#ifndef KOLM_SECURELINK_H
#define KOLM_SECURELINK_H

#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;
typedef struct evp_md_st EVP_MD;

namespace RemoteMemoryTls
{

// The identity both ends name the shared key by in the handshake.
#define SECURE_LINK_PSK_IDENTITY "kolm-memory-server"
// The shortest key line a key file may hold.
#define SECURE_LINK_MIN_KEY_CHARACTERS 32
// The fewest bits of entropy a key line may hold, as estimated from its
// length, the kinds of character it draws on, its repeats and its runs.
#define SECURE_LINK_MIN_KEY_BITS 128
// The suites in the order both ends prefer them: the key is bound to SHA-256,
// so the suites of that hash come first, or the key could not be used.
#define SECURE_LINK_SUITES                                                                         \
    "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384"
// A TLS record of a fatal handshake_failure alert: what a server with TLS
// sends a client that spoke no TLS, so that a plain client can say why it was
// refused (a plain reply never begins with 0x15).
#define SECURE_LINK_REFUSAL_ALERT "\x15\x03\x03\x00\x02\x02\x28"
// A handshake that has not finished within this long is given up, on both ends.
#define SECURE_LINK_HANDSHAKE_MS 5000
// The most KeyUpdates a server's link takes from its client in one second;
// one more fails the link (each costs a derivation, and a flood would take
// the server's time from every other client).
#define SECURE_LINK_MAX_KEY_UPDATES 16

// The secret that a key file's line stands for.
struct SecureLinkKey
{
    unsigned char bytes[32];
};

// What a client needs to make the link secure; both empty: a plain link.
struct SecureLinkSettings
{
    std::string pskFile; // the shared key's file
    std::string caFile;  // the CA that signed the server's certificate
    // The client's own certificate chain and its private key (PEM), for a
    // server that asks for one (--tls-client-ca); both empty: none.
    std::string certificateFile;
    std::string privateKeyFile;
};

// Reads a key file: a regular file of the user who reads it (root included),
// that neither group nor others may read or change, in a directory that only
// that user or root owns and nobody else may write, holding one line of at
// least 32 characters without control characters and of at least 128 bits
// of estimated entropy. The line is derived into the key with HKDF-SHA-256.
// The key itself never appears in a message. False with the reason in *error.
bool SecureLinkReadKey(const char* path, SecureLinkKey* key, std::string* error);
// Writes a new key file of 43 random characters, mode 0600; never replaces a
// file that exists. False with the reason in *error.
bool SecureLinkMakeKey(const char* path, std::string* error);
// A TLS 1.3 session that carries the key, for OpenSSL's PSK callbacks of
// either end (ssl is the connection asking); the caller owns the reference.
// Null when OpenSSL fails.
SSL_SESSION* SecureLinkKeySession(SSL* ssl, const SecureLinkKey& key);
// Whether such a session may be offered where the client's PSK callback is
// asked for digest (null: any; after a HelloRetryRequest, the chosen suite's).
bool SecureLinkKeyFitsDigest(const SSL_SESSION* session, const EVP_MD* digest);
// OpenSSL's queued errors as one line (or fallback when there are none); the queue is emptied.
std::string SecureLinkErrors(const char* fallback);

// A client's end of a link.
struct SecureLink;

// How a connect ended.
enum SecureLinkOutcome
{
    SECURE_LINK_READY,
    SECURE_LINK_REFUSED,   // the server refused our key (or our lack of one)
    SECURE_LINK_UNTRUSTED, // the server's certificate did not pass the check
    SECURE_LINK_FAILED     // no handshake: time-out, a plain server, a failure
};

// Whether a client could make links with these settings: the key file and
// the CA file can be used. False with the reason in *error.
bool SecureLinkCheckSettings(const SecureLinkSettings& settings, std::string* error);
// Starts a client's end of a link on a connected non-blocking socket, never
// waiting: SecureLinkHandshake then drives the handshake. serverName is the
// name or address dialled: a certificate must be issued for it. Null with the
// reason in *error (a key or CA file it cannot use, named, or OpenSSL's).
SecureLink* SecureLinkStart(int socket, const char* serverName, const SecureLinkSettings& settings,
                            std::string* error);
// Why a handshake failed, in words for the user that follow the server's name:
// "the Memory Server refused our key", "its certificate is not trusted: ...".
std::string SecureLinkFailure(const SecureLink* link, SecureLinkOutcome outcome);
// Starts a link and waits for its handshake, within SECURE_LINK_HANDSHAKE_MS.
// Returns the link on success (it then owns nothing of the socket but its use:
// closing it stays the caller's), else null with *outcome and a line for the
// user in *error ("Memory Server host:port: ...", or the key file's problem).
SecureLink* SecureLinkConnect(int socket, const char* serverName, unsigned short port,
                              const SecureLinkSettings& settings, SecureLinkOutcome* outcome,
                              std::string* error);
// A server's end of a link on an accepted non-blocking socket, with the
// server's context; its handshake is then driven by SecureLinkHandshake. Null
// when OpenSSL fails.
SecureLink* SecureLinkAccept(SSL_CTX* context, int socket);
// One step of the handshake, never waiting: 1 when it is done, 0 while it
// waits for the socket (readable, or writable when SecureLinkWantsWrite),
// -1 when it failed (*outcome and SecureLinkLastError say why).
int SecureLinkHandshake(SecureLink* link, SecureLinkOutcome* outcome);
// True when a failed handshake ended because the other end closed the
// connection (its end of the stream, or a reset) rather than by an alert.
bool SecureLinkClosedByPeer(const SecureLink* link);
// True when a receive failed on the server's alert that refuses the key, a
// client's certificate or its having none.
bool SecureLinkRefused(const SecureLink* link);
// True when the handshake was made with the shared key, not a certificate alone.
bool SecureLinkUsedKey(const SecureLink* link);

// Hands bytes to the link, never waiting: the count taken (0 when the link
// takes nothing now), or -1 when the link has failed. Bytes taken are sent as
// soon as the socket takes them, at the latest on the next call of either
// function.
int SecureLinkSend(SecureLink* link, const char* bytes, int length);
// Takes what has come, never waiting: the byte count, 0 at the end of the
// stream, -1 when nothing has come, -2 when the link has failed (on a
// server's link, also when its client sent KeyUpdates beyond the limit).
int SecureLinkReceive(SecureLink* link, char* buffer, int length);
// True while bytes already taken, or the handshake, wait for room on the
// socket (poll for POLLOUT).
bool SecureLinkWantsWrite(const SecureLink* link);
// True while received bytes wait inside the link, so that polling the socket
// would not see them.
bool SecureLinkHasPending(const SecureLink* link);
// The reason of the last failure, for a message.
std::string SecureLinkLastError(const SecureLink* link);
// Ends the TLS session (the socket stays open) and frees the link.
void SecureLinkClose(SecureLink* link);

} // namespace RemoteMemoryTls

#endif
