// A program that defines, for its own purposes, functions with the generic
// names that Orla uses inside (the 3DS texture table's, the JPEG reader's,
// the scene parser's, the TGA decoder's, the image stand-ins', and the
// Memory Server client's, in clashnet.cpp), and, with ORLA_NO_COMPAT_NAMES,
// its own types and constants of the former names of Orla's (GLTexture,
// JpegFile, Point3D, EmbeddedResource, the record kinds MSG_READ...) beside
// <sys/socket.h>. Linked with a static or a shared Orla, it builds, and
// neither Orla nor the client ever calls the program's functions: a model
// with a JPEG texture loads and draws textured, a TGA texture loads, a
// broken JPEG is refused by Orla's own error routine, a point maps through
// the utilities, and the client writes and reads a real Memory Server over
// TCP and UDP.
// Usage: orla-clash MODEL.3ds DIR SERVER
//   (a model with a texture; a scratch directory; the kolm-memory-server program)
#define ORLA_NO_COMPAT_NAMES 1
#include "Check.h"

#include <sys/socket.h>

#include <orla/GLTexture.h>
#include <orla/Jpegfile.h>
#include <orla/MemoryClient.h>
#include <orla/Orla_C3DSLoader3.h>
#include <orla/Orla_CGeometricObject.h>
#include <orla/Resources.h>
#include <orla/Utilities.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

bool ProgramNetNamesUntouched();

// The program's own types and constants under Orla's former names.
struct GLTexture
{
    const char* what;
};
struct JpegFile
{
    int quality;
};
struct Point3D
{
    double x, y, z;
};
struct EmbeddedResource
{
    int id;
};
enum ProgramMessages
{
    MSG_READ = 1,
    MSG_WRITE = 2,
    MSG_REPLY = 3,
    MSG_SWAP = 4
};
static_assert(MSG_PEEK != 0 && MEMORY_MSG_READ == 'e', "the socket flags and the record kinds");

static int ProgramCalls = 0;

// The program's own functions of the same names as Orla's helpers.
int UseTexture(const char*)
{
    ProgramCalls++;
    return 0;
}
int ExistTexture(const char*)
{
    ProgramCalls++;
    return 0;
}
void LoadTextures(Lib3dsFile*, const char*)
{
    ProgramCalls++;
}
void Init3DSLoader(Lib3dsFile*)
{
    ProgramCalls++;
}
void RenderNode(Lib3dsNode*)
{
    ProgramCalls++;
}
void RenderNodeFaces(Lib3dsNode*, int)
{
    ProgramCalls++;
}
int TextureTableEntry(const char*, const char*, std::vector<std::string>&, const unsigned char*,
                      size_t)
{
    ProgramCalls++;
    return -1;
}
struct TgaDecoded;
const char* TgaDecode(const unsigned char*, size_t, TgaDecoded*)
{
    ProgramCalls++;
    return "the program's own";
}
unsigned char* JPEGLoad(const char*, unsigned int*, unsigned int*)
{
    ProgramCalls++;
    return nullptr;
}
void j_putRGBScanline(unsigned char*, int, unsigned char*, int)
{
    ProgramCalls++;
}
void j_putGrayScanlineToRGB(unsigned char*, int, unsigned char*, int)
{
    ProgramCalls++;
}
void my_error_exit(j_common_ptr)
{
    exit(3);
}
int ParseLineOfNAME(const char*, char*)
{
    ProgramCalls++;
    return 0;
}
void ShowFatalMessage(const char*, const char*)
{
    ProgramCalls++;
}
std::string FindFileIgnoringCase(const char* name)
{
    ProgramCalls++;
    return name;
}

// A TCP port on 127.0.0.1, and the UDP port after it, that were free a moment ago; 0 if none.
static unsigned short FreePortPair()
{
    for (int tries = 0; tries < 50; tries++)
    {
        int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        unsigned short port = 0;
        if (bind(tcp, (sockaddr*)&a, sizeof a) == 0 &&
            getsockname(tcp, (sockaddr*)&a, &length) == 0 && ntohs(a.sin_port) < 65535)
        {
            a.sin_port = htons((unsigned short)(ntohs(a.sin_port) + 1));
            if (bind(udp, (sockaddr*)&a, sizeof a) == 0)
                port = (unsigned short)(ntohs(a.sin_port) - 1);
        }
        close(tcp);
        close(udp);
        if (port != 0)
            return port;
    }
    return 0;
}

// Starts the Memory Server on port of 127.0.0.1, quiet; its process, or -1.
static pid_t StartServer(const char* program, unsigned short port)
{
    std::string portText = std::to_string(port);
    pid_t pid = fork();
    if (pid == 0)
    {
        execl(program, program, "--port", portText.c_str(), "--quiet", "--udp", (char*)nullptr);
        _exit(127);
    }
    return pid;
}

// Whether the server takes connections, within about ten seconds.
static bool ServerListens(unsigned short port)
{
    for (int tries = 0; tries < 200; tries++)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool up = connect(s, (sockaddr*)&a, sizeof a) == 0;
        close(s);
        if (up)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The client's generic names against the program's own, on a real server.
static void CheckMemoryClient(CheckCount& count, const char* server)
{
    unsigned short port = FreePortPair();
    pid_t pid = port != 0 ? StartServer(server, port) : -1;
    bool up = pid > 0 && ServerListens(port);
    Check(count, up, "the Memory Server starts");
    if (!up)
        return;
    Check(count, ConnectToRemoteMemory("127.0.0.1", port) == 1, "the client connects to it");
    const char written[8] = {'c', 'l', 'a', 's', 'h', '-', 'o', 'k'};
    WriteOnRemoteMemoryIP(written, 200, (int)sizeof written);
    char overTcp[8] = {0};
    ReadFromRemoteMemoryIP(overTcp, 200, (int)sizeof overTcp);
    Check(count, memcmp(overTcp, written, sizeof written) == 0, "a write and a read over TCP");
    char overUdp[8] = {0};
    ReadFromRemoteMemoryUDP(overUdp, 200, (int)sizeof overUdp);
    Check(count, memcmp(overUdp, written, sizeof written) == 0, "a read over UDP");
    Check(count, MemorySocketIP >= 0 && ntohs(serverSockAddr.sin_port) == port + 1,
          "the client keeps its own sockets and endpoint");
    CloseConnectionToRemoteMemory();
    Check(count, ProgramNetNamesUntouched(),
          "the client used none of the program's functions and variables");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CheckCount count{"orla-clash"};
    if (argc != 4)
    {
        fprintf(stderr, "Usage: orla-clash MODEL.3ds DIR SERVER\n");
        return 2;
    }
    OpenWindow(&argc, argv, "orla-clash");
    Orla_CGeometricObject* root = Orla_Init(nullptr);

    Orla_C3DSLoader3* model = new Orla_C3DSLoader3();
    std::string file = argv[1];
    Check(count, model->Load(&file[0]) == 1, "the model loads");
    root->AddChild(new Orla_CGeometricObject("Model", model));

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -2, 2, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    root->Render();
    glFinish();
    Check(count, ProgramCalls == 0, "Orla called none of the program's functions");

    // A 2 by 2 true-colour TGA image: the 18-byte header, then blue, green, red.
    std::string tga = std::string(argv[2]) + "/four.tga";
    static const unsigned char TGA[] = {0, 0,  2, 0, 0, 0,   0, 0,   0, 0,   0, 0, 2,   0,   2,
                                        0, 24, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
    FILE* image = fopen(tga.c_str(), "wb");
    if (image != nullptr)
    {
        fwrite(TGA, 1, sizeof TGA, image);
        fclose(image);
    }
    Orla_GLTexture four;
    four.LoadTGA(tga.c_str());
    Check(count, four.texId != 0 && four.width == 2 && four.height == 2,
          "a TGA texture loads through Orla's own decoder");

    // The broken JPEG goes through Orla's error routine, not the program's.
    std::string broken = std::string(argv[2]) + "/broken.jpg";
    FILE* out = fopen(broken.c_str(), "wb");
    if (out != nullptr)
    {
        fputs("\xff\xd8\xff\xe0 not a whole JPEG file", out);
        fclose(out);
    }
    Orla_GLTexture texture;
    texture.LoadJPG(broken.c_str());
    Check(count, texture.texId == 0, "a broken JPEG is refused without ending the program");
    Check(count, ProgramCalls == 0, "still none of the program's functions");
    unsigned int width = 1, height = 1;
    Check(count, Orla_JpegFile::GetJPGDimensions(broken.c_str(), &width, &height) == 0,
          "Orla's JPEG reader refuses it as well");

    // The program's types and Orla's side by side.
    GLTexture own = {"the program's"};
    JpegFile ownJpeg = {75};
    EmbeddedResource ownResource = {MSG_SWAP};
    Point3D ownPoint = {1, 2, 3};
    Orla_Point3D point = {1, 2, 3};
    Orla_Point3D mapped = {0, 0, 0};
    glLoadIdentity();
    glTranslatef(10, 0, 0);
    OrlaUtilities::findPoint(&point, &mapped);
    Check(count, mapped.x == 11 && mapped.y == 2 && mapped.z == 3,
          "the utilities map a point of their own type");
    Check(count,
          own.what != nullptr && ownJpeg.quality == 75 && ownResource.id == 4 && ownPoint.z == 3 &&
              MSG_READ == 1,
          "the program keeps its own types and constants");
    size_t length = 0;
    Check(count,
          OrlaPlatform::FindEmbeddedResource("none", ORLA_RESOURCE_TYPE_TGA, &length) == nullptr,
          "Orla's resource table answers under its own names");

    CheckMemoryClient(count, argv[3]);
    return Finish(count);
}
