// kolm-memory-server: reads the command line and runs the Memory Server.
#include "KolmVersion.h"
#include "MemoryServer.h"
#include "SecureLink.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace RemoteMemoryTls;

// Turns the command line into a MemoryServerOptions and hands it to RunMemoryServer, or answers a
// help, version or key request and exits. main sets the defaults first, ParseOptions overwrites
// what argv names and then checks which options go together, and main acts on the result: help or
// version before key making, key making before serving. Option strings are kept as pointers into
// argv, so they last for the whole run without copies. A wrong command line ends in status 2.
static const char* const USAGE = "Usage: kolm-memory-server [OPTION]...\n"
                                 "  or:  kolm-memory-server --make-psk FILE\n";

// One usage line, one option per entry with its text in one column, so that
// the man page made from it (help2man) reads as this does.
static void PrintHelp()
{
    // The text is a printf format whose one conversion is the leading one for USAGE, so a literal
    // percent sign added to it must be doubled. Defaults and limits are written out by hand here,
    // and the limits again in the messages of ParseOptions, so a change to a MEMORY_SERVER_
    // constant has to be carried over.
    printf("%s"
           "Holds one block of shared memory, all zeros at start, for Kolm and other\n"
           "clients: 76-byte records over TCP port P (inside TLS 1.3 with a key or a\n"
           "certificate) and, with --udp, UDP port P + 1.\n"
           "\n"
           "Options:\n"
           "  --port P             TCP port, 1 to 65534 (default 1001; UDP uses P + 1)\n"
           "  --bind ADDR          IPv4 or IPv6 address to serve on (default 127.0.0.1;\n"
           "                       0.0.0.0 for every IPv4 interface, :: for every\n"
           "                       interface, IPv4 and IPv6, ::1 for IPv6 loopback)\n"
           "  --allow CIDR         only this address or network (192.168.1.0/24,\n"
           "                       fd00::/8) may connect or send datagrams; an IPv4 rule\n"
           "                       also matches IPv4 clients of a :: bind; may be repeated\n"
           "                       (default: every address)\n"
           "  --size BYTES         size of the block, at least 64 (default 65536)\n"
           "  --quiet              log only start-up and fatal errors\n"
           "  --idle-timeout S     close a connection whose incomplete record has waited S\n"
           "                       seconds, 1 to 86400 (default 10)\n"
           "  --max-per-peer N     connections open at once from one IPv4 address or one\n"
           "                       IPv6 /64, 1 to 1000000 (default 64)\n"
           "  --handshake-rate N   TLS handshakes one address may begin a second, in\n"
           "                       bursts of four seconds' worth; more are closed at once\n"
           "                       (default 16, 0: no limit)\n"
           "  --threads N          threads that make the socket calls of busy moments side\n"
           "                       by side, 1 to 64 (default 4, or the processors online\n"
           "                       if fewer); records are still applied one at a time,\n"
           "                       in order\n"
           "  --psk-file FILE      TLS 1.3 with the shared key in FILE (one line of at\n"
           "                       least 32 characters and 128 bits, the file readable by\n"
           "                       its owner alone, who runs this, in a directory nobody\n"
           "                       else may write): only clients with the same key are\n"
           "                       served (Kolm: KOLM_PSK_FILE=FILE)\n"
           "  --make-psk FILE      write a new random key to FILE, mode 0600, and exit\n"
           "  --tls-cert FILE      TLS 1.3 with this PEM certificate chain (Kolm checks it\n"
           "                       with KOLM_TLS_CA); with --psk-file the key is still\n"
           "                       required\n"
           "  --tls-key FILE       the certificate's PEM private key\n"
           "  --tls-client-ca FILE with --tls-cert and no key: only clients with a\n"
           "                       certificate signed by a CA in FILE (PEM) are served\n"
           "                       (Kolm: KOLM_TLS_CERT and KOLM_TLS_KEY)\n"
           "  --udp                serve UDP port P + 1 too, also on loopback; a datagram's\n"
           "                       sender can be forged, so --allow does not cover it\n"
           "                       (never with a key or a certificate)\n"
           "  --no-watches         serve no watches: a watch or unwatch record is an\n"
           "                       unknown record and closes its connection, as with a\n"
           "                       server that predates them (clients then poll)\n"
           "  --no-owners          serve no ownership: an own or disown record is an\n"
           "                       unknown record and closes its connection, as with a\n"
           "                       server that predates them\n"
           "  -h, --help           show this text and exit\n"
           "  -V, --version        show the version and exit\n",
           USAGE);
}

// A whole decimal number within [low, high]; false otherwise.
static bool ParseNumber(const char* text, unsigned long low, unsigned long high,
                        unsigned long* value)
{
    // The digits-only test is needed because strtoul alone would accept leading spaces and a sign,
    // and would turn -1 into a huge number. Ten characters are enough for 4294967295, the largest
    // limit used here. Leading zeros count towards them: 0000001001 is taken as 1001, but with one
    // more zero it is refused.
    if (text == nullptr || *text == '\0' || strlen(text) > 10 ||
        strspn(text, "0123456789") != strlen(text))
        return false;
    *value = strtoul(text, nullptr, 10);
    return *value >= low && *value <= high;
}

// Joins the offending text to the end of the problem and prints both. The result is false in every
// case, so that ParseOptions can report and fail in one return statement.
static bool Usage(const char* problem, const char* option)
{
    std::string reason = std::string(problem) + option;
    KolmPrintUsageError("kolm-memory-server", reason.c_str(), USAGE);
    fprintf(stderr, "Try 'kolm-memory-server --help'.\n");
    return false;
}

// Fills options from argv; false after a message when the line is wrong.
// *answer is set for -h (help) and -V (version), *makeKey to the file
// --make-psk names.
static bool ParseOptions(int argc, char** argv, MemoryServerOptions* options, char* answer,
                         const char** makeKey)
{
    // Options are applied in the order given, so a repeated one overwrites the earlier value,
    // except --allow, which adds to a list. Combinations are checked after the loop, as the halves
    // of a pair may come in either order.
    for (int i = 1; i < argc; i++)
    {
        std::string option = argv[i];
        const char* value = nullptr;
        // Both --port 1001 and --port=1001 are accepted. In the second, equals is 6, so value
        // points at 1001 inside argv and option is cut to --port. Only the first equals sign
        // splits, so a file name may contain others.
        size_t equals = option.find('=');
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos)
        {
            value = argv[i] + equals + 1;
            option.resize(equals);
        }
        // Each option whose branch below reads value has to be listed here, since this list is
        // what ensures that value is not null there. One left out would be refused when written
        // with an equals sign, and would reach its branch with a null value when written without.
        bool takesValue =
            option == "--port" || option == "--bind" || option == "--size" || option == "--allow" ||
            option == "--idle-timeout" || option == "--max-per-peer" || option == "--threads" ||
            option == "--handshake-rate" || option == "--psk-file" || option == "--make-psk" ||
            option == "--tls-cert" || option == "--tls-key" || option == "--tls-client-ca";
        if (takesValue && value == nullptr)
        {
            if (i + 1 >= argc)
                return Usage("a value is missing after ", option.c_str());
            // The next argument is taken as it stands, even when it looks like an option:
            // --psk-file --udp names a file called --udp and does not turn datagrams on. The
            // increment keeps the loop from reading it again.
            value = argv[++i];
        }
        if (!takesValue && value != nullptr)
            return Usage("no value is taken by ", option.c_str());

        unsigned long number = 0;
        // Help and version only leave a mark and parsing goes on, so a wrong option elsewhere on
        // the line still ends in an error. When both are given, the later one wins.
        if (KolmIsHelpOption(option.c_str()))
            *answer = 'h';
        else if (KolmIsVersionOption(option.c_str()))
            *answer = 'V';
        else if (option == "--quiet")
            options->quiet = true;
        else if (option == "--udp")
            options->udp = true;
        else if (option == "--no-watches")
            options->watches = false;
        else if (option == "--no-owners")
            options->owners = false;
        else if (option == "--psk-file" || option == "--make-psk" || option == "--tls-cert" ||
                 option == "--tls-key" || option == "--tls-client-ca")
        {
            if (*value == '\0')
                return Usage("a file name is needed after ", option.c_str());
            // Picks which pointer to set, so that the five file options share one assignment. The
            // last choice needs no test, as the enclosing condition leaves only --tls-client-ca.
            const char** file = option == "--psk-file"   ? &options->pskFile
                                : option == "--make-psk" ? makeKey
                                : option == "--tls-cert" ? &options->tlsCertificate
                                : option == "--tls-key"  ? &options->tlsKey
                                                         : &options->tlsClientCa;
            *file = value;
        }
        else if (option == "--port")
        {
            // The limit holds without --udp too: 65535 would put the UDP port at 65536, past the
            // 16-bit range.
            if (!ParseNumber(value, 1, 65534, &number))
                return Usage("--port needs a number from 1 to 65534 (UDP uses the next port): ",
                             value);
            options->port = (unsigned short)number;
        }
        else if (option == "--size")
        {
            if (!ParseNumber(value, MEMORY_SERVER_MIN_SIZE, 0xFFFFFFFFul, &number))
                return Usage("--size needs a number of bytes from 64 to 4294967295: ", value);
            options->size = (uint32_t)number;
        }
        else if (option == "--idle-timeout")
        {
            if (!ParseNumber(value, 1, 86400, &number))
                return Usage("--idle-timeout needs a number of seconds from 1 to 86400: ", value);
            options->idleTimeout = (unsigned)number;
        }
        else if (option == "--max-per-peer")
        {
            if (!ParseNumber(value, 1, 1000000, &number))
                return Usage("--max-per-peer needs a number from 1 to 1000000: ", value);
            options->maxPerPeer = (unsigned)number;
        }
        else if (option == "--handshake-rate")
        {
            if (!ParseNumber(value, 0, 1000000, &number))
                return Usage("--handshake-rate needs a number from 0 (no limit) to 1000000: ",
                             value);
            options->handshakeRate = (unsigned)number;
        }
        else if (option == "--threads")
        {
            if (!ParseNumber(value, 1, MEMORY_SERVER_MAX_THREADS, &number))
                return Usage("--threads needs a number from 1 to 64: ", value);
            options->threads = (unsigned)number;
        }
        else if (option == "--bind")
        {
            // The parse is only a check: address and length are dropped, port 0 is a filler, and
            // the text itself is what the options keep.
            sockaddr_storage address;
            socklen_t length;
            if (!ParseServerBind(value, 0, &address, &length))
                return Usage("--bind needs an IPv4 or IPv6 address such as 127.0.0.1, 0.0.0.0, "
                             "::1 or :: : ",
                             value);
            options->bindAddress = value;
        }
        else if (option == "--allow")
        {
            // A rule joins the list only once it has parsed whole. From the first rule on, the
            // list is no longer empty and so no longer stands for every address.
            MemoryServerAllow allow;
            if (!ParseServerAllow(value, &allow))
                return Usage("--allow needs an IPv4 or IPv6 address or network such as "
                             "192.168.1.0/24 or fd00::/8: ",
                             value);
            options->allowed.push_back(allow);
        }
        else
            return Usage("unknown option ", argv[i]);
    }
    if ((options->tlsCertificate == nullptr) != (options->tlsKey == nullptr))
        return Usage("--tls-cert and --tls-key go together", "");
    // TLS 1.3 asks for no certificate in a handshake made with a key.
    if (options->tlsClientCa != nullptr &&
        (options->tlsCertificate == nullptr || options->pskFile != nullptr))
        return Usage("--tls-client-ca needs --tls-cert and no --psk-file: a client with the key "
                     "shows no certificate",
                     "");
    // Either a key or a certificate is enough to rule out datagrams. --tls-client-ca needs no test
    // of its own, since the check above has already tied it to --tls-cert.
    if (options->udp && (options->pskFile != nullptr || options->tlsCertificate != nullptr))
        return Usage("--udp cannot be used with --psk-file or --tls-cert: a datagram carries "
                     "no key",
                     "");
    return true;
}

// --make-psk: a new key file, and nothing else.
static int MakeKey(const char* file)
{
    std::string problem;
    if (!SecureLinkMakeKey(file, &problem))
    {
        fprintf(stderr, "kolm-memory-server: --make-psk %s\n", problem.c_str());
        return 1;
    }
    printf("kolm-memory-server: a new key is in %s (mode 0600); give each machine of the "
           "session a copy by a safe way, readable by its user alone\n",
           file);
    return 0;
}

int main(int argc, char** argv)
{
    // Set before anything is printed, as setvbuf requires. Each finished line then leaves the
    // process at once even when stdout is a pipe or a file, which would otherwise be fully
    // buffered.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // MemoryServerOptions has no initialisers of its own, so a plain field added to it needs a
    // default below, or it is read with an indeterminate value. Only allowed starts out defined,
    // as an empty vector.
    MemoryServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = MEMORY_SERVER_DEFAULT_PORT;
    options.size = MEMORY_SERVER_DEFAULT_SIZE;
    options.quiet = false;
    options.idleTimeout = MEMORY_SERVER_DEFAULT_IDLE_TIMEOUT;
    options.maxPerPeer = MEMORY_SERVER_DEFAULT_MAX_PER_PEER;
    options.handshakeRate = MEMORY_SERVER_DEFAULT_HANDSHAKE_RATE;
    options.pskFile = nullptr;
    options.tlsCertificate = nullptr;
    options.tlsKey = nullptr;
    options.tlsClientCa = nullptr;
    options.udp = false;
    options.watches = true;
    options.owners = true;
    // No more threads than processors, where fewer are online.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell, and the test for a positive count sends that case to
    // the default. Two processors give 2 threads and sixteen give 4; --threads overwrites either,
    // even with more threads than processors.
    options.threads = processors > 0 && (unsigned long)processors < MEMORY_SERVER_DEFAULT_THREADS
                          ? (unsigned)processors
                          : MEMORY_SERVER_DEFAULT_THREADS;
    char answer = 0;
    const char* makeKey = nullptr;
    if (!ParseOptions(argc, argv, &options, &answer, &makeKey))
        return 2;
    if (answer == 'h')
        PrintHelp();
    else if (answer == 'V')
        KolmPrintVersion("kolm-memory-server");
    // Ends the run before makeKey is looked at, so a line with both --help and --make-psk writes
    // no key.
    if (answer != 0)
        return 0;
    if (makeKey != nullptr)
        return MakeKey(makeKey);
    // A certificate proves the server, not the client: a key, or the clients'
    // own certificates, keep strangers out.
    if (!IsLoopbackBind(options.bindAddress) && options.allowed.empty() &&
        options.pskFile == nullptr && options.tlsClientCa == nullptr)
        fprintf(stderr,
                "kolm-memory-server: warning: serving on %s with no --allow: anyone who can "
                "reach it may read and write the session\n",
                options.bindAddress);
    return RunMemoryServer(options);
}
