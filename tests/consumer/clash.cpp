// A program that defines, for its own purposes, functions with the generic
// names that Orla uses inside (the 3DS texture table's, the JPEG reader's,
// the scene parser's, the TGA decoder's, the image stand-ins'). Linked with a
// static or a shared Orla, it builds, and Orla never calls the program's
// functions: a model with a JPEG texture loads and draws textured, a TGA
// texture loads, and a broken JPEG is refused by Orla's own error routine.
// Usage: orla-clash MODEL.3ds DIR   (a model with a texture; a scratch directory)
#include "Check.h"

#include <orla/GLTexture.h>
#include <orla/Orla_C3DSLoader3.h>
#include <orla/Orla_CGeometricObject.h>

#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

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

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CheckCount count{"orla-clash"};
    if (argc != 3)
    {
        fprintf(stderr, "Usage: orla-clash MODEL.3ds DIR\n");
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
    GLTexture four;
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
    GLTexture texture;
    texture.LoadJPG(broken.c_str());
    Check(count, texture.texId == 0, "a broken JPEG is refused without ending the program");
    Check(count, ProgramCalls == 0, "still none of the program's functions");
    return Finish(count);
}
