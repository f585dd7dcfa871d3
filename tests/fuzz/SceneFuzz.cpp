// Fuzz target: the scene-file reader, Orla_Scene on the input as a file. The
// working directory holds the models a.3ds, b.3ds and c.obj and the texture files,
// so that entries can load real models. A file is either read to its end or
// refused by ending the program with status 1 (trapped here); the objects it
// built are given back after each input.
#include "FuzzModels.h"
#include "FuzzSupport.h"
#include "Orla_Scene.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <unistd.h>
#include <vector>

static bool CopyModel(const char* from, const char* to)
{
    FILE* file = fopen(from, "rb");
    if (file == nullptr)
        return false;
    std::vector<uint8_t> bytes(1 << 20);
    size_t count = fread(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return !WriteScratchFile(to, bytes.data(), count).empty();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PrepareModelFuzzing();
    if (!CopyModel(KOLM_FUZZ_MODELS "/textured-quad.3ds", "a.3ds") ||
        !CopyModel(KOLM_FUZZ_MODELS "/node-family.3ds", "b.3ds"))
        FuzzFinding("the scene target's models are missing");
    // A model of libassimp's formats beside them.
    static const char obj[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";
    if (WriteScratchFile("c.obj", (const uint8_t*)obj, sizeof obj - 1).empty())
        FuzzFinding("cannot write the scene target's OBJ model");
    if (chdir(ScratchDirectory().c_str()) != 0)
        FuzzFinding("cannot enter the scratch directory");
    Orla_Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (WriteScratchFile("fuzz.scene", data, size).empty())
        FuzzFinding("cannot write the scratch file");
    ResetTextureTable();

    // The reader lives in storage of ours, so that its file can be closed even
    // when its constructor ended the program.
    alignas(Orla_Scene) static unsigned char room[sizeof(Orla_Scene)];
    Orla_Scene* reader = reinterpret_cast<Orla_Scene*>(room);
    reader->sceneFile = nullptr;
    reader->sceneFileName = nullptr;
    Orla_CGeometricObject* parent = new Orla_CGeometricObject("FuzzScene");
    int status = 0;
    bool ended =
        EndsTheProcess([&] { reader = new (room) Orla_Scene("fuzz.scene", parent); }, &status);
    if (ended && status != 1)
        FuzzFinding("a refused scene file ended the program with a status other than 1");
    if (reader->sceneFile != nullptr)
        fclose(reader->sceneFile);
    free(reader->sceneFileName);
    FreeObjects(parent);
    return 0;
}
