// TLS 1.3 links with OpenSSL 3, for the Memory Server client and the server
// alike: the key file's rules, the key's derivation into an external
// pre-shared key, the non-blocking handshake of either end, and sends and
// receives that never wait. No cryptography of our own: OpenSSL does all of it.
#include "SecureLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace RemoteMemoryTls
{

// A key file is one short line; anything larger is not one.
static const size_t MAX_KEY_FILE = 4096;
// Bytes of randomness in a new key: 32 bytes, 43 characters of base64.
static const int NEW_KEY_BYTES = 32;
// TLS_AES_128_GCM_SHA256, the suite every TLS 1.3 end has; the key's hash is SHA-256.
static const unsigned char KEY_SUITE[2] = {0x13, 0x01};

struct SecureLink
{
    SSL* ssl = nullptr;
    SSL_CTX* context = nullptr; // owned by a client's link; a server's belongs to the server
    SecureLinkKey key = {};
    bool withKey = false;
    bool server = false;
    bool failed = false;
    bool wantsWrite = false; // the handshake waits for room on the socket
    bool peerClosed = false; // the handshake ended because the other end closed
    // The server's alert after a handshake the client took as finished: in TLS
    // 1.3 a server that wants a client's certificate judges it only then.
    bool refused = false;
    // A server's count of its client's KeyUpdates in the second from keyUpdatesSince.
    int keyUpdates = 0;
    long keyUpdatesSince = 0;
    bool keyUpdateFlood = false; // beyond the limit: nothing more is read from the socket
    std::string pending;         // bytes taken but refused by the socket; OpenSSL wants them again
    std::string error;
};

std::string SecureLinkErrors(const char* fallback)
{
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0)
    {
        const char* reason = ERR_reason_error_string(code);
        if (!text.empty())
            text += "; ";
        text += reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(code));
    }
    return text.empty() ? fallback : text;
}

static bool FailKey(std::string* error, const std::string& text)
{
    *error = text;
    return false;
}

static std::string UserName(uid_t uid)
{
    const passwd* user = getpwuid(uid);
    std::string number = "uid " + std::to_string((unsigned long)uid);
    return user != nullptr ? std::string(user->pw_name) + " (" + number + ")" : number;
}

static std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whoever may write the key's directory may put another key in its place:
// only its reader and root may. Empty when the directory is safe.
static std::string DirectoryProblem(const std::string& directory)
{
    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        return "its directory " + directory + ": " + strerror(errno);
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "its directory " + directory + " may be written by others (mode " + mode +
               "), who could put another key in its place; keep the key in a directory that "
               "only you can write";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "its directory " + directory + " belongs to " + UserName(st.st_uid) +
               ", who could put another key in its place; keep the key in a directory of "
               "your own";
    return "";
}

// A conservative estimate of the bits a key line holds: each character is
// worth the bits of the kinds of character the line draws on (lower case,
// upper case, digits, others), except that a line repeating a shorter one
// counts that one alone, and a character that repeats the one before or
// goes on a run (abc, 321) is worth one bit.
static double EstimateKeyBits(const char* key, size_t length)
{
    size_t period = length;
    for (size_t p = 1; p < length && period == length; p++)
    {
        size_t i = p;
        while (i < length && key[i] == key[i - p])
            i++;
        if (i == length)
            period = p;
    }
    bool lower = false, upper = false, digit = false, other = false;
    for (size_t i = 0; i < length; i++)
    {
        unsigned char c = (unsigned char)key[i];
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
        digit = digit || (c >= '0' && c <= '9');
        other =
            other || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    }
    int kinds = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 33 : 0);
    double each = kinds > 1 ? log2((double)kinds) : 0;
    double bits = 0;
    for (size_t i = 0; i < period; i++)
    {
        int step = i >= 1 ? (unsigned char)key[i] - (unsigned char)key[i - 1] : 0;
        int before = i >= 2 ? (unsigned char)key[i - 1] - (unsigned char)key[i - 2] : 0;
        bool run = i >= 1 && (step == 0 || (i >= 2 && step == before && (step == 1 || step == -1)));
        bits += run ? 1 : each;
    }
    return bits;
}

bool SecureLinkReadKey(const char* path, SecureLinkKey* key, std::string* error)
{
    std::string name = path;
    // Not blocking, so that a FIFO cannot hold the caller.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return FailKey(error, name + ": " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        return FailKey(error, name + ": not a regular file");
    }
    if ((st.st_mode & 077) != 0)
    {
        close(fd);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        return FailKey(error, name + ": others may read or change the key file (mode " + mode +
                                  "); make it yours alone with chmod 600 " + name);
    }
    // Root too: a key that another user can change is not root's to trust.
    if (st.st_uid != geteuid())
    {
        close(fd);
        return FailKey(error, name + ": the key file belongs to " + UserName(st.st_uid) +
                                  ", not to " + UserName(geteuid()) +
                                  " who reads it; a key must be its reader's own (chown it, "
                                  "or run as its owner)");
    }
    // The directory the name gives, and where a link leads.
    std::string problem = DirectoryProblem(DirectoryOf(name));
    char* real = problem.empty() ? realpath(path, nullptr) : nullptr;
    if (real != nullptr && DirectoryOf(real) != DirectoryOf(name))
        problem = DirectoryProblem(DirectoryOf(real));
    free(real);
    if (!problem.empty())
    {
        close(fd);
        return FailKey(error, name + ": " + problem);
    }
    if ((size_t)st.st_size > MAX_KEY_FILE)
    {
        close(fd);
        return FailKey(error, name + ": too large for a key file (" +
                                  std::to_string((long long)st.st_size) + " bytes)");
    }
    char text[MAX_KEY_FILE + 1];
    size_t length = 0;
    for (;;)
    {
        ssize_t n = read(fd, text + length, sizeof text - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            int e = errno;
            close(fd);
            OPENSSL_cleanse(text, sizeof text);
            return FailKey(error, name + ": " + strerror(e));
        }
        if (n == 0 || (length += (size_t)n) == sizeof text)
            break;
    }
    close(fd);
    // One line, with or without its line end.
    size_t line = 0;
    while (line < length && text[line] != '\n')
        line++;
    size_t keyLength = line > 0 && text[line - 1] == '\r' ? line - 1 : line;
    bool oneLine = length <= MAX_KEY_FILE && (line == length || line + 1 == length);
    bool printable = true;
    for (size_t i = 0; i < keyLength; i++)
        printable = printable && (unsigned char)text[i] >= 0x20 && text[i] != 0x7f;
    double bits = oneLine && printable ? EstimateKeyBits(text, keyLength) : 0;
    if (!oneLine)
        problem = "a key file holds one line";
    else if (!printable)
        problem = "the key holds control characters";
    else if (keyLength < SECURE_LINK_MIN_KEY_CHARACTERS)
        problem = "the key is shorter than " + std::to_string(SECURE_LINK_MIN_KEY_CHARACTERS) +
                  " characters";
    else if (bits < SECURE_LINK_MIN_KEY_BITS)
        problem = "the key is too easy to guess: about " + std::to_string((int)bits) +
                  " bits, fewer than " + std::to_string(SECURE_LINK_MIN_KEY_BITS) +
                  " (it repeats itself, runs in sequence or draws on few kinds of character)";
    if (!problem.empty())
    {
        OPENSSL_cleanse(text, sizeof text);
        return FailKey(error, name + ": " + problem +
                                  " (kolm-memory-server --make-psk FILE writes a good one)");
    }

    // The line may be any text of enough entropy; HKDF makes a key of TLS's size from it.
    static const char salt[] = "kolm memory server";
    static const char info[] = "external psk for tls 1.3";
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* derive = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, (char*)"SHA256", 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, text, keyLength),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, (void*)salt, sizeof salt - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, (void*)info, sizeof info - 1),
        OSSL_PARAM_construct_end()};
    bool derived =
        derive != nullptr && EVP_KDF_derive(derive, key->bytes, sizeof key->bytes, params) == 1;
    EVP_KDF_CTX_free(derive);
    EVP_KDF_free(kdf);
    OPENSSL_cleanse(text, sizeof text);
    if (!derived)
        return FailKey(error, name + ": " + SecureLinkErrors("the key cannot be derived"));
    return true;
}

bool SecureLinkMakeKey(const char* path, std::string* error)
{
    std::string name = path;
    unsigned char random[NEW_KEY_BYTES];
    unsigned char line[4 * ((NEW_KEY_BYTES + 2) / 3) + 2];
    if (RAND_bytes(random, sizeof random) != 1)
        return FailKey(error, SecureLinkErrors("no random bytes to be had"));
    int n = EVP_EncodeBlock(line, random, sizeof random);
    OPENSSL_cleanse(random, sizeof random);
    // Base64's padding carries nothing.
    while (n > 0 && line[n - 1] == '=')
        n--;
    line[n++] = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        int e = errno;
        OPENSSL_cleanse(line, sizeof line);
        if (e == EEXIST)
            return FailKey(error, name + " exists already; a new key never replaces a file");
        return FailKey(error, name + ": " + strerror(e));
    }
    bool written = fchmod(fd, 0600) == 0 && write(fd, line, (size_t)n) == n && fsync(fd) == 0;
    int e = errno;
    OPENSSL_cleanse(line, sizeof line);
    if (close(fd) != 0 && written)
    {
        written = false;
        e = errno;
    }
    if (!written)
    {
        unlink(path);
        return FailKey(error, name + ": " + strerror(e));
    }
    return true;
}

SSL_SESSION* SecureLinkKeySession(SSL* ssl, const SecureLinkKey& key)
{
    const SSL_CIPHER* suite = SSL_CIPHER_find(ssl, KEY_SUITE);
    SSL_SESSION* session = suite != nullptr ? SSL_SESSION_new() : nullptr;
    if (session == nullptr)
        return nullptr;
    if (SSL_SESSION_set1_master_key(session, key.bytes, sizeof key.bytes) != 1 ||
        SSL_SESSION_set_cipher(session, suite) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1)
    {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

bool SecureLinkKeyFitsDigest(const SSL_SESSION* session, const EVP_MD* digest)
{
    // Asked again after a retry, the key fits only a suite of its own hash.
    // The digest asked for is one the library fetched, never the same object
    // as the suite's, so they are told apart by type.
    const EVP_MD* own = SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(session));
    return digest == nullptr || (own != nullptr && EVP_MD_get_type(digest) == EVP_MD_get_type(own));
}

static long MillisecondsNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The client offers the key under its identity.
static int OfferKey(SSL* ssl, const EVP_MD* digest, const unsigned char** identity,
                    size_t* identityLength, SSL_SESSION** session)
{
    const SecureLink* link = (const SecureLink*)SSL_get_app_data(ssl);
    *session = nullptr;
    *identity = nullptr;
    *identityLength = 0;
    if (link == nullptr || !link->withKey)
        return 1;
    SSL_SESSION* offer = SecureLinkKeySession(ssl, link->key);
    if (offer == nullptr)
        return 0;
    if (!SecureLinkKeyFitsDigest(offer, digest))
    {
        SSL_SESSION_free(offer);
        return 1;
    }
    *session = offer;
    *identity = (const unsigned char*)SECURE_LINK_PSK_IDENTITY;
    *identityLength = strlen(SECURE_LINK_PSK_IDENTITY);
    return 1;
}

// OpenSSL's own socket BIO writes with write(), so a peer that has gone would
// end the program by SIGPIPE; this one sends with MSG_NOSIGNAL instead.
static int SocketWrite(BIO* bio, const char* bytes, size_t length, size_t* written)
{
    ssize_t n;
    do
        n = send((int)BIO_get_fd(bio, nullptr), bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    if (n < 0)
    {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return 0;
    }
    *written = (size_t)n;
    return 1;
}

static int SocketRead(BIO* bio, char* buffer, size_t length, size_t* got)
{
    // A flooding client's bytes are left unread: the link fails as it stands.
    const SecureLink* link = (const SecureLink*)BIO_get_app_data(bio);
    if (link != nullptr && link->keyUpdateFlood)
    {
        BIO_clear_retry_flags(bio);
        errno = 0;
        return 0;
    }
    ssize_t n;
    do
        n = recv((int)BIO_get_fd(bio, nullptr), buffer, length, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(bio);
    if (n <= 0)
    {
        if (n == 0)
            errno = 0; // the end of the stream, not a failure
        return 0;
    }
    *got = (size_t)n;
    return 1;
}

static long SocketControl(BIO* bio, int command, long number, void* pointer)
{
    switch (command)
    {
    case BIO_C_SET_FD:
        BIO_set_data(bio, (void*)(intptr_t)(*(int*)pointer + 1));
        BIO_set_init(bio, 1);
        return 1;
    case BIO_C_GET_FD:
    {
        int fd = (int)(intptr_t)BIO_get_data(bio) - 1;
        if (pointer != nullptr)
            *(int*)pointer = fd;
        return fd;
    }
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        (void)number;
        return 0;
    }
}

static BIO_METHOD* MakeSocketMethod()
{
    BIO_METHOD* method = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "kolm socket");
    if (method != nullptr && (BIO_meth_set_write_ex(method, SocketWrite) != 1 ||
                              BIO_meth_set_read_ex(method, SocketRead) != 1 ||
                              BIO_meth_set_ctrl(method, SocketControl) != 1))
    {
        BIO_meth_free(method);
        method = nullptr;
    }
    return method;
}

// One method table for the process, made when the first link needs it.
static BIO_METHOD* SocketMethod()
{
    static BIO_METHOD* method = MakeSocketMethod();
    return method;
}

static SecureLink* NewLink(SSL_CTX* context, int socket, bool server)
{
    BIO_METHOD* method = SocketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr)
        return nullptr;
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr)
    {
        BIO_free(bio);
        return nullptr;
    }
    SSL_set_bio(ssl, bio, bio);
    // Bytes that the socket refused are offered again from our own copy,
    // wherever the caller keeps them by then.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SecureLink* link = new SecureLink;
    link->ssl = ssl;
    link->server = server;
    SSL_set_app_data(ssl, link);
    BIO_set_app_data(bio, link);
    return link;
}

// A server's link counts the KeyUpdates its client sends, each second afresh.
static void CountKeyUpdates(int written, int, int contentType, const void* bytes, size_t length,
                            SSL*, void* argument)
{
    if (written || contentType != SSL3_RT_HANDSHAKE || length == 0 ||
        *(const unsigned char*)bytes != SSL3_MT_KEY_UPDATE)
        return;
    SecureLink* link = (SecureLink*)argument;
    long now = MillisecondsNow();
    if (link->keyUpdates == 0 || now - link->keyUpdatesSince >= 1000)
    {
        link->keyUpdates = 0;
        link->keyUpdatesSince = now;
    }
    if (++link->keyUpdates > SECURE_LINK_MAX_KEY_UPDATES)
        link->keyUpdateFlood = true;
}

SecureLink* SecureLinkAccept(SSL_CTX* context, int socket)
{
    SecureLink* link = NewLink(context, socket, true);
    if (link != nullptr)
    {
        SSL_set_msg_callback(link->ssl, CountKeyUpdates);
        SSL_set_msg_callback_arg(link->ssl, link);
    }
    return link;
}

// The alerts a server sends when it does not take our key or our lack of one.
static bool RefusesTheKey(int alert)
{
    return alert == SSL_AD_HANDSHAKE_FAILURE || alert == SSL_AD_DECRYPT_ERROR ||
           alert == SSL_AD_ILLEGAL_PARAMETER || alert == SSL_AD_ACCESS_DENIED ||
           alert == SSL_AD_UNKNOWN_PSK_IDENTITY || alert == SSL_AD_BAD_CERTIFICATE ||
           alert == SSL_AD_CERTIFICATE_REQUIRED;
}

// Why the last handshake step failed, as a reason and an outcome.
static SecureLinkOutcome Classify(SecureLink* link, int error)
{
    unsigned long code = ERR_peek_error();
    int reason = ERR_GET_REASON(code);
    SecureLinkOutcome outcome = SECURE_LINK_FAILED;
    if (!link->server && SSL_get_verify_result(link->ssl) != X509_V_OK)
    {
        link->error = std::string("its certificate is not trusted: ") +
                      X509_verify_cert_error_string(SSL_get_verify_result(link->ssl));
        ERR_clear_error();
        return SECURE_LINK_UNTRUSTED;
    }
    // An alert from the other end: it refused the handshake. A client takes
    // only the alerts a server sends for a key it does not accept (or a
    // missing one) as a refusal of the key; any other is a failure, and
    // asking again may succeed.
    bool alert = code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET &&
                 reason < SSL_AD_REASON_OFFSET + 256;
    if (alert && (link->server || RefusesTheKey(reason - SSL_AD_REASON_OFFSET)))
        outcome = SECURE_LINK_REFUSED;
    if (error == SSL_ERROR_SYSCALL && code == 0)
    {
        link->peerClosed = errno == 0 || errno == ECONNRESET || errno == EPIPE;
        link->error = errno != 0 ? strerror(errno) : "the connection closed";
    }
    else if (error == SSL_ERROR_ZERO_RETURN || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    {
        link->peerClosed = true;
        link->error = "the connection closed";
        ERR_clear_error();
    }
    else
        link->error = SecureLinkErrors("the handshake failed");
    return outcome;
}

int SecureLinkHandshake(SecureLink* link, SecureLinkOutcome* outcome)
{
    ERR_clear_error();
    errno = 0;
    int r = link->server ? SSL_accept(link->ssl) : SSL_connect(link->ssl);
    link->wantsWrite = false;
    if (r == 1)
    {
        *outcome = SECURE_LINK_READY;
        return 1;
    }
    int error = SSL_get_error(link->ssl, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
    {
        link->wantsWrite = error == SSL_ERROR_WANT_WRITE;
        return 0;
    }
    link->failed = true;
    *outcome = Classify(link, error);
    // OpenSSL says nothing to a client that does not speak TLS at all (one
    // sending plain records): a fatal alert tells it that this server wants TLS.
    if (link->server && BIO_number_written(SSL_get_wbio(link->ssl)) == 0)
        send(SSL_get_fd(link->ssl), SECURE_LINK_REFUSAL_ALERT, sizeof SECURE_LINK_REFUSAL_ALERT - 1,
             MSG_NOSIGNAL | MSG_DONTWAIT);
    return -1;
}

bool SecureLinkClosedByPeer(const SecureLink* link)
{
    return link != nullptr && link->peerClosed;
}

bool SecureLinkUsedKey(const SecureLink* link)
{
    return SSL_session_reused(link->ssl) == 1;
}

// The client's context: TLS 1.3 only, the key offered when there is one, and
// every certificate checked, so that a server that takes no key must prove
// itself by the CA (and cannot without one).
static SSL_CTX* ClientContext(const SecureLinkSettings& settings, SecureLinkKey* key,
                              std::string* error)
{
    if (!settings.pskFile.empty() && !SecureLinkReadKey(settings.pskFile.c_str(), key, error))
        return nullptr;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
    {
        *error = SecureLinkErrors("cannot set up TLS");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(context, SECURE_LINK_SUITES);
    // Whatever has come is read at once, not a record's header and then its body.
    SSL_CTX_set_read_ahead(context, 1);
    // A stream cut short ends like a closed one: the records' framing shows the loss.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (!settings.pskFile.empty())
        SSL_CTX_set_psk_use_session_callback(context, OfferKey);
    if (!settings.caFile.empty() && SSL_CTX_load_verify_file(context, settings.caFile.c_str()) != 1)
    {
        *error = settings.caFile + ": " + SecureLinkErrors("not a file of CA certificates");
        SSL_CTX_free(context);
        return nullptr;
    }
    if (!settings.certificateFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context, settings.certificateFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context, settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) !=
             1 ||
         SSL_CTX_check_private_key(context) != 1))
    {
        *error = settings.certificateFile + " and " + settings.privateKeyFile + ": " +
                 SecureLinkErrors("not a PEM certificate and its private key");
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// The certificate must name what was dialled: an address, or a host name (also sent as SNI).
static bool ExpectName(SSL* ssl, const char* serverName)
{
    // An address is checked as one and never sent as SNI, which names hosts only.
    in_addr address;
    in6_addr address6;
    if (inet_pton(AF_INET, serverName, &address) == 1 ||
        inet_pton(AF_INET6, serverName, &address6) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName) == 1;
    return SSL_set1_host(ssl, serverName) == 1 && SSL_set_tlsext_host_name(ssl, serverName) == 1;
}

bool SecureLinkCheckSettings(const SecureLinkSettings& settings, std::string* error)
{
    SecureLinkKey key;
    SSL_CTX* context = ClientContext(settings, &key, error);
    OPENSSL_cleanse(&key, sizeof key);
    SSL_CTX_free(context);
    return context != nullptr;
}

SecureLink* SecureLinkStart(int socket, const char* serverName, const SecureLinkSettings& settings,
                            std::string* error)
{
    SecureLinkKey key;
    SSL_CTX* context = ClientContext(settings, &key, error);
    if (context == nullptr)
        return nullptr;
    SecureLink* link = NewLink(context, socket, false);
    if (link == nullptr || !ExpectName(link->ssl, serverName))
    {
        *error = SecureLinkErrors("cannot set up TLS");
        SecureLinkClose(link);
        SSL_CTX_free(context);
        OPENSSL_cleanse(&key, sizeof key);
        return nullptr;
    }
    link->context = context;
    link->key = key;
    link->withKey = !settings.pskFile.empty();
    OPENSSL_cleanse(&key, sizeof key);
    return link;
}

std::string SecureLinkFailure(const SecureLink* link, SecureLinkOutcome outcome)
{
    if (outcome == SECURE_LINK_REFUSED)
        return "the Memory Server refused our key";
    if (outcome == SECURE_LINK_UNTRUSTED)
        return link->error;
    return "no TLS handshake (" + link->error +
           "); is the server run with --psk-file or --tls-cert?";
}

SecureLink* SecureLinkConnect(int socket, const char* serverName, unsigned short port,
                              const SecureLinkSettings& settings, SecureLinkOutcome* outcome,
                              std::string* error)
{
    std::string where =
        std::string("Memory Server ") + serverName + ":" + std::to_string(port) + ": ";
    *outcome = SECURE_LINK_FAILED;
    std::string problem;
    SecureLink* link = SecureLinkStart(socket, serverName, settings, &problem);
    if (link == nullptr)
    {
        // A key file it cannot use is named by itself; OpenSSL's failures by the server.
        *error = settings.pskFile.empty() ||
                         problem.compare(0, settings.pskFile.size(), settings.pskFile) != 0
                     ? where + problem
                     : problem;
        return nullptr;
    }
    long deadline = MillisecondsNow() + SECURE_LINK_HANDSHAKE_MS;
    int step;
    while ((step = SecureLinkHandshake(link, outcome)) == 0)
    {
        long left = deadline - MillisecondsNow();
        pollfd p = {socket, (short)(link->wantsWrite ? POLLOUT : POLLIN), 0};
        if (left <= 0 || (poll(&p, 1, (int)left) == 0 && MillisecondsNow() >= deadline))
        {
            *error = where + "no TLS handshake within " +
                     std::to_string(SECURE_LINK_HANDSHAKE_MS / 1000) + " s";
            *outcome = SECURE_LINK_FAILED;
            SecureLinkClose(link);
            return nullptr;
        }
    }
    if (step < 0)
    {
        *error = where + SecureLinkFailure(link, *outcome);
        SecureLinkClose(link);
        return nullptr;
    }
    return link;
}

// Offers OpenSSL again what the socket refused before; true when nothing is left.
static bool SendPending(SecureLink* link)
{
    while (!link->pending.empty())
    {
        size_t written = 0;
        ERR_clear_error();
        int r = SSL_write_ex(link->ssl, link->pending.data(), link->pending.size(), &written);
        if (r == 1)
        {
            link->pending.erase(0, written);
            continue;
        }
        int error = SSL_get_error(link->ssl, r);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ)
        {
            link->failed = true;
            link->error = SecureLinkErrors(errno != 0 ? strerror(errno) : "the link failed");
        }
        return false;
    }
    return true;
}

int SecureLinkSend(SecureLink* link, const char* bytes, int length)
{
    if (link->failed)
        return -1;
    if (!SendPending(link))
        return link->failed ? -1 : 0;
    if (length <= 0)
        return 0;
    size_t written = 0;
    ERR_clear_error();
    errno = 0;
    int r = SSL_write_ex(link->ssl, bytes, (size_t)length, &written);
    if (r == 1)
        return (int)written;
    int error = SSL_get_error(link->ssl, r);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
    {
        // OpenSSL has sealed these bytes and must be given them again, unchanged:
        // they are ours to keep from now on, so the caller may move on.
        link->pending.assign(bytes, (size_t)length);
        return length;
    }
    link->failed = true;
    link->error = SecureLinkErrors(errno != 0 ? strerror(errno) : "the link failed");
    return -1;
}

int SecureLinkReceive(SecureLink* link, char* buffer, int length)
{
    if (link->failed)
        return -2;
    SendPending(link);
    if (link->failed)
        return -2;
    size_t got = 0;
    ERR_clear_error();
    errno = 0;
    int r = SSL_read_ex(link->ssl, buffer, (size_t)length, &got);
    if (link->keyUpdateFlood)
    {
        link->failed = true;
        link->error = "it sent more than " + std::to_string(SECURE_LINK_MAX_KEY_UPDATES) +
                      " KeyUpdates in one second";
        ERR_clear_error();
        return -2;
    }
    if (r == 1)
        return (int)got;
    int error = SSL_get_error(link->ssl, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
        return -1;
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0))
        return 0;
    link->failed = true;
    int reason = ERR_GET_REASON(ERR_peek_error());
    link->refused = !link->server && error == SSL_ERROR_SSL && reason >= SSL_AD_REASON_OFFSET &&
                    reason < SSL_AD_REASON_OFFSET + 256 &&
                    RefusesTheKey(reason - SSL_AD_REASON_OFFSET);
    link->error = SecureLinkErrors(errno != 0 ? strerror(errno) : "the link failed");
    return -2;
}

bool SecureLinkRefused(const SecureLink* link)
{
    return link != nullptr && link->refused;
}

bool SecureLinkWantsWrite(const SecureLink* link)
{
    return link->wantsWrite || !link->pending.empty();
}

bool SecureLinkHasPending(const SecureLink* link)
{
    return SSL_has_pending(link->ssl) == 1;
}

std::string SecureLinkLastError(const SecureLink* link)
{
    return link->error;
}

void SecureLinkClose(SecureLink* link)
{
    if (link == nullptr)
        return;
    if (!link->failed && SSL_is_init_finished(link->ssl))
    {
        // A courtesy: the other end learns that the end was meant. Never waits.
        ERR_clear_error();
        SSL_shutdown(link->ssl);
    }
    ERR_clear_error();
    SSL_free(link->ssl);
    SSL_CTX_free(link->context);
    OPENSSL_cleanse(&link->key, sizeof link->key);
    delete link;
}
} // namespace RemoteMemoryTls
