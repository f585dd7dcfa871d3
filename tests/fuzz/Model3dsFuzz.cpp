// Fuzz target: 3DS models through Orla_C3DSLoader3: the checked reading, the
// texture scan (t.bmp, t.tga and t.jpg lie beside the model, so that map names
// can find real files) and two drawings, the first of which compiles every
// mesh into a display list with its face and index checks. A model that loads
// must draw without an OpenGL error and have a box the right way round; one
// that does not load must keep no file.
#include "3dsLib-Orla.h"
#include "FuzzModels.h"
#include "FuzzSupport.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdlib>

using namespace Orla3DS;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    PrepareModelFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string file = WriteScratchFile("model.3ds", data, size);
    if (file.empty())
        FuzzFinding("cannot write the scratch file");
    ResetTextureTable();
    while (glGetError() != GL_NO_ERROR)
    {
    }

    Orla_C3DSLoader3* model = new Orla_C3DSLoader3();
    if (model->Load(&file[0]))
    {
        if (QtdTextures > ORLA_MAX_TEXTURES)
            FuzzFinding("the texture table holds more than its entries");
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        model->Render();
        model->Render();
        if (glGetError() != GL_NO_ERROR)
            FuzzFinding("drawing a loaded model gave an OpenGL error");
        Orla_CPoint low, high;
        model->GetBoundaries(&low, &high);
        // Points that are not numbers give no order; all others must.
        bool numbers = !std::isnan(low.X) && !std::isnan(low.Y) && !std::isnan(low.Z) &&
                       !std::isnan(high.X) && !std::isnan(high.Y) && !std::isnan(high.Z);
        if (model->TriangleCount() > 0 && numbers &&
            (low.X > high.X || low.Y > high.Y || low.Z > high.Z))
            FuzzFinding("the box of a model that draws is upside down");
    }
    else if (model->modelFile != nullptr)
        FuzzFinding("a model that failed to load keeps a file");
    FreeModel(model);
    free(path);
    path = nullptr;
    return 0;
}
