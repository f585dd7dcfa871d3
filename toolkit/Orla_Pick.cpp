// Picking by ray: world boxes of nodes or of whole subtrees, met by the slab
// test, sorted by distance. Only the subtree root's world matrix comes from
// OpenGL; the walk below it multiplies local matrices in plain arithmetic.
#include "Orla_Pick.h"
#include "Orla_Error.h"
#include "Orla_ModelFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// While any is false, min and max hold no usable corner, so a reader has to test any first.
struct Box
{
    double min[3];
    double max[3];
    bool any;
};

// A bare array cannot be the element of a std::vector; wrapped in a struct it can be copied when
// WalkSubtree's list grows.
struct Matrix
{
    float m[4][4];
};

// The infinities stand the wrong way round, so the first point merged replaces both: after a point
// with X 5, min[0] and max[0] are both 5.
void EmptyBox(Box* box)
{
    for (int i = 0; i < 3; i++)
    {
        box->min[i] = HUGE_VAL;
        box->max[i] = -HUGE_VAL;
    }
    box->any = false;
}

void GrowBox(Box* box, const double p[3])
{
    for (int i = 0; i < 3; i++)
    {
        box->min[i] = std::min(box->min[i], p[i]);
        box->max[i] = std::max(box->max[i], p[i]);
    }
    box->any = true;
}

bool Finite(Orla_CPoint p)
{
    return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// Equal corners pass, so a flat box is accepted; a NaN on either side makes its comparison false
// and the box is refused.
bool Ordered(Orla_CPoint min, Orla_CPoint max)
{
    return min.X <= max.X && min.Y <= max.Y && min.Z <= max.Z;
}

// The node's box in its own frame: its pick box, else its model's when the
// model draws it (a render function takes precedence in drawing).
bool OwnBox(const Orla_CGeometricObject* node, int flags, Orla_CPoint* min, Orla_CPoint* max)
{
    // Visibility is judged here and not in WalkSubtree, so an invisible node loses only its own
    // box and its children are still visited.
    if (!node->Visible && !(flags & ORLA_PICK_INVISIBLE))
        return false;
    // These corners need no check, since SetPickBox stores only finite, ordered ones.
    if (node->GetPickBox(min, max))
        return true;
    // The null test has to come before the triangle count, which is asked of the model. A model
    // without triangles gives no box.
    if (node->RenderFunction != nullptr || node->ObjFromFile == nullptr ||
        Orla_ModelTriangleCount(node->ObjFromFile) == 0)
        return false;
    node->ObjFromFile->GetBoundaries(min, max);
    return Finite(*min) && Finite(*max) && Ordered(*min, *max);
}

// Merges into box the world box of the node's own box: its eight corners,
// each a row vector times the world matrix.
void AddOwnBox(const Orla_CGeometricObject* node, const float (*world)[4], int flags, Box* box)
{
    Orla_CPoint min, max;
    if (!OwnBox(node, flags, &min, &max))
        return;
    // Each bit of corner picks max over min on one axis: corner 5 (binary 101) is max.X, min.Y,
    // max.Z. All eight are needed because a rotation can make any of them the outermost: a unit
    // square from 0 to 1 turned 45 degrees about Z spans about -0.71 to 0.71 in X.
    for (int corner = 0; corner < 8; corner++)
    {
        double c[3] = {(corner & 1) ? max.X : min.X, (corner & 2) ? max.Y : min.Y,
                       (corner & 4) ? max.Z : min.Z};
        double p[3];
        // Row 3 is added unscaled, as the translation; the fourth column is not used.
        for (int j = 0; j < 3; j++)
            p[j] = c[0] * world[0][j] + c[1] * world[1][j] + c[2] * world[2][j] + world[3][j];
        GrowBox(box, p);
    }
}

// Visits top and every node below it, depth first, children in list order,
// with each one's world matrix. Iterative, so a deep chain costs no stack.
template <typename Visit>
void WalkSubtree(Orla_CGeometricObject* top, const float (*topWorld)[4], Visit visit)
{
    // worlds[d] holds the matrix of the node at depth d on the current path, so brothers overwrite
    // each other's entry. The matrix handed to visit is valid only during that call, as a later
    // resize may move the list.
    std::vector<Matrix> worlds(1);
    Orla_CopyMatrix(worlds[0].m, topWorld);
    Orla_CGeometricObject* node = top;
    size_t depth = 0;
    visit(node, worlds[0].m);
    for (;;)
    {
        if (node->FirstChild != nullptr)
        {
            node = node->FirstChild;
            depth++;
            if (worlds.size() <= depth)
                worlds.resize(depth + 1);
        }
        else
        {
            // Climbs to the nearest node with a brother still to visit, but never past top, whose
            // own brothers lie outside the subtree. With A (child C) and B under top, the order is
            // top, A, C, then up to A and across to B, then up to top and out.
            while (node != top && node->Brother == nullptr)
            {
                node = node->Parent;
                depth--;
            }
            if (node == top)
                return;
            node = node->Brother;
        }
        // The node is below top here, so depth is at least 1 and its parent's matrix is at depth -
        // 1. The local matrix comes first because points are row vectors.
        Orla_MultMatrix2(node->LocalTransformationMatrix, worlds[depth - 1].m, worlds[depth].m);
        visit(node, worlds[depth].m);
    }
}

// Merges into box without resetting it, so the caller has to call EmptyBox first.
void SubtreeBox(Orla_CGeometricObject* top, const float (*world)[4], int flags, Box* box)
{
    WalkSubtree(top, world,
                [&](Orla_CGeometricObject* node, const float(*w)[4])
                { AddOwnBox(node, w, flags, box); });
}

// The slab test in doubles; direction need not be a unit vector.
bool RayMeets(const double origin[3], const double unit[3], const Box& box, double maxDistance,
              double* distance)
{
    // near and far bound the stretch of ray inside every slab so far. Starting at 0 drops boxes
    // behind the origin and gives 0 for an origin inside. From the origin along (0.6, 0.8, 0), a
    // box from (3, 4, -1) to (6, 10, 1) gives 5 to 10 in X and 5 to 12.5 in Y, so the distance is
    // 5; a maxDistance of 4 would miss it.
    double near = 0.0;
    double far = maxDistance;
    for (int i = 0; i < 3; i++)
    {
        // The ray runs parallel to this slab, so it is inside for its whole length or not at all.
        // Dividing would give 0/0, a NaN, for an origin lying on a face.
        if (unit[i] == 0.0)
        {
            if (origin[i] < box.min[i] || origin[i] > box.max[i])
                return false;
            continue;
        }
        double a = (box.min[i] - origin[i]) / unit[i];
        double b = (box.max[i] - origin[i]) / unit[i];
        // A negative direction crosses the max face first.
        if (a > b)
            std::swap(a, b);
        near = std::max(near, a);
        far = std::min(far, b);
        // Strictly greater, so a flat box, where near equals far, is still met.
        if (near > far)
            return false;
    }
    *distance = near;
    return true;
}

// The squares are taken in doubles, where even the largest float squared does not overflow. unit
// is written only on success.
bool UnitDirection(Orla_CPoint direction, double unit[3])
{
    double d[3] = {direction.X, direction.Y, direction.Z};
    double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negation so that a NaN length is refused as well.
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; i++)
        unit[i] = d[i] / length;
    return true;
}

void AddHit(Orla_CGeometricObject* object, const Box& box, const double origin[3],
            const double unit[3], double maxDistance, std::vector<Orla_PickHit>* hits)
{
    double distance = 0.0;
    // any has to be tested: for a direction with no zero component, the swap in RayMeets would
    // turn an empty box's infinities into a slab without limits, met by every such ray.
    if (!box.any || !RayMeets(origin, unit, box, maxDistance, &distance))
        return;
    Orla_PickHit hit;
    hit.object = object;
    hit.distance = (float)distance;
    hit.point = Orla_CPoint((float)(origin[0] + distance * unit[0]),
                            (float)(origin[1] + distance * unit[1]),
                            (float)(origin[2] + distance * unit[2]));
    hits->push_back(hit);
}
} // namespace

// A refused box leaves the earlier pick box, if there was one, in force.
int Orla_CGeometricObject::SetPickBox(Orla_CPoint min, Orla_CPoint max)
{
    if (!Finite(min) || !Finite(max))
    {
        Orla_SetLastError("SetPickBox: a corner of the box of '%s' is not finite", Name);
        return 0;
    }
    if (!Ordered(min, max))
    {
        Orla_SetLastError("SetPickBox: the box of '%s' has min above max on an axis", Name);
        return 0;
    }
    PickBoxMin = min;
    PickBoxMax = max;
    HasPickBox = 1;
    return 1;
}

// The corners stay stored but are no longer read; OwnBox then falls back to the model's box.
void Orla_CGeometricObject::ClearPickBox()
{
    HasPickBox = 0;
}

int Orla_CGeometricObject::GetPickBox(Orla_CPoint* min, Orla_CPoint* max) const
{
    if (!HasPickBox)
        return 0;
    if (min != nullptr)
        *min = PickBoxMin;
    if (max != nullptr)
        *max = PickBoxMax;
    return 1;
}

int Orla_Pick(Orla_CGeometricObject* root, Orla_CPoint origin, Orla_CPoint direction,
              float maxDistance, int flags, std::vector<Orla_PickHit>* hits)
{
    if (hits == nullptr)
    {
        Orla_SetLastError("Orla_Pick: no list for the hits");
        return 0;
    }
    // Emptied before the other checks, so a refused call leaves no hits of an earlier one behind.
    hits->clear();
    if (root == nullptr)
        root = ORLA_ROOT_GRAPH;
    if (root == nullptr)
    {
        Orla_SetLastError("Orla_Pick: no tree (Orla_Init has not made the root)");
        return 0;
    }
    double unit[3];
    if (!Finite(origin) || !UnitDirection(direction, unit))
    {
        Orla_SetLastError("Orla_Pick: the ray's origin is not finite or its direction is not a "
                          "finite nonzero vector");
        return 0;
    }
    // The negated form also refuses NaN, for which every comparison is false.
    if (!(maxDistance >= 0.0f))
    {
        Orla_SetLastError("Orla_Pick: the maximum distance is below 0 or not a number");
        return 0;
    }
    // Has to precede GetGlobalTransformationMatrix, which takes the root's world matrix from
    // OpenGL.
    if (!Orla_RequireContext("Orla_Pick"))
        return 0;
    float rootWorld[4][4];
    root->GetGlobalTransformationMatrix(rootWorld);
    double from[3] = {origin.X, origin.Y, origin.Z};
    double reach = std::isinf(maxDistance) ? HUGE_VAL : (double)maxDistance;
    if (flags & ORLA_PICK_SUBTREES)
    {
        for (Orla_CGeometricObject* child = root->FirstChild; child != nullptr;
             child = child->Brother)
        {
            float world[4][4];
            // SubtreeBox wants the child's own world matrix, so the first step below root is
            // multiplied here; WalkSubtree does the deeper ones.
            Orla_MultMatrix2(child->LocalTransformationMatrix, rootWorld, world);
            Box box;
            EmptyBox(&box);
            SubtreeBox(child, world, flags, &box);
            AddHit(child, box, from, unit, reach, hits);
        }
    }
    else
    {
        WalkSubtree(root, rootWorld,
                    [&](Orla_CGeometricObject* node, const float(*world)[4])
                    {
                        Box box;
                        EmptyBox(&box);
                        AddOwnBox(node, world, flags, &box);
                        AddHit(node, box, from, unit, reach, hits);
                    });
    }
    // Stability keeps tree order among equal distances, which are common: every box around the
    // ray's origin has distance 0.
    std::stable_sort(hits->begin(), hits->end(),
                     [](const Orla_PickHit& a, const Orla_PickHit& b)
                     { return a.distance < b.distance; });
    return 1;
}

// Runs the whole pick and takes the first of the sorted hits, so it costs as much as Orla_Pick.
// *hit is left untouched when null is returned.
Orla_CGeometricObject* Orla_PickNearest(Orla_CGeometricObject* root, Orla_CPoint origin,
                                        Orla_CPoint direction, float maxDistance, int flags,
                                        Orla_PickHit* hit)
{
    std::vector<Orla_PickHit> hits;
    if (!Orla_Pick(root, origin, direction, maxDistance, flags, &hits) || hits.empty())
        return nullptr;
    if (hit != nullptr)
        *hit = hits[0];
    return hits[0].object;
}

int Orla_ObjectWorldBox(Orla_CGeometricObject* object, int flags, Orla_CPoint* min,
                        Orla_CPoint* max)
{
    if (object == nullptr || min == nullptr || max == nullptr)
    {
        Orla_SetLastError("Orla_ObjectWorldBox: a null object or output");
        return 0;
    }
    if (!Orla_RequireContext("Orla_ObjectWorldBox"))
        return 0;
    float world[4][4];
    object->GetGlobalTransformationMatrix(world);
    Box box;
    EmptyBox(&box);
    if (flags & ORLA_PICK_SUBTREES)
        SubtreeBox(object, world, flags, &box);
    else
        AddOwnBox(object, world, flags, &box);
    // Nothing was merged, so the infinities of EmptyBox must not reach the outputs, which stay
    // unwritten.
    if (!box.any)
        return 0;
    *min = Orla_CPoint((float)box.min[0], (float)box.min[1], (float)box.min[2]);
    *max = Orla_CPoint((float)box.max[0], (float)box.max[1], (float)box.max[2]);
    return 1;
}

int Orla_RayMeetsBox(Orla_CPoint origin, Orla_CPoint direction, Orla_CPoint min, Orla_CPoint max,
                     float maxDistance, float* distance)
{
    double unit[3];
    // Refuses what Orla_Pick and SetPickBox would, but sets no last error, so a caller cannot tell
    // a bad argument from a miss.
    if (!Finite(origin) || !UnitDirection(direction, unit) || !Finite(min) || !Finite(max) ||
        !Ordered(min, max) || !(maxDistance >= 0.0f))
        return 0;
    Box box = {{min.X, min.Y, min.Z}, {max.X, max.Y, max.Z}, true};
    double from[3] = {origin.X, origin.Y, origin.Z};
    double found = 0.0;
    if (!RayMeets(from, unit, box, std::isinf(maxDistance) ? HUGE_VAL : maxDistance, &found))
        return 0;
    if (distance != nullptr)
        *distance = (float)found;
    return 1;
}
