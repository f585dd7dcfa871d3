// Fuzz target: the scene-file reader, Orla_Scene on the input as a file. The
// working directory holds the models a.3ds, b.3ds and c.obj and the texture files,
// so that entries can load real models. A file is either read to its end or
// refused with one fatal error of status 1, after which reading stops (the
// handler here returns instead of ending); the objects it built are given
// back after each input.
#include "FuzzModels.h"
#include "FuzzSupport.h"
#include "Orla_Error.h"
#include "Orla_Scene.h"

#include <cstdio>
#include <cstdlib>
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

// The fatal errors of one input.
struct FatalErrors
{
    int count = 0;
    int status = 0;
};

static void CountFatalError(const Orla_Error* error, void* data)
{
    FatalErrors* seen = static_cast<FatalErrors*>(data);
    seen->count++;
    seen->status = error->status;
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

    FatalErrors seen;
    Orla_SetErrorHandler(CountFatalError, &seen);
    Orla_CGeometricObject* parent = new Orla_CGeometricObject("FuzzScene");
    // A model keeps its texture prefix for good, and one loaded just before
    // a fault stays unattached, as in a program that would have ended there.
    IgnoreLeaks(true);
    Orla_Scene* reader = new Orla_Scene("fuzz.scene", parent);
    IgnoreLeaks(false);
    Orla_SetErrorHandler(nullptr, nullptr);
    if (seen.count > 1)
        FuzzFinding("the reader went on after a fault");
    if (seen.count == 1 && seen.status != 1)
        FuzzFinding("a refused scene file ended the program with a status other than 1");
    if ((seen.count == 1) != (reader->Failed() == 1))
        FuzzFinding("the reader's failure and its fatal error disagree");
    if (reader->sceneFile != nullptr)
        fclose(reader->sceneFile);
    free(reader->sceneFileName);
    delete reader;
    FreeObjects(parent);
    return 0;
}
