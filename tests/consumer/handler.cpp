// A program that keeps control when the toolkit fails: its own error handler
// returns, its own message handler takes the toolkit's lines, and each
// failing call returns its failure value with the reason in the last error.
// The same handlers, installed in the Memory Server client too, get control
// back from a blocking read without a connection and take the client's lines,
// and a refused connection names the server and the cause.
// Usage: orla-handler DIR      (DIR: a scratch directory for scene files)
#include "Check.h"

#include <orla/MemoryClient.h>
#include <orla/Orla_CGeometricObject.h>
#include <orla/Orla_Error.h>
#include <orla/Orla_Scene.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

// The toolkit frees no node and no scene reader; what it made stays reachable
// here, in a list that is never destroyed (the leak check runs after static
// destructors).
static std::vector<const void*>& Kept = *new std::vector<const void*>;

static void KeepToolkitState()
{
    Kept.push_back(ORLA_ROOT_GRAPH);
    Kept.push_back(ORLA_SCENE);
}

struct Seen
{
    int errors = 0;
    int status = 0;
    int waitForEnter = 0;
    std::string text;
    std::string lines;
};

static void KeepControl(const Orla_Error* error, void* data)
{
    Seen* seen = static_cast<Seen*>(data);
    seen->errors++;
    seen->status = error->status;
    seen->waitForEnter = error->waitForEnter;
    seen->text = error->text;
}

static void TakeLines(int, const char* text, void* data)
{
    static_cast<Seen*>(data)->lines += text;
}

static bool Has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// A loopback port bound but not listening: connections to it are refused.
static int BoundLoopbackPort(int* port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 ||
        getsockname(s, (sockaddr*)&a, &length) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

static void WriteFile(const std::string& name, const char* text)
{
    FILE* file = fopen(name.c_str(), "w");
    if (file != nullptr)
    {
        fputs(text, file);
        fclose(file);
    }
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CheckCount count{"orla-handler"};
    if (argc != 2)
    {
        fprintf(stderr, "Usage: orla-handler DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    Seen seen;
    Orla_SetErrorHandler(KeepControl, &seen);
    Orla_SetMessageHandler(TakeLines, &seen);

    // Before Orla_Init: the null-object check's fatal error, and control back.
    Orla_CGeometricObject* early = new Orla_CGeometricObject("Early");
    Check(count, seen.errors == 1 && seen.status == 1,
          "an object made before Orla_Init is reported");
    Check(count, seen.text == ">>>>>>NULL SCENE GRAPH!!\n", "with the toolkit's own text");
    Check(count, seen.lines == seen.text, "through the message channel");
    Kept.push_back(early);

    // No OpenGL context yet: the transforms say so and change nothing.
    Orla_CGeometricObject* root = Orla_Init(nullptr);
    KeepToolkitState();
    Check(count, root != nullptr && Has(seen.lines, "Orla Toolkit"),
          "the banner reaches the handler");
    Orla_CGeometricObject* box = new Orla_CGeometricObject("Box");
    Kept.push_back(box);
    seen.errors = 0;
    box->ScaleBy(2, 2, 2);
    float m[4][4];
    box->GetLocalTransformationMatrix(m);
    Check(count, seen.errors == 1 && Has(seen.text, "no current OpenGL context"),
          "a transform without a context is reported");
    Check(count, m[0][0] == 1.0f && m[1][1] == 1.0f, "and leaves the matrix alone");
    Check(count, Has(Orla_GetLastError(), "ScaleBy"), "the last error names the call");

    OpenWindow(&argc, argv, "orla-handler");
    seen.errors = 0;
    box->ScaleBy(2, 2, 2);
    box->GetLocalTransformationMatrix(m);
    Check(count, seen.errors == 0 && m[0][0] == 2.0f, "with a context the transform works");

    // A null object waits for Enter only under the default handler.
    seen.errors = 0;
    Orla_CGeometricObject::TestNullSceneGraph(nullptr);
    Check(count, seen.errors == 1 && seen.waitForEnter == 1,
          "a null object asks to wait for Enter");
    Check(count, Orla_CGeometricObject::CheckNullSceneGraph(nullptr) == 0, "and checks as 0");

    // Scene files that cannot be read: Orla_Init returns null with the reason.
    seen.errors = 0;
    Check(count, Orla_Init((dir + "/missing.scene").c_str()) == nullptr,
          "a missing scene file makes Orla_Init return null");
    KeepToolkitState();
    Check(count, seen.errors == 1 && Has(Orla_GetLastError(), "Scene file does not exists !"),
          "with the scene's reason");
    std::string brace = dir + "/brace.scene";
    WriteFile(brace, "{\n{\n}\n}\n");
    seen.errors = 0;
    Check(count, Orla_Init(brace.c_str()) == nullptr, "a family first in a scene fails");
    KeepToolkitState();
    Check(count, seen.errors == 1 && seen.waitForEnter == 1, "once, without reading the console");
    std::string bad = dir + "/bad.scene";
    WriteFile(bad, "NAME A\nFILE a.3ds\nPOS 0 0 0\nROT 0 0 1 0\nSCALE 1 1 1\n");
    seen.errors = 0;
    Check(count, Orla_Init(bad.c_str()) == nullptr, "a malformed scene fails");
    KeepToolkitState();
    Check(count, seen.errors == 1 && Has(seen.text, "Scale Expected !") && Has(seen.text, "line 5"),
          "once, naming the fault and its line");

    // Quiet: nothing is printed, the failure still reaches the program.
    Orla_SetQuiet(1);
    seen.lines.clear();
    seen.errors = 0;
    Check(count, Orla_Init((dir + "/missing.scene").c_str()) == nullptr && seen.errors == 1,
          "quiet mode keeps failures");
    KeepToolkitState();
    Check(count, seen.lines.empty(), "and prints nothing, the banner neither");
    Orla_SetQuiet(0);

    Orla_ClearLastError();
    Check(count, Orla_GetLastError()[0] == '\0', "the last error can be cleared");

    // The client's hook is its own: installed with its setter, the same handler.
    Check(count, SetRemoteMemoryErrorHandler(KeepControl, &seen) == RemoteMemoryDefaultErrorHandler,
          "the client's hook starts with its default handler");
    seen.errors = 0;
    seen.lines.clear();
    char destination[4] = {'k', 'e', 'p', 't'};
    ReadFromRemoteMemoryIP(destination, 44, 4);
    Check(count, seen.errors == 1 && seen.status == 1 && seen.waitForEnter == 0,
          "a blocking read without a connection is a fatal error of status 1");
    Check(count, seen.text == "No connection to a Memory Server.\n", "with the client's own text");
    Check(count, memcmp(destination, "kept", 4) == 0, "and leaves its destination as it was");
    Check(count, strcmp(RemoteMemoryFailure(), "No connection to a Memory Server.") == 0,
          "the reason is readable afterwards");
    Check(count, seen.lines.empty(), "the client's lines do not pass the toolkit's channel");

    // The client's own channel: its lines reach the program's handler, and a
    // refused connection names the server and the cause.
    Seen client;
    Check(count, SetRemoteMemoryMessageHandler(TakeLines, &client) == nullptr,
          "the client's message handler starts unset");
    int closedPort = 0;
    int holder = BoundLoopbackPort(&closedPort);
    std::string where = "127.0.0.1:" + std::to_string(closedPort);
    Check(count, ConnectToRemoteMemoryIP("127.0.0.1", (unsigned short)closedPort) == 0,
          "a connection nothing accepts fails");
    Check(count, Has(RemoteMemoryFailure(), where.c_str()) && Has(RemoteMemoryFailure(), "refused"),
          "its reason names the server and the cause");
    Check(count, Has(client.lines, where.c_str()), "and its line reaches the client's handler");
    client.lines.clear();
    seen.errors = 0;
    ReadFromRemoteMemoryIP(destination, 44, 4);
    Check(count, seen.errors == 1 && Has(seen.text, where.c_str()) && !Has(seen.text, "-1"),
          "a read after the failure names the server, not a socket");
    Check(count, client.lines == seen.text, "through the client's handler");
    SetRemoteMemoryQuiet(1);
    client.lines.clear();
    Check(count,
          ConnectToRemoteMemory("127.0.0.1", (unsigned short)closedPort) == 0 &&
              client.lines.empty() && RemoteMemoryFailure()[0] != '\0',
          "quiet, the client prints nothing and still says why");
    SetRemoteMemoryQuiet(0);
    Check(count, SetRemoteMemoryMessageHandler(nullptr, nullptr) == TakeLines,
          "and the message handler can be taken back");
    close(holder);
    seen.errors = 0;
    Check(count, RequestFromRemoteMemoryIP(destination, 44, 65) == 0 && seen.errors == 1,
          "a length over 64 queues nothing, once reported");
    Check(count, SetRemoteMemoryErrorHandler(nullptr, nullptr) == KeepControl,
          "and the handler can be taken back");
    return Finish(count);
}
