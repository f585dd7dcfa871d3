// The tests' TLS client and certificates, on OpenSSL.
#include "TlsPeer.h"
#include "MemoryPeer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Plays a TLS 1.3 client that can offer a pre-shared key, a certificate or both and then trades
// whole MemoryMessage records, and makes the short-lived certificates, key files and directories
// that tests need. Connect sets up the key, the socket, the context and the session in that order;
// during the handshake OpenSSL calls OfferKey, which finds its TlsPeer through the session's app
// data. The record methods fail without a session, and Close returns the object to its unconnected
// state.
static int OfferKey(SSL* ssl, const EVP_MD* digest, const unsigned char** identity,
                    size_t* identityLength, SSL_SESSION** session)
{
    const TlsPeer* peer = (const TlsPeer*)SSL_get_app_data(ssl);
    *session = nullptr;
    *identity = nullptr;
    *identityLength = 0;
    // Returning 1 with a null session means going on without a key, while 0 aborts the handshake.
    if (!peer->WithKey())
        return 1;
    SSL_SESSION* offer = SecureLinkKeySession(ssl, peer->Key());
    if (offer == nullptr)
        return 0;
    // OpenSSL may ask again once the cipher suite's digest is known, and a key bound to another
    // digest cannot be used then. The session is still ours here, so it is freed; one handed over
    // through *session belongs to OpenSSL.
    if (!SecureLinkKeyFitsDigest(offer, digest))
    {
        SSL_SESSION_free(offer);
        return 1;
    }
    *session = offer;
    *identity = (const unsigned char*)peer->Identity().data();
    *identityLength = peer->Identity().size();
    return 1;
}

TlsPeer::~TlsPeer()
{
    Close();
}

void TlsPeer::Close()
{
    // Both frees accept null. SSL_set_fd leaves the socket to its owner, so it is closed
    // separately, and with no SSL_shutdown the server gets no close_notify.
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (fd_ >= 0)
        close(fd_);
    ssl_ = nullptr;
    context_ = nullptr;
    fd_ = -1;
}

// After a failure whatever was already opened stays until the next Close, and error_ says which
// step failed.
bool TlsPeer::Connect(int port, const TlsPeerOptions& options, const char* source)
{
    Close();
    error_.clear();
    // The key and identity must be in place before SSL_connect, since OfferKey reads them during
    // the handshake.
    withKey_ = !options.keyFile.empty();
    identity_ = options.identity;
    if (withKey_ && !SecureLinkReadKey(options.keyFile.c_str(), &key_, &error_))
        return false;
    fd_ = source != nullptr ? ConnectTcpFrom(source, port) : ConnectTcp(port);
    if (fd_ < 0)
    {
        error_ = "cannot connect";
        return false;
    }
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
    if (withKey_)
        SSL_CTX_set_psk_use_session_callback(context_, OfferKey);
    // Without a CA file a client context keeps its default, which completes the handshake whatever
    // certificate the server shows.
    if (!options.caFile.empty())
    {
        SSL_CTX_load_verify_file(context_, options.caFile.c_str());
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    }
    if (!options.certificateFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context_, options.certificateFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context_, options.privateKeyFile.c_str(), SSL_FILETYPE_PEM) !=
             1))
    {
        error_ = SecureLinkErrors("cannot use the certificate");
        return false;
    }
    ssl_ = SSL_new(context_);
    SSL_set_app_data(ssl_, this);
    SSL_set_fd(ssl_, fd_);
    // The error queue belongs to the thread, so leftovers of earlier calls could pass for errors
    // of this handshake.
    ERR_clear_error();
    // In TLS 1.3 the client finishes first: success here does not yet show that the server
    // accepted the client's certificate, and a refusal can surface on a later read.
    if (SSL_connect(ssl_) == 1)
        return true;
    error_ = SecureLinkErrors("the handshake failed");
    return false;
}

int TlsPeer::SendKeyUpdates(int count, bool requestReply)
{
    int sent = 0;
    // SSL_key_update only schedules the message; SSL_do_handshake sends it. The count therefore
    // covers just the updates that passed both.
    while (ssl_ != nullptr && sent < count &&
           SSL_key_update(ssl_, requestReply ? SSL_KEY_UPDATE_REQUESTED
                                             : SSL_KEY_UPDATE_NOT_REQUESTED) == 1 &&
           SSL_do_handshake(ssl_) == 1)
        sent++;
    ERR_clear_error();
    return sent;
}

bool TlsPeer::SendRecord(const MemoryMessage& record)
{
    size_t written = 0;
    return ssl_ != nullptr && SSL_write_ex(ssl_, &record, sizeof record, &written) == 1 &&
           written == sizeof record;
}

bool TlsPeer::ReceiveRecord(MemoryMessage* record)
{
    size_t got = 0;
    char* into = (char*)record;
    // One read yields data of at most one TLS record, so a message split over several needs the
    // loop. Without a session got stays 0 and the last comparison fails.
    while (ssl_ != nullptr && got < sizeof *record)
    {
        size_t n = 0;
        if (SSL_read_ex(ssl_, into + got, sizeof *record - got, &n) != 1)
            return false;
        got += n;
    }
    return got == sizeof *record;
}

bool TlsPeer::WriteAndReadBack(uint32_t address, const std::string& bytes)
{
    // The read follows the write on the same connection, and its reply is compared byte for byte.
    return SendRecord(Record(MEMORY_MSG_WRITE, address, (int)bytes.size(), bytes.data())) &&
           Read(address, (int)bytes.size()) == bytes;
}

std::string TlsPeer::Read(uint32_t address, int length)
{
    MemoryMessage reply;
    if (!SendRecord(Record(MEMORY_MSG_READ, address, length)) || !ReceiveRecord(&reply) ||
        reply.Type != MEMORY_MSG_REPLY)
        return "";
    // The length must fit in one record's Data, as that many bytes are copied from the reply.
    return std::string(reply.Data, (size_t)length);
}

bool TlsPeer::ClosedByServer()
{
    if (ssl_ == nullptr)
        return ::ClosedByServer(fd_);
    char buffer[256];
    // Data still waiting is discarded to reach the end behind it, at most 1000 reads of 256 bytes;
    // a server still sending after that counts as open.
    for (int i = 0; i < 1000; i++)
    {
        size_t n = 0;
        // SSL_get_error also consults the error queue and errno, so stale values would distort its
        // answer.
        ERR_clear_error();
        errno = 0;
        int r = SSL_read_ex(ssl_, buffer, sizeof buffer, &n);
        if (r == 1)
            continue;
        int error = SSL_get_error(ssl_, r);
        // A time-out of the socket's wait shows as a wish to read again.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return false;
        // What remains, such as a close_notify, a bare end of stream, a reset or a fatal alert,
        // counts as closed.
        return true;
    }
    return false;
}

static bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy, so the extension is freed whether or not it was added.
    bool added = extension != nullptr && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate for key, named commonName, signed by issuerKey (itself when issuer is null).
static X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer,
                             EVP_PKEY* issuerKey, long serial, const std::string& names)
{
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that has extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Valid from an hour ago, which tolerates a clock slightly behind, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               (const unsigned char*)commonName, -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : certificate;
    X509_set_issuer_name(certificate, X509_get_subject_name(signer));
    // The order matters: the subject identifier hashes the public key set above, and a self-signed
    // certificate's authority identifier is copied from that subject identifier.
    bool ok = AddExtension(certificate, signer, NID_subject_key_identifier, "hash") &&
              AddExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
    if (issuer == nullptr)
        ok = ok && AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    else
        ok = ok && AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             AddExtension(certificate, signer, NID_key_usage, "critical,digitalSignature") &&
             AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth,clientAuth") &&
             (names.empty() ||
              AddExtension(certificate, signer, NID_subject_alt_name, names.c_str()));
    // Signed last, because the signature covers every field and extension set before.
    if (!ok || X509_sign(certificate, issuerKey, EVP_sha256()) == 0)
    {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

static bool WritePem(const std::string& file, X509* first, X509* second, EVP_PKEY* key)
{
    FILE* out = fopen(file.c_str(), "w");
    if (out == nullptr)
        return false;
    // Null parts are skipped. The key is written unencrypted, so no passphrase is needed to load
    // it.
    bool ok = (first == nullptr || PEM_write_X509(out, first) == 1) &&
              (second == nullptr || PEM_write_X509(out, second) == 1) &&
              (key == nullptr ||
               PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
    // fclose comes first so that the file is closed even after a failed write; its result also
    // reveals a failed flush.
    return fclose(out) == 0 && ok;
}

bool MakeTestCertificates(const std::string& dir, const std::string& prefix,
                          const std::vector<std::string>& names, TestCertificates* made)
{
    std::string alternative;
    for (const std::string& name : names)
        alternative += (alternative.empty() ? "" : ",") + name;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    X509* ca = caKey != nullptr
                   ? MakeCertificate(caKey, (prefix + " test CA").c_str(), nullptr, caKey, 1, "")
                   : nullptr;
    X509* server = ca != nullptr && serverKey != nullptr
                       ? MakeCertificate(serverKey, "kolm test server", ca, caKey, 2, alternative)
                       : nullptr;
    made->caFile = dir + "/" + prefix + "-ca.pem";
    made->certificateFile = dir + "/" + prefix + "-server.pem";
    made->keyFile = dir + "/" + prefix + "-server.key";
    bool ok = server != nullptr && WritePem(made->caFile, ca, nullptr, nullptr) &&
              WritePem(made->certificateFile, server, ca, nullptr) &&
              WritePem(made->keyFile, nullptr, nullptr, serverKey);
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return ok;
}

std::string WriteKeyFile(const std::string& dir, const std::string& name, const std::string& line,
                         unsigned mode)
{
    std::string file = dir + "/" + name;
    // An old file could have a mode that forbids writing, and open applies its mode only to files
    // it creates.
    unlink(file.c_str());
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
            file.clear();
        // Sets the exact mode, which the umask would have narrowed in open; the descriptor stays
        // writable whatever the mode.
        fchmod(fd, mode);
        close(fd);
    }
    return file;
}

std::string MakeTestDirectory(const char* what)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kolm-" + what + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy. An empty
    // result means that no directory was made.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}
