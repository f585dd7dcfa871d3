// One GLUT window per test process, so that tests run on Mesa's real pipeline.
#include "GlContext.h"

#include <GL/glut.h>

void EnsureGlContext(int width, int height)
{
    static bool made = false;
    if (made)
        return;
    int argc = 1;
    char name[] = "kolm-test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    glutCreateWindow("kolm-test");
    glMatrixMode(GL_MODELVIEW);
    made = true;
}
