/// @file
/// Picking: the objects of a subtree whose world-space bounding box a ray
/// meets, nearest first. An object's box is the box of its own box's eight
/// corners mapped through its world matrix (a box aligned with the world's
/// axes, so a turned object's box is larger than the object). A node's own box
/// is its pick box when the program gave it one (SetPickBox, in the node's
/// frame), else, for a node drawn by a model and no render function, the
/// model's GetBoundaries; a node drawn by a render function has none unless
/// given one. Boxes are taken as last drawn would place them: the calls
/// compute world matrices, so they need a current OpenGL context (the subtree
/// root's world matrix; the rest is plain arithmetic). Plain functions; a bad
/// argument is refused with 0 or null, the reason in Orla_GetLastError.
#ifndef ORLA_PICK_H
#define ORLA_PICK_H

#include "Orla_Export.h"
#include "Orla_CGeometricObject.h"
#include "Orla_Matrix.h"

#include <vector>

/// Flags of the picking calls, or-ed together.
enum
{
    /// Each node at or below the subtree root is an object of its own, with its own box.
    ORLA_PICK_NODES = 0,
    /// Each child of the subtree root is one object: its box is the box around
    /// its own and every box below it (a node with its parts, "what hangs
    /// under it"). The subtree root itself is not an object then.
    ORLA_PICK_SUBTREES = 1,
    /// Invisible nodes (SetVisibility(0)) have boxes too; without this flag
    /// only drawn nodes do (an invisible node's children still count).
    ORLA_PICK_INVISIBLE = 2
};

/// One object that a ray meets.
struct Orla_PickHit
{
    /// The object: a node, or in ORLA_PICK_SUBTREES a child of the subtree root.
    Orla_CGeometricObject* object;
    /// How far along the ray the box begins, in world units (the direction is
    /// taken as a unit vector); 0 when the ray starts inside the box.
    float distance;
    /// Where the ray enters the box, in world coordinates (the ray's origin
    /// when it starts inside).
    Orla_CPoint point;
};

/// The objects under root whose world box the ray from origin along
/// direction (world coordinates, any nonzero length) meets at a distance from
/// 0 to maxDistance, nearest first (equal distances in the order of the tree,
/// depth first, children as GetFirstChild and GetBrother give them). root null
/// is the scene root, ORLA_ROOT_GRAPH. *hits is replaced by them. 1 when done
/// (also when nothing is met); 0, with *hits emptied, for a bad argument: no
/// tree, hits null, an origin or direction not finite, a zero direction, a
/// maxDistance below 0 or not a number (infinity is allowed). Needs a context.
ORLA_API int Orla_Pick(Orla_CGeometricObject* root, Orla_CPoint origin, Orla_CPoint direction,
                       float maxDistance, int flags, std::vector<Orla_PickHit>* hits);

/// The nearest object that Orla_Pick gives, and its hit in *hit when hit is
/// not null; null when the ray meets none (the last error is not set then) or
/// for a bad argument (the last error says which). Needs a context.
ORLA_API Orla_CGeometricObject* Orla_PickNearest(Orla_CGeometricObject* root, Orla_CPoint origin,
                                                 Orla_CPoint direction, float maxDistance,
                                                 int flags, Orla_PickHit* hit);

/// The world box of one object as Orla_Pick sees it: its own box, with
/// ORLA_PICK_SUBTREES merged with every box below it (ORLA_PICK_INVISIBLE
/// as in Orla_Pick). 1 with *min and *max set; 0 when it has no box (the
/// last error not set) or for a null object or output (the last error set).
/// Needs a context.
ORLA_API int Orla_ObjectWorldBox(Orla_CGeometricObject* object, int flags, Orla_CPoint* min,
                                 Orla_CPoint* max);

/// The ray-box test behind picking, in plain arithmetic (no context): 1 when
/// the ray from origin along direction (any nonzero length; distances in
/// world units) meets the box from min to max (min <= max on each axis) at a
/// distance from 0 to maxDistance, with that distance (0 when origin is
/// inside) in *distance when not null; 0 when it does not, or for arguments
/// Orla_Pick would refuse. A box of zero thickness (a flat model) is met too.
ORLA_API int Orla_RayMeetsBox(Orla_CPoint origin, Orla_CPoint direction, Orla_CPoint min,
                              Orla_CPoint max, float maxDistance, float* distance);

#endif
