// The program's own functions and variables with the generic names of the
// Memory Server client, in a source of its own that does not include
// MemoryClient.h (whose using-declarations would name the client's). The
// client must never call or use them. The record layout's header comes first
// with its former kind names, and <sys/socket.h>'s flags of the same prefix
// after it still build.
#include <orla/MemoryProtocol.h>

#include <netinet/in.h>
#include <sys/socket.h>

#ifndef ORLA_NO_COMPAT_NAMES
static_assert(MSG_READ == MEMORY_MSG_READ && MSG_REPLY == 'f' && MSG_PEEK != MSG_WAITALL,
              "the record kinds' former names beside the socket flags");
#endif

static int NetCalls = 0;

int MemorySocketIP = -7;
int MemorySocketUDP = -7;
sockaddr_in serverSockAddr = {};

int ConnectToTheServerIP(const char*, unsigned short)
{
    NetCalls++;
    return -1;
}
int ConnectToTheServerUDP(const char*, unsigned short)
{
    NetCalls++;
    return -1;
}
int SendMessageIP(int, const char*, int)
{
    NetCalls++;
    return -1;
}
int SendMessageUDP(int, const char*, int)
{
    NetCalls++;
    return -1;
}
int ReceiveMessageIP(int, char*, int)
{
    NetCalls++;
    return 0;
}
int ReceiveMessageUDP(int, char*, int)
{
    NetCalls++;
    return 0;
}
int IsThereAMsg(int)
{
    NetCalls++;
    return 0;
}
double MonotonicMilliseconds()
{
    NetCalls++;
    return 0;
}

// True while none of the above was called and the variables hold their values.
bool ProgramNetNamesUntouched()
{
    return NetCalls == 0 && MemorySocketIP == -7 && MemorySocketUDP == -7 &&
           serverSockAddr.sin_port == 0;
}
