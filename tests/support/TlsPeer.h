// A test's TLS end of the Memory Server protocol, on OpenSSL directly rather
// than through the client's secure link, so that a test can be the kinds of
// client the server must refuse: one without a key, with another key or
// identity, or one that checks no certificate. Over a blocking loopback
// socket whose every wait is bounded. Also test certificates, made with
// OpenSSL in a directory of the test's own.
#ifndef KOLM_TEST_TLSPEER_H
#define KOLM_TEST_TLSPEER_H

#include "MemoryClient.h"
#include "SecureLink.h"

#include <string>
#include <vector>

using namespace RemoteMemoryTls;

struct TlsPeerOptions
{
    TlsPeerOptions(std::string key = "", std::string name = SECURE_LINK_PSK_IDENTITY,
                   std::string ca = "", std::string certificate = "", std::string privateKey = "")
        : keyFile(key), identity(name), caFile(ca), certificateFile(certificate),
          privateKeyFile(privateKey)
    {
    }
    std::string keyFile;         // offered in the handshake; empty: no key
    std::string identity;        // the name the key is offered under
    std::string caFile;          // checks the certificate; empty: takes any
    std::string certificateFile; // shown when the server asks; empty: none
    std::string privateKeyFile;
};

class TlsPeer
{
  public:
    TlsPeer() = default;
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // Connects to 127.0.0.1:port (from the loopback address source, when given)
    // and runs the handshake: true when it finished. Error() says why not.
    bool Connect(int port, const TlsPeerOptions& options, const char* source = nullptr);
    // Whole records, each way; false when the link has failed or a wait ran out.
    bool SendRecord(const MemoryMessage& record);
    bool ReceiveRecord(MemoryMessage* record);
    // A write, then a read of the same bytes: true when the server keeps them.
    bool WriteAndReadBack(uint32_t address, const std::string& bytes);
    // The bytes at address; empty when no reply came.
    std::string Read(uint32_t address, int length);
    // Sends count TLS KeyUpdates, each asking the server for one back when
    // requestReply; returns how many went before the link failed.
    int SendKeyUpdates(int count, bool requestReply);
    // True when the server ends the link (an alert, its end, or a reset) within the wait.
    bool ClosedByServer();
    std::string Error() const { return error_; }
    void Close();

    // For the handshake's key callback.
    bool WithKey() const { return withKey_; }
    const SecureLinkKey& Key() const { return key_; }
    const std::string& Identity() const { return identity_; }

  private:
    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    SecureLinkKey key_ = {};
    bool withKey_ = false;
    std::string identity_;
    std::string error_;
};

// A CA, and a certificate it signed for the names given ("DNS:localhost",
// "IP:127.0.0.1"), as PEM files in dir, named after prefix; the certificate
// serves a server or a client alike.
struct TestCertificates
{
    std::string caFile;
    std::string certificateFile; // the server's certificate, then the CA's
    std::string keyFile;         // the server's private key
};
bool MakeTestCertificates(const std::string& dir, const std::string& prefix,
                          const std::vector<std::string>& names, TestCertificates* made);

// A key file of the given line, mode 0600 (or mode), in dir.
std::string WriteKeyFile(const std::string& dir, const std::string& name, const std::string& line,
                         unsigned mode = 0600);
// A fresh directory under the system's temporary one, for a test's files.
std::string MakeTestDirectory(const char* what);

#endif
