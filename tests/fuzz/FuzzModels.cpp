// Shared pieces of the model and scene targets (see FuzzModels.h).
#include "FuzzModels.h"

#include "3dsLib-Orla.h"
#include "FuzzSupport.h"
#include "GlContext.h"
#include "Jpegfile.h"

#include <GL/gl.h>
#include <cstdlib>
#include <lib3ds/node.h>
#include <set>

using namespace Orla3DS;

// A 2 by 2 picture, red, green, blue and white, in the layouts of the three formats.
// File header, info header, then two rows of 8 bytes (blue, green, red; 2 pad bytes).
static const uint8_t BMP[70] = {
    'B', 'M', 70, 0, 0,  0, 0, 0, 0,   0, 54,  0, 0, 0, 40,  0, 0, 0,   2,   0,   0, 0, 2, 0,
    0,   0,   1,  0, 24, 0, 0, 0, 0,   0, 16,  0, 0, 0, 0,   0, 0, 0,   0,   0,   0, 0, 0, 0,
    0,   0,   0,  0, 0,  0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
// Header (type 2, 2 by 2, 24 bits), then the pixels (blue, green, red).
static const uint8_t TGA[] = {0, 0,  2, 0, 0, 0,   0, 0,   0, 0,   0, 0, 2,   0,   2,
                              0, 24, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};

void PrepareModelFuzzing()
{
    EnsureGlContext();
    DetachStandardInput();
    WriteScratchFile("t.bmp", BMP, sizeof BMP);
    WriteScratchFile("t.tga", TGA, sizeof TGA);
    unsigned char rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::string jpeg = ScratchDirectory() + "/t.jpg";
    Orla_JpegFile::RGBToJpegFile(jpeg.c_str(), rgb, 2, 2, 1, 90);
}

void ResetTextureTable()
{
    for (int i = 0; i < QtdTextures; i++)
    {
        if (Textures[i].texId != 0)
            glDeleteTextures(1, &Textures[i].texId);
        Textures[i].texId = 0;
    }
    QtdTextures = 0;
}

static void DeleteLists(Lib3dsNode* node)
{
    for (; node != nullptr; node = node->next)
    {
        DeleteLists(node->childs);
        if (node->user.d != 0)
            glDeleteLists((GLuint)node->user.d, 1);
        node->user.d = 0;
    }
}

void FreeModel(Orla_C3DSLoader3* model)
{
    if (model == nullptr)
        return;
    if (model->modelFile != nullptr)
    {
        DeleteLists(model->modelFile->nodes);
        if (File3DS == model->modelFile)
            File3DS = nullptr;
        lib3ds_file_free(model->modelFile);
    }
    delete model;
}

// Objects of a scene share the model of a file: each model is freed once.
static void FreeObjectsAndCollect(Orla_CGeometricObject* object,
                                  std::set<Orla_CObjFromFile*>& models)
{
    for (Orla_CGeometricObject* child = object->FirstChild; child != nullptr;)
    {
        Orla_CGeometricObject* next = child->Brother;
        FreeObjectsAndCollect(child, models);
        child = next;
    }
    if (object->ObjFromFile != nullptr)
        models.insert(object->ObjFromFile);
    free(object->Name);
    delete object;
}

void FreeObjects(Orla_CGeometricObject* object)
{
    std::set<Orla_CObjFromFile*> models;
    FreeObjectsAndCollect(object, models);
    for (Orla_CObjFromFile* model : models)
        if (Orla_C3DSLoader3* model3ds = dynamic_cast<Orla_C3DSLoader3*>(model))
            FreeModel(model3ds);
        else
            delete model;
}
