// kolm-memory-server: reads the command line and runs the Memory Server.
#include "MemoryServer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static void PrintUsage(FILE* to)
{
    fprintf(to, "Usage: kolm-memory-server [--port P] [--bind ADDR] [--size BYTES] [--quiet]\n"
                "Holds one block of shared memory, all zeros at start, for Kolm and other\n"
                "clients: 76-byte records over TCP port P and UDP port P + 1.\n"
                "  --port P       TCP port, 1 to 65534 (default 1001; UDP uses P + 1)\n"
                "  --bind ADDR    IPv4 address to serve on (default 127.0.0.1; 0.0.0.0 for all)\n"
                "  --size BYTES   size of the block, at least 1768 (default 65536)\n"
                "  --quiet        no log lines, errors only\n"
                "  --help         this text\n");
}

// A whole decimal number within [low, high]; false otherwise.
static bool ParseNumber(const char* text, unsigned long low, unsigned long high,
                        unsigned long* value)
{
    if (text == nullptr || *text == '\0' || strlen(text) > 10 ||
        strspn(text, "0123456789") != strlen(text))
        return false;
    *value = strtoul(text, nullptr, 10);
    return *value >= low && *value <= high;
}

static bool Usage(const char* problem, const char* option)
{
    fprintf(stderr, "kolm-memory-server: %s%s\n", problem, option);
    fprintf(stderr, "Try 'kolm-memory-server --help'.\n");
    return false;
}

// Fills options from argv; false after a message when the line is wrong.
static bool ParseOptions(int argc, char** argv, MemoryServerOptions* options, bool* help)
{
    for (int i = 1; i < argc; i++)
    {
        std::string option = argv[i];
        const char* value = nullptr;
        size_t equals = option.find('=');
        if (option.compare(0, 2, "--") == 0 && equals != std::string::npos)
        {
            value = argv[i] + equals + 1;
            option.resize(equals);
        }
        bool takesValue = option == "--port" || option == "--bind" || option == "--size";
        if (takesValue && value == nullptr)
        {
            if (i + 1 >= argc)
                return Usage("a value is missing after ", option.c_str());
            value = argv[++i];
        }
        if (!takesValue && value != nullptr)
            return Usage("no value is taken by ", option.c_str());

        unsigned long number = 0;
        in_addr address;
        if (option == "--help")
            *help = true;
        else if (option == "--quiet")
            options->quiet = true;
        else if (option == "--port")
        {
            if (!ParseNumber(value, 1, 65534, &number))
                return Usage("--port needs a number from 1 to 65534 (UDP uses the next port): ",
                             value);
            options->port = (unsigned short)number;
        }
        else if (option == "--size")
        {
            if (!ParseNumber(value, MEMORY_SERVER_MIN_SIZE, 0xFFFFFFFFul, &number))
                return Usage("--size needs a number of bytes from 1768 to 4294967295: ", value);
            options->size = (uint32_t)number;
        }
        else if (option == "--bind")
        {
            if (inet_pton(AF_INET, value, &address) != 1)
                return Usage("--bind needs an IPv4 address such as 127.0.0.1 or 0.0.0.0: ", value);
            options->bindAddress = value;
        }
        else
            return Usage("unknown option ", argv[i]);
    }
    return true;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MemoryServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = MEMORY_SERVER_DEFAULT_PORT;
    options.size = MEMORY_SERVER_DEFAULT_SIZE;
    options.quiet = false;
    bool help = false;
    if (!ParseOptions(argc, argv, &options, &help))
        return 1;
    if (help)
    {
        PrintUsage(stdout);
        return 0;
    }
    return RunMemoryServer(options);
}
