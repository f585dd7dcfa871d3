// orla-view: shows the scene that a scene file describes, lit and seen as in
// Kolm, and lets the user walk through it with Kolm's keys.
// Usage: orla-view SCENE_FILE
#include "KolmVersion.h"
#include "Orla_CGeometricObject.h"

#include <GL/glu.h>
#include <GL/glut.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

static const char* const USAGE =
    "usage: orla-view SCENE_FILE\n"
    "Shows the 3DS models of a scene file. Keys: Up/Down walk, Left/Right turn,\n"
    "A/S step sideways, Escape quits. Relative FILE paths in the scene are taken\n"
    "from the working directory.\n";

static const float STEP = 1.0f;
static const double TURN = 10.0;

// The viewer's eye and the point it looks at, one unit ahead, as Kolm's user and target.
static Orla_CGeometricObject* Viewer = nullptr;
static Orla_CGeometricObject* ViewTarget = nullptr;
static double ViewerRotY = 0.0;
static float WindowRatio = 1.0f;

static void PlaceCamera()
{
    Orla_CPoint eye, target;
    Viewer->GetPointInOCS(Orla_CPoint(0, 0, 0), &eye, ORLA_ROOT_GRAPH);
    ViewTarget->GetPointInOCS(Orla_CPoint(0, 0, 0), &target, ORLA_ROOT_GRAPH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(90.0, WindowRatio, 0.01, 200.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye.X, eye.Y, eye.Z, target.X, target.Y, target.Z, 0.0, 1.0, 0.0);
}

// Kolm's two lights. Colour tracking stays off, so that the models' own
// material colours show.
static void DefineLights()
{
    static const GLfloat globalAmbient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const GLfloat diffuse[] = {0.6f, 0.6f, 0.6f, 1.0f};
    static const GLfloat specular[] = {0.9f, 0.9f, 0.9f, 1.0f};
    static const GLfloat position[] = {0.0f, 4.0f, 0.0f, 1.0f};

    glEnable(GL_LIGHTING);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, globalAmbient);
    for (GLenum light : {GL_LIGHT0, GL_LIGHT1})
    {
        glLightfv(light, GL_AMBIENT, ambient);
        glLightfv(light, GL_DIFFUSE, diffuse);
        glLightfv(light, GL_SPECULAR, specular);
        glLightfv(light, GL_POSITION, position);
        glEnable(light);
    }
}

static void Display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    PlaceCamera();
    DefineLights();
    ORLA_ROOT_GRAPH->Render();
    glutSwapBuffers();
}

static void Reshape(int width, int height)
{
    WindowRatio = (float)width / (float)(height > 0 ? height : 1);
    glViewport(0, 0, width, height);
    glutPostRedisplay();
}

// Rebuilds the viewer's matrix as its position turned by ViewerRotY, as Kolm turns its user.
static void Turn(double degrees)
{
    Orla_CPoint position;
    ViewerRotY += degrees;
    Viewer->GetPointInOCS(Orla_CPoint(0, 0, 0), &position, ORLA_ROOT_GRAPH);
    Viewer->SetLocalTransformationMatrixToIdentity();
    Viewer->TranslateBy(position);
    Viewer->RotateBy((float)ViewerRotY, 0, 1, 0);
}

static void Keyboard(unsigned char key, int, int)
{
    switch (key)
    {
    case 27:
        exit(0);
    case 'A':
    case 'a':
        Viewer->TranslateByOnOBJCS(-STEP, 0, 0, ViewTarget);
        break;
    case 'S':
    case 's':
        Viewer->TranslateByOnOBJCS(STEP, 0, 0, ViewTarget);
        break;
    default:
        return;
    }
    glutPostRedisplay();
}

static void SpecialKey(int key, int, int)
{
    switch (key)
    {
    case GLUT_KEY_UP:
        Viewer->TranslateByOnOBJCS(0, 0, -STEP, ViewTarget);
        break;
    case GLUT_KEY_DOWN:
        Viewer->TranslateByOnOBJCS(0, 0, STEP, ViewTarget);
        break;
    case GLUT_KEY_LEFT:
        Turn(TURN);
        break;
    case GLUT_KEY_RIGHT:
        Turn(-TURN);
        break;
    default:
        return;
    }
    glutPostRedisplay();
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before glutInit, so that help needs no display.
    if (KolmAnswerVersion(argc, argv, "orla-view"))
        return 0;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
            printf("%s", USAGE);
            return 0;
        }
    glutInit(&argc, argv);
    if (argc != 2)
    {
        fprintf(stderr, "%s", USAGE);
        return 2;
    }

    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    // As Kolm: without a window manager the window would otherwise start off the screen's edge.
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(640, 480);
    glutCreateWindow("orla-view");
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    // Scale factors of the scene would otherwise stretch the normals.
    glEnable(GL_NORMALIZE);

    Orla_Init(argv[1]);
    ORLA_ROOT_GRAPH->Print();

    // Kolm's camera: eye at (0, 1.5, 5) looking along -z.
    Viewer = new Orla_CGeometricObject("orla-view Viewer");
    ViewTarget = new Orla_CGeometricObject("orla-view Target");
    ORLA_ROOT_GRAPH->AddChild(Viewer);
    Viewer->AddChild(ViewTarget);
    Viewer->TranslateBy(0, 1.5, 5);
    ViewTarget->TranslateBy(0, 0, -1);

    glutDisplayFunc(Display);
    glutReshapeFunc(Reshape);
    glutKeyboardFunc(Keyboard);
    glutSpecialFunc(SpecialKey);
    glutMainLoop();
    return 0;
}
