// A program on the Memory Server client alone: its handler takes control back
// from a connection that fails, and it meets a real server when given one.
// Usage: kolm-clientonly [PORT]   (a kolm-memory-server on 127.0.0.1:PORT)
#include <orla/MemoryClient.h>

#include <cstdio>
#include <cstdlib>

static int Failures = 0;

static void Check(bool ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        Failures++;
}

static void KeepControl(const Orla_Error*, void* data)
{
    ++*static_cast<int*>(data);
}

int main(int argc, char** argv)
{
    int calls = 0;
    SetRemoteMemoryErrorHandler(KeepControl, &calls);
    Check(sizeof(MemoryMessage) == 76, "a record is 76 bytes");
    if (argc > 1)
    {
        unsigned short port = (unsigned short)atoi(argv[1]);
        Check(ConnectToRemoteMemoryIP("127.0.0.1", port) != 0, "the server is met");
        const char word[4] = {'K', 'o', 'l', 'm'};
        char back[4] = {0, 0, 0, 0};
        WriteOnRemoteMemoryIP(word, 100, (int)sizeof word);
        ReadFromRemoteMemoryIP(back, 100, (int)sizeof back);
        Check(back[0] == 'K' && back[3] == 'm', "a word written is read back");
        CloseRemoteMemoryIP();
    }
    if (Failures == 0)
        printf("all checks passed\n");
    return Failures == 0 ? 0 : 1;
}
