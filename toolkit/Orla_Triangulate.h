/// @file
/// Polygons of model files cut into triangles by ear clipping, so that
/// concave polygons, and rings whose hole a bridge edge joins to the outside
/// (as model files give them), are covered only where the polygon is. Needs
/// nothing but the points.
#ifndef ORLA_TRIANGULATE_H
#define ORLA_TRIANGULATE_H

#include <vector>

/// Appends the triangles of one polygon to corners, count - 2 of them, each
/// as three indices into points (x, y, z of each point), in the polygon's own
/// turning sense. polygon holds count indices, all valid. A polygon with no
/// area, or one that ear clipping cannot finish, is cut as a fan from its
/// first corner for what is left, so the count never changes.
void Orla_TriangulatePolygon(const float* points, const unsigned* polygon, unsigned count,
                             std::vector<unsigned>* corners);

#endif
