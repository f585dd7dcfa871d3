// A small program of its own on the Orla toolkit: a GLUT window, an object
// tree with one example model in it, one frame drawn, and the pixel at the
// window's centre checked to show that the model was drawn there. The two
// marked parts (load, draw) are the first program of the API reference.
// Usage: orla-consumer MODEL.3ds      (for example crate.3ds of Orla's examples)
#include <orla/Orla_C3DSLoader3.h>
#include <orla/Orla_CGeometricObject.h>
#include <orla/Orla_Error.h>
#include <orla/Orla_Version.h>
#include <orla/Orla_View.h>

#include <GL/glut.h>
#include <cstdio>
#include <cstdlib>
#include <string>

static const int WIDTH = 160;
static const int HEIGHT = 120;

static const char* const ProgramName = "orla-consumer";

static Orla_CGeometricObject* Eye = nullptr;
static Orla_CGeometricObject* Target = nullptr;

static void Display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // [draw]
    Orla_CPoint eye, target;
    Eye->GetPointInOCS(Orla_CPoint(0, 0, 0), &eye, ORLA_ROOT_GRAPH);
    Target->GetPointInOCS(Orla_CPoint(0, 0, 0), &target, ORLA_ROOT_GRAPH);
    Orla_PlaceCamera(eye, target, (float)WIDTH / HEIGHT, 60.0);
    Orla_DefineLights(Orla_CPoint(0, 4, 4));
    ORLA_ROOT_GRAPH->Render();
    // [draw]
    glFinish();

    unsigned char pixel[3] = {0, 0, 0};
    glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    printf("%s: centre pixel %d %d %d\n", ProgramName, pixel[0], pixel[1], pixel[2]);
    if (pixel[0] + pixel[1] + pixel[2] == 0)
    {
        printf("%s: the model was not drawn\n", ProgramName);
        exit(1);
    }
    printf("%s: the model was drawn\n", ProgramName);
    exit(0);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    glutInit(&argc, argv);
    if (argc != 2)
    {
        fprintf(stderr, "Usage: orla-consumer MODEL.3ds\n");
        return 2;
    }
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(WIDTH, HEIGHT);
    glutCreateWindow("orla-consumer");
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);

    printf("Built on Orla %s\n", ORLA_VERSION);
    // [load]
    Orla_CGeometricObject* root = Orla_Init(nullptr);

    // The model hangs on a stand; the eye looks at the stand from 3 units away.
    Orla_CGeometricObject* stand = new Orla_CGeometricObject("Stand");
    root->AddChild(stand);
    Orla_C3DSLoader3* model = new Orla_C3DSLoader3();
    std::string file = argv[1];
    if (!model->Load(&file[0]))
    {
        fprintf(stderr, "orla-consumer: cannot load %s: %s\n", argv[1], Orla_GetLastError());
        return 1;
    }
    stand->AddChild(new Orla_CGeometricObject("Model", model));
    stand->RotateBy(30, 0, 1, 0);

    Eye = new Orla_CGeometricObject("Eye");
    Target = new Orla_CGeometricObject("Eye Target");
    root->AddChild(Eye);
    Eye->AddChild(Target);
    Eye->TranslateBy(0, 0.5f, 3);
    Target->TranslateBy(0, -0.15f, -1);
    // [load]
    root->Print();

    glutDisplayFunc(Display);
    glutMainLoop();
    return 0;
}
