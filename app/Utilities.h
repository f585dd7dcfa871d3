// Window and display utilities for GLUT programs: point mapping, display
// modes, window titles, the window border, colours, an orthographic reshape
// handler and two keypad-style keyboard handlers.
#ifndef KOLM_UTILITIES_H
#define KOLM_UTILITIES_H

struct Point3D
{
    float x;
    float y;
    float z;
};

void findPoint(Point3D* point, Point3D* result);
void changeResolution(int mode);
void setWindowTitles(const char* title);
void removeBorder();
void setColor(float red, float green, float blue);
void setBackgroundColor(float red, float green, float blue);
void reshapeFunction(int width, int height, float size);
void keyboardFunction(unsigned char key, int x, int y, float* first, float* second, float* third);
void specialKeyboardFunction(int key, int x, int y, float* first, float* second, float* third);

#endif
