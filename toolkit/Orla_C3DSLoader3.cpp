// The 3DS model: reads its file through the checked reader of 3dsLib-Orla and
// draws its nodes with its own file and texture prefix made current.
#include "Orla_C3DSLoader3.h"
#include "3dsLib-Orla.h"

#include <GL/gl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Orla3DS;

// The whole file, or false when it cannot be opened or read.
static bool ReadWholeFile(const char* name, std::vector<unsigned char>& bytes)
{
    FILE* file = name != nullptr ? fopen(name, "rb") : nullptr;
    if (file == nullptr)
        return false;
    unsigned char block[65536];
    size_t count;
    while ((count = fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + count);
    bool read = !ferror(file);
    fclose(file);
    return read;
}

Orla_C3DSLoader3::Orla_C3DSLoader3() : modelFile(nullptr), texturePath(nullptr) {}

Orla_C3DSLoader3::~Orla_C3DSLoader3() {}

int Orla_C3DSLoader3::Load(char* fileName)
{
    std::vector<unsigned char> bytes;
    modelFile = nullptr;
    if (ReadWholeFile(fileName, bytes))
        modelFile = Read3DSData(bytes.data(), bytes.size(), fileName);
    else if (fileName != nullptr)
        printf("3DS file '%s' cannot be read: %s\n", fileName, strerror(errno));
    if (modelFile == nullptr)
    {
        printf("***ERROR*** Loading 3DS file failed.\n\n");
        return 0;
    }
    Init3DSLoader(modelFile);
    LoadTextures(modelFile, fileName);
    texturePath = path;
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
    glPushMatrix();
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    if (modelFile->nodes == nullptr)
        RenderMeshesWithoutNodes(modelFile);
    for (Lib3dsNode* node = modelFile->nodes; node != nullptr; node = node->next)
        RenderNode(node);
    glPopMatrix();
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

unsigned long Orla_C3DSLoader3::TriangleCount()
{
    return CountModelTriangles(modelFile);
}
