// The camera and the lights that Kolm and orla-view share.
#include "Orla_View.h"
#include "Orla_Error.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <initializer_list>

void Orla_PlaceCamera(Orla_CPoint eye, Orla_CPoint target, float ratio, double fovY,
                      double nearPlane, double farPlane)
{
    if (!Orla_RequireContext("Orla_PlaceCamera"))
        return;
    // gluPerspective and gluLookAt multiply onto the current matrix, so each is reset first;
    // otherwise every frame's camera would pile onto the last.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fovY, ratio, nearPlane, farPlane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Up is fixed at y, so looking straight along y leaves the view undefined; orla-view's drag
    // stops at 89 degrees of pitch.
    gluLookAt(eye.X, eye.Y, eye.Z, target.X, target.Y, target.Z, 0.0, 1.0, 0.0);
}

void Orla_DefineLights(Orla_CPoint position)
{
    static const GLfloat globalAmbient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const GLfloat diffuse[] = {0.6f, 0.6f, 0.6f, 1.0f};
    static const GLfloat specular[] = {0.9f, 0.9f, 0.9f, 1.0f};
    const GLfloat at[] = {position.X, position.Y, position.Z, 1.0f};
    if (!Orla_RequireContext("Orla_DefineLights"))
        return;

    glEnable(GL_LIGHTING);
    glEnable(GL_NORMALIZE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, globalAmbient);
    // Both lights coincide and add up: facing diffuse reaches 0.6 + 0.6 = 1.2 before the
    // material's colour and clamping.
    for (GLenum light : {GL_LIGHT0, GL_LIGHT1})
    {
        glLightfv(light, GL_AMBIENT, ambient);
        glLightfv(light, GL_DIFFUSE, diffuse);
        glLightfv(light, GL_SPECULAR, specular);
        // OpenGL stores the position in eye coordinates at this call, so a later camera move needs
        // it set again.
        glLightfv(light, GL_POSITION, at);
        glEnable(light);
    }
}
