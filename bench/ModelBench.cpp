// Benchmark of models and scenes (not a test), three figures:
// - loading one model of 121 496 triangles in every format (3DS, glTF and
//   binary glTF, OBJ, ASCII PLY, binary STL, COLLADA, FBX), made here, against
//   libassimp's own import of the same file (for 3DS too) with the steps a
//   viewer needs from it (triangles, normals, checked data): the median of
//   five loads each and their ratio, which should be at most 1.2;
// - building scenes of 250, 500 and 1000 nested families: the time per level
//   and the ratio of 1000 levels to 500 (2 for time linear in the levels);
// - orla-view's CPU on an idle window over five seconds, on a private X
//   server, against the budget of 2 % of a core.
// Run it as build/bench/model_bench (it needs Xvfb).
#include "BenchOptions.h"
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_CGeometricObject.h"
#include "Orla_ModelFormats.h"
#include "Orla_Scene.h"
#include "Process.h"
#include "XWindow.h"

#include <algorithm>
#include <assimp/cexport.h>
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A field of 247 squares across and up to 246 rows, of which the first
// SQUARES are used: 2 x 60 748 = 121 496 triangles.
const int COLUMNS = 247, ROWS = 246, SQUARES = 60748;
const int TRIANGLES = 2 * SQUARES;

// Runs the work once and returns its wall time. The steady clock is not moved by changes to the
// system time, and whatever the work makes and destroys inside itself is counted too.
double Seconds(std::function<void()> work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays. The list must not be empty; of an even number
// of values it returns the upper of the middle two.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Standard output to /dev/null while loaders and the scene reader talk.
struct Quiet
{
    int saved;
    Quiet()
    {
        // Text printed earlier may still sit in the buffer; without this flush it would go to
        // /dev/null as well.
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet()
    {
        // Flushed while descriptor 1 is still /dev/null, so that leftover chatter is dropped here
        // and does not turn up between the figures.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// A wavy height field over x and z (y up).
float Height(int i, int j)
{
    // The remainder is 0 to 10, so heights run from 0 to 1 in steps of 0.1: (1, 1) gives 20 % 11 =
    // 9, thus 0.9. The glTF bounds below rely on that maximum of 1.
    return 0.1f * float((i * 7 + j * 13) % 11);
}

// Writes by size and in binary mode, since the STL and glTF buffers contain zero bytes. Names are
// relative to the scratch directory that main enters.
void WriteText(const std::string& name, const std::string& text)
{
    FILE* f = fopen(name.c_str(), "wb");
    if (f != nullptr)
    {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

std::string ReadText(const std::string& name)
{
    std::string text;
    FILE* f = fopen(name.c_str(), "rb");
    if (f == nullptr)
        return text;
    char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        text.append(block, got);
    fclose(f);
    return text;
}

void WriteModels()
{
    const int n = COLUMNS + 1; // points per row
    std::string obj = "o Field\n", ply;
    for (int i = 0; i <= ROWS; i++)
        for (int j = 0; j < n; j++)
            obj += "v " + std::to_string(i) + " " + std::to_string(Height(i, j)) + " " +
                   std::to_string(j) + "\n";
    std::vector<unsigned> corners;
    for (int square = 0; square < SQUARES; square++)
    {
        int i = square / COLUMNS, j = square % COLUMNS;
        unsigned a = i * n + j, b = a + n, c = b + 1, d = a + 1;
        corners.insert(corners.end(), {a, d, c, a, c, b});
    }
    for (size_t k = 0; k < corners.size(); k += 3)
        obj += "f " + std::to_string(corners[k] + 1) + " " + std::to_string(corners[k + 1] + 1) +
               " " + std::to_string(corners[k + 2] + 1) + "\n";
    WriteText("field.obj", obj);

    const int points = (ROWS + 1) * n;
    ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(points) +
          "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
          std::to_string(corners.size() / 3) +
          "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i <= ROWS; i++)
        for (int j = 0; j < n; j++)
            ply += std::to_string(i) + " " + std::to_string(Height(i, j)) + " " +
                   std::to_string(j) + "\n";
    for (size_t k = 0; k < corners.size(); k += 3)
        ply += "3 " + std::to_string(corners[k]) + " " + std::to_string(corners[k + 1]) + " " +
               std::to_string(corners[k + 2]) + "\n";
    WriteText("field.ply", ply);

    // Binary STL: a header, the count, then normal, corners and a word per triangle.
    std::string stl(80, ' ');
    unsigned count = unsigned(corners.size() / 3);
    stl.append((const char*)&count, 4);
    for (size_t k = 0; k < corners.size(); k += 3)
    {
        float record[12] = {0, 1, 0};
        for (int c = 0; c < 3; c++)
        {
            int i = int(corners[k + c]) / n, j = int(corners[k + c]) % n;
            record[3 + 3 * c] = float(i), record[4 + 3 * c] = Height(i, j),
                           record[5 + 3 * c] = float(j);
        }
        stl.append((const char*)record, sizeof record);
        stl.append(2, '\0');
    }
    WriteText("field.stl", stl);

    std::string bin;
    for (int i = 0; i <= ROWS; i++)
        for (int j = 0; j < n; j++)
        {
            float p[3] = {float(i), Height(i, j), float(j)};
            bin.append((const char*)p, sizeof p);
        }
    size_t pointBytes = bin.size();
    bin.append((const char*)corners.data(), corners.size() * 4);
    WriteText("field.bin", bin);
    WriteText(
        "field.gltf",
        "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0]}],"
        "\"nodes\": [{\"mesh\": 0}], \"meshes\": [{\"primitives\": [{\"attributes\": "
        "{\"POSITION\": 0}, \"indices\": 1}]}], \"buffers\": [{\"uri\": \"field.bin\", "
        "\"byteLength\": " +
            std::to_string(bin.size()) +
            "}], \"bufferViews\": [{\"buffer\": 0, \"byteLength\": " + std::to_string(pointBytes) +
            "}, {\"buffer\": 0, \"byteOffset\": " + std::to_string(pointBytes) +
            ", \"byteLength\": " + std::to_string(corners.size() * 4) +
            "}], \"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": " +
            std::to_string(points) + ", \"type\": \"VEC3\", \"min\": [0, 0, 0], \"max\": [" +
            std::to_string(ROWS) + ", 1, " + std::to_string(COLUMNS) +
            "]}, {\"bufferView\": 1, \"componentType\": 5125, \"count\": " +
            std::to_string(corners.size()) + ", \"type\": \"SCALAR\"}]}");

    // The same as one binary glTF file: the JSON without the buffer's file
    // name, then the buffer, each chunk padded to four bytes.
    std::string json = ReadText("field.gltf");
    const std::string uri = "\"uri\": \"field.bin\", ";
    json.erase(json.find(uri), uri.size());
    while (json.size() % 4 != 0)
        json += ' ';
    auto word = [](uint32_t v) { return std::string((const char*)&v, 4); };
    WriteText("field.glb", "glTF" + word(2) +
                               word(uint32_t(12 + 8 + json.size() + 8 + bin.size())) +
                               word(uint32_t(json.size())) + "JSON" + json +
                               word(uint32_t(bin.size())) + "BIN" + std::string(1, '\0') + bin);

    // 3DS keeps z up: (x, y, z) of the drawing is (x, -z, y) in the file. A 3DS
    // mesh holds at most 65 535 faces: the field is two meshes of half its rows.
    ModelWriter w;
    std::vector<ModelPoint> field;
    for (int i = 0; i <= ROWS; i++)
        for (int j = 0; j < n; j++)
            field.push_back({float(i), -float(j), Height(i, j)});
    size_t half = corners.size() / 6 * 3;
    for (int part = 0; part < 2; part++)
    {
        std::vector<ModelFace> faces;
        for (size_t k = part ? half : 0; k < (part ? corners.size() : half); k += 3)
            faces.push_back({corners[k], corners[k + 1], corners[k + 2], ""});
        std::string name = part ? "FieldB" : "FieldA";
        w.AddMesh(name.c_str(), field, faces);
        w.AddNode(name.c_str(), part);
    }
    w.Save("field.3ds");

    const aiScene* scene = aiImportFile("field.obj", aiProcess_Triangulate);
    if (scene != nullptr)
    {
        aiExportScene(scene, "collada", "field.dae", 0);
        aiExportScene(scene, "fbxa", "field.fbx", 0);
        aiReleaseImport(scene);
    }
}

void LoadFigures()
{
    printf("Loading one model of %d triangles, median of 5 loads\n", TRIANGLES);
    printf("%-10s %12s %14s %8s %10s\n", "format", "Orla (ms)", "libassimp (ms)", "ratio",
           "triangles");
    for (const char* file : {"field.3ds", "field.gltf", "field.glb", "field.obj", "field.ply",
                             "field.stl", "field.dae", "field.fbx"})
    {
        if (access(file, R_OK) != 0)
        {
            printf("%-10s (libassimp could not export it)\n", file);
            continue;
        }
        std::vector<double> ours, theirs;
        unsigned long triangles = 0;
        for (int round = 0; round < 5; round++)
        {
            ours.push_back(Seconds(
                [&]
                {
                    Quiet quiet;
                    Orla_CObjFromFile* model = Orla_NewModel(file);
                    std::string name = file;
                    model->Load(&name[0]);
                    triangles = Orla_ModelTriangleCount(model);
                    // Models are kept for the life of a program; this one is not needed again.
                    delete model;
                }));
            theirs.push_back(Seconds(
                [&]
                {
                    const aiScene* scene = aiImportFile(
                        file, aiProcess_Triangulate | aiProcess_SortByPType |
                                  aiProcess_GenSmoothNormals | aiProcess_ValidateDataStructure);
                    aiReleaseImport(scene);
                }));
        }
        double a = Median(ours) * 1000, b = Median(theirs) * 1000;
        printf("%-10s %12.2f %14.2f %8.2f %10lu\n", file, a, b, a / b, triangles);
    }
}

void SceneFigures()
{
    {
        // A single triangle per level keeps geometry small, so that the time shows the cost of
        // nesting.
        ModelWriter w;
        w.AddMesh("T", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 2, ""}});
        w.AddNode("T", 0);
        w.Save("t.3ds");
    }
    printf("\nBuilding nested families (one entry and one '{' per level), median of 3\n");
    printf("%8s %10s %16s\n", "levels", "time (ms)", "per level (us)");
    double at500 = 0, at1000 = 0;
    for (int levels : {250, 500, 1000})
    {
        // Each level opens a '{' that is never closed, so every entry becomes a child of the one
        // before it.
        std::string text;
        for (int level = 0; level < levels; level++)
            text += "NAME L" + std::to_string(level) +
                    "\nFILE t.3ds\nPOS 1 0 0\nROT 10 0 1 0\nESC 1 1 1\n{\n";
        WriteText("nested.scene", text);
        std::vector<double> times;
        for (int round = 0; round < 3; round++)
        {
            // Each round builds under a new parent, made outside the timed part, so no family is
            // nested in that of an earlier round.
            Orla_CGeometricObject* parent = new Orla_CGeometricObject("Nest");
            ORLA_ROOT_GRAPH->AddChild(parent);
            times.push_back(Seconds(
                [&]
                {
                    Quiet quiet;
                    new Orla_Scene("nested.scene", parent);
                }));
        }
        double t = Median(times);
        if (levels == 500)
            at500 = t;
        if (levels == 1000)
            at1000 = t;
        // Seconds become microseconds per level: 0.01 s for 500 levels prints as 10.00 ms and
        // 20.00 us.
        printf("%8d %10.2f %16.2f\n", levels, t * 1000, t / levels * 1e6);
    }
    printf("ratio of 1000 levels to 500: %.2f (2.00 is linear, 4.00 quadratic)\n", at1000 / at500);
}

// User plus system time the process has used since it started, in seconds, or -1 if its stat file
// cannot be read or parsed.
double CpuSeconds(int pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return -1;
    char text[1024];
    size_t got = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[got] = '\0';
    // After the command's closing parenthesis: fields 3 onwards; utime and stime are 14 and 15.
    const char* at = strrchr(text, ')');
    // The command name may itself hold spaces or parentheses, so parsing starts at the last ')'.
    // From at + 2, eleven skipped fields (3 to 13) lead up to utime.
    unsigned long utime = 0, stime = 0;
    if (at == nullptr ||
        sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void IdleFigure()
{
    TestXServer x;
    if (!x.Start(800, 600))
    {
        printf("\norla-view idle: no Xvfb to run it on\n");
        return;
    }
    TestProcess view;
    if (!view.Start({ORLA_VIEW, "--size", "640x480", "field.obj"}) ||
        FindWindowOfPid(view.Pid(), 30) == 0)
    {
        printf("\norla-view idle: it did not open its window\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double span = 5;
    double before = CpuSeconds(view.Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(span));
    double after = CpuSeconds(view.Pid());
    view.Kill(SIGTERM);
    view.Wait(10);
    double share = (after - before) / span * 100;
    printf("\norla-view on an idle window of %d triangles: %.2f %% of a core over %.0f s "
           "(budget 2 %%, ratio %.2f); loading and the first frames took %.2f s of CPU\n",
           TRIANGLES, share, span, share / 2, before);
}

} // namespace

int main(int argc, char** argv)
{
    BenchNoArguments(
        {"model_bench", "Usage: model_bench\n",
         "Times loading one model in every format against libassimp's import, building\n"
         "nested scenes, and orla-view's CPU on an idle window (on a private Xvfb).\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this text and exit\n"
         "  -V, --version  show the version and exit\n"},
        argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char work[] = "/tmp/model-bench-XXXXXX";
    if (mkdtemp(work) == nullptr || chdir(work) != 0)
    {
        perror("model_bench: scratch directory");
        return 1;
    }
    WriteModels();
    EnsureGlContext();
    {
        Quiet quiet;
        Orla_Init(nullptr);
    }
    LoadFigures();
    SceneFigures();
    IdleFigure();
    std::string clean = std::string("rm -rf ") + work;
    return system(clean.c_str()) == 0 ? 0 : 1;
}
