// The server's side of TLS 1.3: one context for every connection, the key
// looked up by its identity, and with a key a handshake that offers none is
// refused at its first message, before any work of ours is spent on it.
#include "ServerTls.h"

#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/tls1.h>

// TLS's own number for the extension that offers a pre-shared key.
static const int PRE_SHARED_KEY_EXTENSION = 41;

// Finds the key a client names: only ours, under our identity; a client that
// names another is refused.
static int FindKey(SSL* ssl, const unsigned char* identity, size_t identityLength,
                   SSL_SESSION** session)
{
    const ServerTls* tls = (const ServerTls*)SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl));
    *session = nullptr;
    if (identityLength != strlen(SECURE_LINK_PSK_IDENTITY) ||
        memcmp(identity, SECURE_LINK_PSK_IDENTITY, identityLength) != 0)
        return 0;
    *session = SecureLinkKeySession(ssl, tls->key);
    return *session != nullptr ? 1 : 0;
}

// With a key, a hello without one cannot succeed: refused at once.
static int CheckHello(SSL* ssl, int* alert, void*)
{
    const unsigned char* data = nullptr;
    size_t length = 0;
    if (SSL_client_hello_get0_ext(ssl, PRE_SHARED_KEY_EXTENSION, &data, &length) == 1)
        return SSL_CLIENT_HELLO_SUCCESS;
    *alert = SSL_AD_HANDSHAKE_FAILURE;
    return SSL_CLIENT_HELLO_ERROR;
}

static bool Fail(ServerTls* tls, std::string* error, const std::string& text)
{
    *error = text;
    ServerTlsStop(tls);
    return false;
}

bool ServerTlsStart(ServerTls* tls, const char* pskFile, const char* certificateFile,
                    const char* keyFile, const char* clientCaFile, std::string* error)
{
    *tls = ServerTls();
    if (pskFile == nullptr && certificateFile == nullptr)
        return true;
    if (pskFile != nullptr)
    {
        std::string problem;
        if (!SecureLinkReadKey(pskFile, &tls->key, &problem))
            return Fail(tls, error, "--psk-file " + problem);
        tls->withKey = true;
    }
    tls->context = SSL_CTX_new(TLS_server_method());
    if (tls->context == nullptr)
        return Fail(tls, error, "TLS: " + SecureLinkErrors("cannot set up TLS"));
    SSL_CTX_set_app_data(tls->context, tls);
    SSL_CTX_set_min_proto_version(tls->context, TLS1_3_VERSION);
    // Our order, not the client's: a suite of another hash than the key's would lose the key.
    SSL_CTX_set_ciphersuites(tls->context, SECURE_LINK_SUITES);
    // Whatever has come is read at once, not a record's header and then its body;
    // the event loop serves what is left in the link without waiting.
    SSL_CTX_set_read_ahead(tls->context, 1);
    // Sessions are never resumed: every client proves itself again.
    SSL_CTX_set_num_tickets(tls->context, 0);
    SSL_CTX_set_session_cache_mode(tls->context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(tls->context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET |
                                          SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (tls->withKey)
    {
        SSL_CTX_set_psk_find_session_callback(tls->context, FindKey);
        SSL_CTX_set_client_hello_cb(tls->context, CheckHello, nullptr);
    }
    if (certificateFile != nullptr)
    {
        if (SSL_CTX_use_certificate_chain_file(tls->context, certificateFile) != 1)
            return Fail(tls, error,
                        std::string("--tls-cert ") + certificateFile + ": " +
                            SecureLinkErrors("not a PEM certificate"));
        if (SSL_CTX_use_PrivateKey_file(tls->context, keyFile, SSL_FILETYPE_PEM) != 1)
        {
            bool other = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
            std::string reason = SecureLinkErrors("not a PEM private key");
            return Fail(tls, error,
                        std::string("--tls-key ") + keyFile + ": " +
                            (other ? std::string("it is not the key of the certificate in ") +
                                         certificateFile
                                   : reason));
        }
        if (SSL_CTX_check_private_key(tls->context) != 1)
            return Fail(tls, error,
                        std::string("--tls-key ") + keyFile + ": " +
                            SecureLinkErrors("it is not the key of the certificate"));
        tls->withCertificate = true;
    }
    if (clientCaFile != nullptr)
    {
        // Only a client whose certificate this CA signed finishes the handshake.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile);
        if (names == nullptr || SSL_CTX_load_verify_file(tls->context, clientCaFile) != 1)
        {
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            return Fail(tls, error,
                        std::string("--tls-client-ca ") + clientCaFile + ": " +
                            SecureLinkErrors("not a file of PEM CA certificates"));
        }
        SSL_CTX_set_client_CA_list(tls->context, names);
        SSL_CTX_set_verify(tls->context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           nullptr);
        tls->withClientCertificates = true;
    }
    return true;
}

void ServerTlsStop(ServerTls* tls)
{
    SSL_CTX_free(tls->context);
    OPENSSL_cleanse(&tls->key, sizeof tls->key);
    *tls = ServerTls();
}

std::string ServerTlsDescription(const ServerTls& tls)
{
    if (tls.withKey && tls.withCertificate)
        return "TLS 1.3 with a shared key and a certificate";
    if (tls.withKey)
        return "TLS 1.3 with a shared key";
    if (tls.withCertificate && tls.withClientCertificates)
        return "TLS 1.3 with a certificate, and clients with certificates of --tls-client-ca";
    if (tls.withCertificate)
        return "TLS 1.3 with a certificate";
    return "plain records";
}
