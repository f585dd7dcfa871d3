// The Memory Server's TLS 1.3 context: the shared key (--psk-file) and the
// certificate (--tls-cert, --tls-key), on OpenSSL 3 through the secure link
// module. With a key, only a client that proves it in the handshake gets
// through; a certificate beside it proves the server to clients that check it.
#ifndef KOLM_SERVERTLS_H
#define KOLM_SERVERTLS_H

#include "SecureLink.h"

#include <string>

using namespace RemoteMemoryTls;

struct ServerTls
{
    SSL_CTX* context = nullptr; // null: plain records
    SecureLinkKey key = {};
    bool withKey = false;
    bool withCertificate = false;
    bool withClientCertificates = false; // every client shows one, of the CA named
};

// Reads the key and the certificate the options name, and the CA whose
// certificates clients must show (clientCaFile, beside a certificate alone);
// with neither a key nor a certificate, the context stays null. False with
// the reason (naming the file) in *error.
bool ServerTlsStart(ServerTls* tls, const char* pskFile, const char* certificateFile,
                    const char* keyFile, const char* clientCaFile, std::string* error);
void ServerTlsStop(ServerTls* tls);
// How the link is made, for the start-up line ("TLS 1.3 with a shared key").
std::string ServerTlsDescription(const ServerTls& tls);

#endif
