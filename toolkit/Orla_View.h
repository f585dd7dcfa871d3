/// @file
/// How a program on the toolkit looks at its world: the perspective camera at
/// an eye looking at a target, and the two lights of Kolm's world. Kolm and
/// orla-view both see through these. Needs a current OpenGL context (and says
/// so through the error hook when there is none).
#ifndef ORLA_VIEW_H
#define ORLA_VIEW_H

#include "Orla_Export.h"
#include "Orla_Matrix.h"

/// Loads the projection (vertical field of view fovY degrees, width / height
/// ratio, near and far planes) and the model-view matrix of an eye at eye
/// looking at target with y up; leaves the model-view matrix current.
ORLA_API void Orla_PlaceCamera(Orla_CPoint eye, Orla_CPoint target, float ratio, double fovY = 90.0,
                               double nearPlane = 0.01, double farPlane = 200.0);

/// Switches lighting on with the world's two white lights, both at position in
/// the coordinates of the current model-view matrix (call it after the camera),
/// and renormalises normals, so that scaled objects are lit as they are.
ORLA_API void Orla_DefineLights(Orla_CPoint position);

#endif
