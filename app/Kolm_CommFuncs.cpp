// The collaboration protocol over the Memory Server's shared memory: the
// identity handshake and the per-frame exchange of the two users' poses.
// Only this module knows the layout of the shared memory.
#include "Kolm_CommFuncs.h"
#include "MemoryClient.h"
#include "Utilities.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Byte offsets of the slots in the shared memory.
static const unsigned short SLOT_ID_ONE = 44;
static const unsigned short SLOT_ID_TWO = 88;
static const unsigned short SLOT_POSITION_ONE = 800;
static const unsigned short SLOT_HEADING_ONE = 960;
static const unsigned short SLOT_POSITION_TWO = 1600;
static const unsigned short SLOT_HEADING_TWO = 1760;

static const char* const DEFAULT_HOST = "127.0.0.1";
static const unsigned short DEFAULT_PORT = 1001;

static int ServerOK = 0;
static int MyID = 0;

// KOLM_SERVER is "host" or "host:port"; 0 when it is neither.
static int ParseServerSetting(const char* setting, std::string* host, unsigned short* port)
{
    std::string text(setting);
    size_t colon = text.find(':');
    *host = text.substr(0, colon);
    *port = DEFAULT_PORT;
    if (host->empty())
        return 0;
    if (colon == std::string::npos)
        return 1;
    std::string digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    long value = strtol(digits.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return 0;
    *port = (unsigned short)value;
    return 1;
}

void ConnectToTheServer(int& id)
{
    std::string host = DEFAULT_HOST;
    unsigned short port = DEFAULT_PORT;
    const char* setting = getenv("KOLM_SERVER");
    if (setting != nullptr && !ParseServerSetting(setting, &host, &port))
    {
        printf("KOLM_SERVER='%s' is not host or host:port with a port from 1 to 65535.\n", setting);
        exit(1);
    }

    if (!ConnectToRemoteMemory(host.c_str(), port))
    {
        printf("Unable to connect to Memory Server at %s.\n", host.c_str());
        printf("Pressione uma tecla para Continuar.");
        setWindowTitles("Cliente não conectado ao Servidor!!");
        id = -1;
        fflush(stdout);
        getchar();
        return;
    }

    printf("Conexão bem sucedida !\n");
    ServerOK = 1;
    MyID = 0;

    int v = 0;
    ReadFromRemoteMemoryIP(&v, SLOT_ID_ONE, sizeof v);
    if (v == 0)
    {
        v = CLIENT_ONE;
        WriteOnRemoteMemoryIP(&v, SLOT_ID_ONE, sizeof v);
        MyID = CLIENT_ONE;
        printf("Sou o cliente UM!\n");
        setWindowTitles("Client ONE !!");
    }
    else if (v == CLIENT_ONE)
    {
        v = CLIENT_TWO;
        WriteOnRemoteMemoryIP(&v, SLOT_ID_TWO, sizeof v);
        MyID = CLIENT_TWO;
        printf("Sou o cliente DOIS!\n");
        setWindowTitles("Client TWO !!");
    }
    if (MyID == 0)
    {
        printf("Identificação não definida !!\n");
        ServerOK = 0;
        setWindowTitles("Identificação não definida !!");
    }
    id = MyID;
}

int IsPartnerOnLine()
{
    if (ServerOK == 0)
        return 0;
    int v = 0;
    if (MyID == CLIENT_ONE)
    {
        ReadFromRemoteMemoryIP(&v, SLOT_ID_TWO, sizeof v);
        return v == CLIENT_TWO ? 1 : 0;
    }
    if (MyID == CLIENT_TWO)
    {
        ReadFromRemoteMemoryIP(&v, SLOT_ID_ONE, sizeof v);
        return v == CLIENT_ONE ? 1 : 0;
    }
    return 0;
}

void LeDadosDaMemoriaRemota(double* position, double& heading)
{
    if (ServerOK == 0)
        return;
    if (MyID == CLIENT_ONE)
    {
        ReadFromRemoteMemoryIP(position, SLOT_POSITION_TWO, 3 * sizeof(double));
        ReadFromRemoteMemoryIP(&heading, SLOT_HEADING_TWO, sizeof(double));
    }
    else if (MyID == CLIENT_TWO)
    {
        ReadFromRemoteMemoryIP(position, SLOT_POSITION_ONE, 3 * sizeof(double));
        ReadFromRemoteMemoryIP(&heading, SLOT_HEADING_ONE, sizeof(double));
    }
}

void GravaDadosNaMemoriaRemota(double* position, double heading)
{
    if (ServerOK == 0)
        return;
    if (MyID == CLIENT_ONE)
    {
        WriteOnRemoteMemoryIP(position, SLOT_POSITION_ONE, 3 * sizeof(double));
        WriteOnRemoteMemoryIP(&heading, SLOT_HEADING_ONE, sizeof(double));
    }
    else if (MyID == CLIENT_TWO)
    {
        WriteOnRemoteMemoryIP(position, SLOT_POSITION_TWO, 3 * sizeof(double));
        WriteOnRemoteMemoryIP(&heading, SLOT_HEADING_TWO, sizeof(double));
    }
}
