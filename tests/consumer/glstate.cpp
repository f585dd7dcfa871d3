// The toolkit leaves OpenGL as it finds it: loading and drawing a textured
// model, and the tree's transforms, keep the caller's texturing switch and
// binding, matrix mode, pixel store and colour material; an unlit red marker
// drawn afterwards is pure red. An image embedded in the program
// (kolm_embed_resources) loads as well.
// Usage: orla-glstate MODEL.3ds   (a model with a texture)
#include "Check.h"

#include <orla/GLTexture.h>
#include <orla/Orla_C3DSLoader3.h>
#include <orla/Orla_CGeometricObject.h>

#include <string>

struct GlState
{
    GLboolean texturing, colourMaterial, lighting;
    GLint binding, matrixMode, unpackAlignment;
    bool operator==(const GlState& o) const
    {
        return texturing == o.texturing && colourMaterial == o.colourMaterial &&
               lighting == o.lighting && binding == o.binding && matrixMode == o.matrixMode &&
               unpackAlignment == o.unpackAlignment;
    }
};

static GlState ReadState()
{
    GlState s;
    s.texturing = glIsEnabled(GL_TEXTURE_2D);
    s.colourMaterial = glIsEnabled(GL_COLOR_MATERIAL);
    s.lighting = glIsEnabled(GL_LIGHTING);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.binding);
    glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
    return s;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CheckCount count{"orla-glstate"};
    if (argc != 2)
    {
        fprintf(stderr, "Usage: orla-glstate MODEL.3ds\n");
        return 2;
    }
    OpenWindow(&argc, argv, "orla-glstate");
    // A caller's state that differs from OpenGL's defaults in each respect.
    GLuint own = 0;
    glGenTextures(1, &own);
    glBindTexture(GL_TEXTURE_2D, own);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glEnable(GL_COLOR_MATERIAL);
    glMatrixMode(GL_PROJECTION);
    const GlState before = ReadState();

    Orla_CGeometricObject* root = Orla_Init(nullptr);
    Orla_C3DSLoader3* model = new Orla_C3DSLoader3();
    std::string file = argv[1];
    Check(count, model->Load(&file[0]) == 1, "the model loads");
    Check(count, ReadState() == before, "loading a model and its textures keeps the state");
    Orla_GLTexture embedded;
    embedded.LoadTGAResource("stripes");
    Check(count, embedded.texId != 0 && embedded.width == 5 && embedded.height == 4,
          "an embedded image loads with its size");
    Check(count, ReadState() == before, "and keeps the state");

    Orla_CGeometricObject* object = new Orla_CGeometricObject("Model", model);
    root->AddChild(object);
    object->ScaleBy(0.5f, 0.5f, 0.5f);
    object->RotateBy(30, 0, 1, 0);
    object->TranslateByOnOBJCS(0.1f, 0, 0, root);
    Check(count, ReadState() == before, "transforms keep the state");

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -2, 2, -10, 10);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GlState drawing = ReadState();
    root->Render();
    Check(count, ReadState() == drawing, "drawing a textured model keeps the state");

    // The caller's marker: the caller never switched texturing or lighting on.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(-2, -2, 5);
    glVertex3f(2, -2, 5);
    glVertex3f(2, 2, 5);
    glVertex3f(-2, 2, 5);
    glEnd();
    glFinish();
    unsigned char pixel[3] = {0, 0, 0};
    glReadBuffer(GL_BACK);
    glReadPixels(32, 32, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    printf("orla-glstate: marker pixel %d %d %d\n", pixel[0], pixel[1], pixel[2]);
    Check(count, pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 0, "the marker is pure red");
    return Finish(count);
}
