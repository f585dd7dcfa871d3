// A small program on the Memory Server client for tests of the paths that end
// the process: it connects, then runs the operations named on its command line.
// Usage: memoryclient-probe HOST PORT [--max-fds] OP...
//   read:ADDR:LEN  write:ADDR:LEN  uread:ADDR:LEN  uwrite:ADDR:LEN  sleep:MS
//   timeout:MS (how long a reply may be outstanding)
//   handler (from now on a fatal error goes to a handler that returns: it
//   prints "fatal STATUS", and each operation then prints the failure's reason,
//   a read "untouched" when its destination kept its marker bytes)
// --max-fds leaves room for one more descriptor only, so the datagram side fails.
#include "MemoryClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

static bool Handled = false;

static void KeepControl(const Orla_Error* error, void*)
{
    printf("fatal %d\n", error->status);
}

static void LeaveRoomForOneDescriptor()
{
    int next = dup(0);
    close(next);
    rlimit limit;
    limit.rlim_cur = (rlim_t)next + 1;
    limit.rlim_max = (rlim_t)next + 1;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3)
        return 2;
    int first = 3;
    if (argc > 3 && strcmp(argv[3], "--max-fds") == 0)
    {
        LeaveRoomForOneDescriptor();
        first = 4;
    }
    int connected = ConnectToRemoteMemory(argv[1], (unsigned short)atoi(argv[2]));
    printf("connect: %d\n", connected);
    for (int i = first; i < argc; i++)
    {
        char op[16];
        int address = 0, length = 0;
        if (sscanf(argv[i], "sleep:%d", &length) == 1)
        {
            usleep((useconds_t)length * 1000);
            continue;
        }
        if (sscanf(argv[i], "timeout:%d", &length) == 1)
        {
            SetRemoteMemoryTimeout(length / 1000.0);
            continue;
        }
        if (strcmp(argv[i], "handler") == 0)
        {
            SetRemoteMemoryErrorHandler(KeepControl, nullptr);
            Handled = true;
            continue;
        }
        if (sscanf(argv[i], "%15[a-z]:%d:%d", op, &address, &length) != 3)
            return 2;
        unsigned char data[128];
        for (int b = 0; b < (int)sizeof data; b++)
            data[b] = (unsigned char)(b + 1);
        if (strcmp(op, "write") == 0)
            WriteOnRemoteMemoryIP(data, (unsigned short)address, length);
        else if (strcmp(op, "uwrite") == 0)
            WriteOnRemoteMemoryUDP(data, (unsigned short)address, length);
        else if (strcmp(op, "read") == 0 || strcmp(op, "uread") == 0)
        {
            const unsigned char marker = Handled ? 0xEE : 0;
            memset(data, marker, sizeof data);
            if (op[0] == 'u')
                ReadFromRemoteMemoryUDP(data, (unsigned short)address, length);
            else
                ReadFromRemoteMemoryIP(data, (unsigned short)address, length);
            bool untouched = true;
            for (int b = 0; b < (int)sizeof data; b++)
                untouched = untouched && data[b] == marker;
            printf("%s:", op);
            if (Handled && untouched && length != 0)
                printf(" untouched");
            else
                for (int b = 0; b < length; b++)
                    printf(" %02x", data[b]);
            printf("\n");
        }
        else
            return 2;
        if (Handled)
            printf("failure: %s\n", RemoteMemoryFailure());
    }
    return 0;
}
