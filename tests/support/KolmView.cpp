/*
 * Finds the pixel of a world point by splitting its offset from the eye into parts ahead, to the
 * right and up, then dividing by the part ahead; also formats a position as text.
 */
#include "KolmView.h"

#include <cmath>
#include <cstdio>

void KolmProject(ViewPoint eye, double headingDegrees, ViewPoint p, int width, int height,
                 double* column, double* row)
{
    const double a = headingDegrees * M_PI / 180.0;
    // Forward is -z turned by the heading about +y; right is forward x up.
    ViewPoint f = {-sin(a), 0, -cos(a)};
    ViewPoint s = {cos(a), 0, -sin(a)};
    ViewPoint d = {p.x - eye.x, p.y - eye.y, p.z - eye.z};
    // Distance along the view direction, which must be positive for the divisions below. With eye
    // at the origin, heading 0, point (1, 0, -2) and a 200 by 100 window, depth is 2, column 125
    // and row 50.
    double depth = d.x * f.x + d.y * f.y + d.z * f.z;
    *column = ((d.x * s.x + d.z * s.z) / (depth * width / height) + 1) / 2 * width;
    *row = (1 - d.y / depth) / 2 * height;
}

void KolmProject(ViewPoint eye, double headingDegrees, ViewPoint p, int width, int height,
                 int* column, int* row)
{
    double x, y;
    KolmProject(eye, headingDegrees, p, width, height, &x, &y);
    *column = (int)lround(x);
    *row = (int)lround(y);
}

std::string KolmPositionLine(const char* label, ViewPoint p)
{
    char line[96];
    snprintf(line, sizeof line, "%s %7.2f, %7.2f, %7.2f\n", label, p.x, p.y, p.z);
    return line;
}
