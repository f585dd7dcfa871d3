// The 3DS model: reads its file through the checked reader of 3dsLib-Orla and
// draws its nodes with its own file and texture prefix made current.
#include "Orla_C3DSLoader3.h"
#include "3dsLib-Orla.h"
#include "FileCheck.h"
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"
#include "Orla_Material.h"

#include <GL/gl.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Orla3DS;

// The whole file, or false when it cannot be opened or read, or is refused
// (not a regular file, or larger than a model may be); a line says why.
static bool ReadWholeFile(const char* name, std::vector<unsigned char>& bytes)
{
    std::string refusal;
    uint64_t size = 0;
    FILE* file = OpenCheckedFile(name, FILE_CAP_3DS, &refusal, &size);
    if (file == nullptr)
    {
        if (!refusal.empty())
            PrintFileRefusal("3DS file", name, refusal);
        else if (name != nullptr)
            Orla_PrintFailure("3DS file '%s' cannot be read: %s\n", name, strerror(errno));
        return false;
    }
    bytes.reserve(size_t(size));
    unsigned char block[65536];
    size_t count;
    // A file that grows while it is read is still held to the cap.
    while (bytes.size() <= FILE_CAP_3DS && (count = fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + count);
    if (bytes.size() > FILE_CAP_3DS)
    {
        PrintFileRefusal("3DS file", name,
                         "it grew past the " + std::to_string(FILE_CAP_3DS) +
                             " bytes allowed while it was read");
        fclose(file);
        return false;
    }
    bool read = !ferror(file);
    if (!read)
        Orla_PrintFailure("3DS file '%s' cannot be read: %s\n", name, strerror(errno));
    fclose(file);
    return read;
}

const char* Orla_C3DSLoader3::NothingToDraw() const
{
    if (modelFile == nullptr || CountModelTriangles(modelFile) == 0)
        return "it holds no triangles";
    float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    GetModelBounds(modelFile, low, high);
    for (int a = 0; a < 3; a++)
        if (!std::isfinite(low[a]) || !std::isfinite(high[a]))
            return "its points are not all finite numbers";
    return nullptr;
}

Orla_C3DSLoader3::Orla_C3DSLoader3() : modelFile(nullptr), texturePath(nullptr) {}

Orla_C3DSLoader3::~Orla_C3DSLoader3() {}

int Orla_C3DSLoader3::Load(char* fileName)
{
    // A texture the model goes without is recorded, not the model's failure.
    Orla_FailureScope scope;
    std::vector<unsigned char> bytes;
    modelFile = nullptr;
    if (fileName == nullptr)
    {
        Orla_Print(ORLA_STREAM_ERR, "***ERROR*** Loading 3DS file failed.\n\n");
        return scope.Fail("3DS file name missing");
    }
    if (ReadWholeFile(fileName, bytes))
        modelFile = Read3DSData(bytes.data(), bytes.size(), fileName);
    if (modelFile == nullptr)
    {
        Orla_Print(ORLA_STREAM_ERR, "***ERROR*** Loading 3DS file failed.\n\n");
        std::string reason = std::string("3DS file '") + fileName + "' cannot be read";
        return scope.Fail(reason.c_str());
    }
    Init3DSLoader(modelFile);
    LoadTextures(modelFile, fileName);
    texturePath = path;
    // A model that was read but shows nothing says so, as the other formats do.
    const char* nothing = NothingToDraw();
    if (nothing != nullptr)
        Orla_Print(ORLA_STREAM_ERR, "Model file '%s' has nothing to draw: %s\n", fileName, nothing);
    return 1;
}

void Orla_C3DSLoader3::Render()
{
    if (modelFile == nullptr)
        return;
    File3DS = modelFile;
    path = texturePath;
    // Once per drawing, before any node: every node matrix then holds frame 0.
    lib3ds_file_eval(modelFile, 0.0f);
    // The faces switch texturing, bind textures, set the light model and
    // blend: the caller gets its own state back.
    Orla_ModelState state = Orla_BeginModelState();
    glPushMatrix();
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    // Blended faces over every opaque one of the model.
    for (int faces : {ORLA_FACES_OPAQUE, ORLA_FACES_BLENDED})
    {
        if (modelFile->nodes == nullptr)
            RenderMeshesWithoutNodes(modelFile, faces);
        for (Lib3dsNode* node = modelFile->nodes; node != nullptr; node = node->next)
            RenderNodeFaces(node, faces);
    }
    glPopMatrix();
    Orla_EndModelState(state);
}

void Orla_C3DSLoader3::GetBoundaries(Orla_CPoint* min, Orla_CPoint* max)
{
    float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    GetModelBounds(modelFile, low, high);
    if (min != nullptr)
        *min = Orla_CPoint(low[0], low[1], low[2]);
    if (max != nullptr)
        *max = Orla_CPoint(high[0], high[1], high[2]);
}

unsigned long Orla_C3DSLoader3::TriangleCount() const
{
    return CountModelTriangles(modelFile);
}
