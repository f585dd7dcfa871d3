// What a Kolm window shows, for the tests that look at one: where its camera
// draws a world point, and the line Kolm prints for a position.
#ifndef KOLM_TEST_KOLMVIEW_H
#define KOLM_TEST_KOLMVIEW_H

#include <string>

struct ViewPoint
{
    double x, y, z;
};

// Where Kolm's camera (90 degrees high, at the eye, looking one unit ahead
// along the heading) draws a world point in a window of width by height
// pixels: column and row from the top.
void KolmProject(ViewPoint eye, double headingDegrees, ViewPoint p, int width, int height,
                 double* column, double* row);
// The same, to the nearest pixel.
void KolmProject(ViewPoint eye, double headingDegrees, ViewPoint p, int width, int height,
                 int* column, int* row);
// Kolm's console line for a position: the label, then x, y and z ("%7.2f").
std::string KolmPositionLine(const char* label, ViewPoint p);

#endif
