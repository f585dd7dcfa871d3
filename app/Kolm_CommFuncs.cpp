// The collaboration protocol over the Memory Server's shared memory: the
// identity handshake and the per-frame exchange of the two users' poses.
// Only this module knows the layout of the shared memory. Reads of the
// partner go out in batches, at most one in flight, so no frame waits for
// the network.
#include "Kolm_CommFuncs.h"
#include "MemoryClient.h"
#include "Utilities.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

// Byte offsets of the slots in the shared memory.
static const unsigned short SLOT_ID_ONE = 44;
static const unsigned short SLOT_ID_TWO = 88;
static const unsigned short SLOT_POSITION_ONE = 800;
static const unsigned short SLOT_HEADING_ONE = 960;
static const unsigned short SLOT_POSITION_TWO = 1600;
static const unsigned short SLOT_HEADING_TWO = 1760;
// A claimant's token lies in the word after its identity slot.
static const unsigned short TOKEN_OFFSET = 4;
// How long a claimant waits for rival claims: at least this, or this many of its round trips.
static const long CLAIM_WAIT_MS = 1000;
static const long CLAIM_WAIT_ROUND_TRIPS = 4;

static const char* const DEFAULT_HOST = "127.0.0.1";
static const unsigned short DEFAULT_PORT = 1001;

static int ServerOK = 0;
static int MyID = 0;

// The batch of reads in flight, and its replies as they come.
static int BatchOut = 0;
static int BatchAskedPose = 0;
static int PartnerIdReply = 0;
static double PartnerPositionReply[3];
static double PartnerHeadingReply = 0.0;
// What the newest answered batch said.
static int PartnerSeen = 0;
static int PoseTaken = 0;
static double PartnerPosition[3];
static double PartnerHeading = 0.0;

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

// KOLM_TIMEOUT is a number of seconds above 0 and at most a day; 0 when it is not.
static double ParseTimeoutSetting(const char* setting)
{
    char* end = nullptr;
    double seconds = strtod(setting, &end);
    if (end == setting || *end != '\0' || !(seconds > 0) || seconds > 86400)
        return 0;
    return seconds;
}

static long MillisecondsNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void SleepMilliseconds(long ms)
{
    timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0)
    {
    }
}

// A random non-zero word of this client's own.
static uint32_t NewToken()
{
    uint32_t token = 0;
    while (token == 0)
        if (getrandom(&token, sizeof token, 0) != (ssize_t)sizeof token)
            token = (uint32_t)(MillisecondsNow() ^ ((long)getpid() << 16));
    return token;
}

// Claims the identity slot: the identity as before, and a token beside it.
// Any rival claim sent before ours lands within the wait (when the rival's
// round trip is shorter than it); the last token written wins, so exactly one
// of the claimants finds its own token and keeps the identity.
static int Claim(unsigned short slot, int identity, long roundTripMs)
{
    WriteOnRemoteMemoryIP(&identity, slot, sizeof identity);
    uint32_t token = NewToken();
    WriteOnRemoteMemoryIP(&token, (unsigned short)(slot + TOKEN_OFFSET), sizeof token);
    long wait = CLAIM_WAIT_ROUND_TRIPS * roundTripMs;
    SleepMilliseconds(wait > CLAIM_WAIT_MS ? wait : CLAIM_WAIT_MS);
    uint32_t found = 0;
    ReadFromRemoteMemoryIP(&found, (unsigned short)(slot + TOKEN_OFFSET), sizeof found);
    return found == token;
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
    const char* timeout = getenv("KOLM_TIMEOUT");
    if (timeout != nullptr)
    {
        double seconds = ParseTimeoutSetting(timeout);
        if (seconds == 0)
        {
            printf("KOLM_TIMEOUT='%s' is not a number of seconds above 0 and at most 86400.\n",
                   timeout);
            exit(1);
        }
        SetRemoteMemoryTimeout(seconds);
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
    long asked = MillisecondsNow();
    ReadFromRemoteMemoryIP(&v, SLOT_ID_ONE, sizeof v);
    long roundTrip = MillisecondsNow() - asked;
    int lostOne = 0;
    if (v == 0)
    {
        if (Claim(SLOT_ID_ONE, CLIENT_ONE, roundTrip))
        {
            MyID = CLIENT_ONE;
            printf("Sou o cliente UM!\n");
            setWindowTitles("Client ONE !!");
        }
        else
            lostOne = 1;
    }
    if (v == CLIENT_ONE || lostOne)
    {
        // TWO is free unless its slot holds TWO already.
        int two = 0;
        ReadFromRemoteMemoryIP(&two, SLOT_ID_TWO, sizeof two);
        if (two != CLIENT_TWO && Claim(SLOT_ID_TWO, CLIENT_TWO, roundTrip))
        {
            MyID = CLIENT_TWO;
            printf("Sou o cliente DOIS!\n");
            setWindowTitles("Client TWO !!");
        }
    }
    if (MyID == 0)
    {
        printf("Identificação não definida !!\n");
        ServerOK = 0;
        setWindowTitles("Identificação não definida !!");
    }
    // TWO knows its partner is on line: it has just found ONE's identity.
    PartnerSeen = MyID == CLIENT_TWO;
    id = MyID;
}

void RequestPartnerData()
{
    if (ServerOK == 0)
        return;
    int pending = ServiceRemoteMemoryIP();
    if (BatchOut && pending == 0)
    {
        BatchOut = 0;
        PartnerSeen = PartnerIdReply == (MyID == CLIENT_ONE ? CLIENT_TWO : CLIENT_ONE);
        if (!PartnerSeen)
            PoseTaken = 0;
        else if (BatchAskedPose)
        {
            memcpy(PartnerPosition, PartnerPositionReply, sizeof PartnerPosition);
            PartnerHeading = PartnerHeadingReply;
            PoseTaken = 1;
        }
    }
    if (BatchOut)
        return;
    // ONE asks for TWO's pose only once it has seen TWO's identity.
    BatchOut = 1;
    BatchAskedPose = PartnerSeen;
    if (MyID == CLIENT_ONE)
    {
        RequestFromRemoteMemoryIP(&PartnerIdReply, SLOT_ID_TWO, sizeof PartnerIdReply);
        if (BatchAskedPose)
        {
            RequestFromRemoteMemoryIP(PartnerPositionReply, SLOT_POSITION_TWO, 3 * sizeof(double));
            RequestFromRemoteMemoryIP(&PartnerHeadingReply, SLOT_HEADING_TWO, sizeof(double));
        }
    }
    else
    {
        RequestFromRemoteMemoryIP(&PartnerIdReply, SLOT_ID_ONE, sizeof PartnerIdReply);
        if (BatchAskedPose)
        {
            RequestFromRemoteMemoryIP(PartnerPositionReply, SLOT_POSITION_ONE, 3 * sizeof(double));
            RequestFromRemoteMemoryIP(&PartnerHeadingReply, SLOT_HEADING_ONE, sizeof(double));
        }
    }
}

int IsPartnerOnLine()
{
    return ServerOK != 0 && PartnerSeen && PoseTaken ? 1 : 0;
}

void LeDadosDaMemoriaRemota(double* position, double& heading)
{
    if (ServerOK == 0)
        return;
    memcpy(position, PartnerPosition, sizeof PartnerPosition);
    heading = PartnerHeading;
}

void GravaDadosNaMemoriaRemota(double* position, double heading)
{
    if (ServerOK == 0)
        return;
    unsigned short positionSlot = MyID == CLIENT_ONE ? SLOT_POSITION_ONE : SLOT_POSITION_TWO;
    unsigned short headingSlot = MyID == CLIENT_ONE ? SLOT_HEADING_ONE : SLOT_HEADING_TWO;
    WriteLatestOnRemoteMemoryIP(position, positionSlot, 3 * sizeof(double));
    WriteLatestOnRemoteMemoryIP(&heading, headingSlot, sizeof(double));
}

void LeaveTheServer()
{
    if (ServerOK == 0)
        return;
    unsigned short slot = MyID == CLIENT_ONE ? SLOT_ID_ONE : SLOT_ID_TWO;
    int free = 0;
    WriteOnRemoteMemoryIP(&free, slot, sizeof free);
    // The server answers records in order: this reply means it holds the 0.
    int check = 0;
    ReadFromRemoteMemoryIP(&check, slot, sizeof check);
    ServerOK = 0;
}
