// Ear clipping of one polygon in the plane that fits it best.
#include "Orla_Triangulate.h"

#include <cmath>

namespace
{

struct Point2
{
    double x, y;
};

// Twice the signed area of a, b, c: positive when they turn counter-clockwise.
double Turn(const Point2& a, const Point2& b, const Point2& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool Same(const Point2& a, const Point2& b)
{
    return a.x == b.x && a.y == b.y;
}

// Whether p lies in the triangle a, b, c (counter-clockwise); on its edges
// counts as in unless strict.
bool Inside(const Point2& p, const Point2& a, const Point2& b, const Point2& c, bool strict)
{
    double ab = Turn(a, b, p), bc = Turn(b, c, p), ca = Turn(c, a, p);
    return strict ? ab > 0 && bc > 0 && ca > 0 : ab >= 0 && bc >= 0 && ca >= 0;
}

} // namespace

void Orla_TriangulatePolygon(const float* points, const unsigned* polygon, unsigned count,
                             std::vector<unsigned>* corners)
{
    if (count < 3)
        return;
    if (count == 3)
    {
        corners->insert(corners->end(), {polygon[0], polygon[1], polygon[2]});
        return;
    }
    // Newell's normal: its largest axis is the one the polygon is flattest across.
    double normal[3] = {0, 0, 0};
    for (unsigned i = 0; i < count; i++)
    {
        const float* a = &points[3 * size_t(polygon[i])];
        const float* b = &points[3 * size_t(polygon[(i + 1) % count])];
        normal[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        normal[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        normal[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    int drop = 2;
    if (std::fabs(normal[0]) > std::fabs(normal[1]) && std::fabs(normal[0]) > std::fabs(normal[2]))
        drop = 0;
    else if (std::fabs(normal[1]) > std::fabs(normal[2]))
        drop = 1;
    if (!(std::fabs(normal[drop]) > 0) || !std::isfinite(normal[drop]))
    {
        for (unsigned i = 1; i + 1 < count; i++)
            corners->insert(corners->end(), {polygon[0], polygon[i], polygon[i + 1]});
        return;
    }
    // The two other axes, in the order that makes the polygon counter-clockwise.
    int u = (drop + 1) % 3, v = (drop + 2) % 3;
    if (normal[drop] < 0)
        u = (drop + 2) % 3, v = (drop + 1) % 3;
    std::vector<Point2> flat(count);
    for (unsigned i = 0; i < count; i++)
    {
        const float* p = &points[3 * size_t(polygon[i])];
        flat[i] = {p[u], p[v]};
    }
    if (count == 4)
    {
        // The diagonal from 0 to 2 unless it runs outside (a corner 1 or 3 turned in).
        bool first = Turn(flat[0], flat[1], flat[2]) > 0 && Turn(flat[0], flat[2], flat[3]) > 0;
        unsigned s = first ? 0 : 1;
        corners->insert(corners->end(), {polygon[s], polygon[s + 1], polygon[s + 2], polygon[s],
                                         polygon[s + 2], polygon[(s + 3) % 4]});
        return;
    }
    const unsigned* left = polygon;
    // The corners not cut off yet, as places in polygon and flat.
    std::vector<unsigned> place(count);
    for (unsigned i = 0; i < count; i++)
        place[i] = i;

    auto isEar = [&](size_t at, bool strict)
    {
        size_t n = place.size();
        const Point2& a = flat[place[(at + n - 1) % n]];
        const Point2& b = flat[place[at]];
        const Point2& c = flat[place[(at + 1) % n]];
        if (!(Turn(a, b, c) > 0))
            return false;
        for (size_t k = 0; k < n; k++)
        {
            const Point2& p = flat[place[k]];
            // A corner met twice (the two ends of a bridge to a hole) blocks no ear.
            if (Same(p, a) || Same(p, b) || Same(p, c))
                continue;
            if (Inside(p, a, b, c, strict))
                return false;
        }
        return true;
    };
    size_t at = 0;
    // Point tests allowed for the whole polygon: beyond them (a polygon of
    // very many corners that has few ears) the rest is cut as a fan, so that
    // no file can keep the loader busy for long.
    size_t budget = size_t(64) << 20;
    while (place.size() > 3)
    {
        size_t n = place.size();
        size_t ear = n;
        for (int pass = 0; pass < 2 && ear == n && budget >= n; pass++)
            for (size_t k = 0; k < n && budget >= n; k++)
            {
                budget -= n;
                if (isEar((at + k) % n, pass == 1))
                {
                    ear = (at + k) % n;
                    break;
                }
            }
        if (budget < n)
        {
            for (size_t k = 1; k + 1 < n; k++)
                corners->insert(corners->end(),
                                {left[place[0]], left[place[k]], left[place[k + 1]]});
            return;
        }
        // No ear at all (a polygon that crosses itself): cut the corner where we stand.
        if (ear == n)
            ear = at % n;
        corners->insert(corners->end(), {left[place[(ear + n - 1) % n]], left[place[ear]],
                                         left[place[(ear + 1) % n]]});
        place.erase(place.begin() + long(ear));
        at = ear % place.size();
        // Go back one, so that the corner before the cut one is tried first.
        at = (at + place.size() - 1) % place.size();
    }
    corners->insert(corners->end(), {left[place[0]], left[place[1]], left[place[2]]});
}
