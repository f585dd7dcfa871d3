// Fuzz target: the models libassimp reads, through Orla_CAssimpLoader: the
// guards in front of the importer, the import, the copy into Orla's meshes
// and two drawings. The input's first byte picks the extension the file is
// saved under (formats the toolkit reads and some it refuses); the rest is the
// file, but for one pick an OBJ file and, after its first zero byte, the MTL
// file m.mtl beside it. A model that loads must draw without an OpenGL error and have a box
// the right way round; one of a format the toolkit does not read must be
// refused.
#include "FuzzModels.h"
#include "FuzzSupport.h"
#include "Orla_CAssimpLoader.h"
#include "Orla_ModelFormats.h"

#include <GL/gl.h>
#include <cmath>
#include <cstring>
#include <string>

// Advertised formats first; the rest must never reach the importer.
static const struct
{
    const char* extension;
    bool read;
} EXTENSIONS[] = {
    {"obj", true},  {"ply", true},  {"stl", true},  {"gltf", true}, {"glb", true},
    {"dae", true},  {"fbx", true},  {"off", false}, {"x", false},   {"md2", false},
    {"ase", false}, {"smd", false}, {"3ds", false}, {"obj", true},
};
// The pick whose input is an OBJ file and its MTL file.
static const size_t WITH_MTL = 13;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PrepareModelFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    size_t picked = in.Byte() % (sizeof EXTENSIONS / sizeof EXTENSIONS[0]);
    const auto& pick = EXTENSIONS[picked];
    size_t length = 0;
    const uint8_t* bytes = in.Rest(&length);
    const uint8_t* zero = picked == WITH_MTL ? (const uint8_t*)memchr(bytes, 0, length) : nullptr;
    size_t mtl = zero != nullptr ? length - size_t(zero - bytes) - 1 : 0;
    if (zero != nullptr)
        length = size_t(zero - bytes);
    if (WriteScratchFile("m.mtl", zero != nullptr ? zero + 1 : bytes, mtl).empty())
        FuzzFinding("cannot write the scratch file");
    std::string file = WriteScratchFile(std::string("model.") + pick.extension, bytes, length);
    if (file.empty())
        FuzzFinding("cannot write the scratch file");
    ResetTextureTable();
    while (glGetError() != GL_NO_ERROR)
    {
    }

    // Content that carries no mark of a format read by the importer must be
    // refused whatever its name says.
    const Orla_ModelFormat* format =
        Orla_ModelFormatOfContent(bytes, (unsigned long)length, (unsigned long long)length);
    bool readable =
        (format != nullptr && format->importAs != nullptr) || (format == nullptr && pick.read);
    Orla_CAssimpLoader* model = new Orla_CAssimpLoader();
    // The model's display lists follow the first free name; they are deleted with it.
    GLuint first = glGenLists(1);
    glDeleteLists(first, 1);
    if (model->Load(&file[0]))
    {
        if (!readable)
            FuzzFinding("a model of a format the toolkit does not read was loaded");
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        model->Render();
        model->Render();
        if (glGetError() != GL_NO_ERROR)
            FuzzFinding("drawing a loaded model gave an OpenGL error");
        Orla_CPoint low, high;
        model->GetBoundaries(&low, &high);
        bool numbers = !std::isnan(low.X) && !std::isnan(low.Y) && !std::isnan(low.Z) &&
                       !std::isnan(high.X) && !std::isnan(high.Y) && !std::isnan(high.Z);
        if (model->TriangleCount() > 0 && numbers &&
            (low.X > high.X || low.Y > high.Y || low.Z > high.Z))
            FuzzFinding("the box of a model that draws is upside down");
    }
    else if (model->TriangleCount() != 0)
        FuzzFinding("a model that failed to load draws triangles");
    delete model;
    if (first != 0)
        glDeleteLists(first, 8);
    return 0;
}
