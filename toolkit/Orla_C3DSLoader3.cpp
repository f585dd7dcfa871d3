// The 3DS model: reads its file through the checked reader of 3dsLib-Orla and
// draws its nodes with its own file and texture prefix made current.
#include "Orla_C3DSLoader3.h"
#include "3dsLib-Orla.h"

#include <GL/gl.h>
#include <cstdio>
#include <vector>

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
    for (Lib3dsNode* node = modelFile->nodes; node != nullptr; node = node->next)
        RenderNode(node);
    glPopMatrix();
}
