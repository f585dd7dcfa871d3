/// @file
/// Materials as every model format hands them to OpenGL: colours, shininess,
/// two-sided lighting and opacity. The calls record into display lists, so a
/// model's lists carry their materials with them. They change OpenGL's
/// lighting, blending and depth-writing state on purpose; a model's Render
/// brackets its drawing with Orla_BeginModelState and Orla_EndModelState, so
/// drawing a model leaves the caller's state as it was. Each needs a current
/// OpenGL context (or a display list being compiled).
#ifndef ORLA_MATERIAL_H
#define ORLA_MATERIAL_H

#include "Orla_Export.h"

/// One material: the colours are red, green, blue and alpha from 0 to 1.
struct Orla_Material
{
    /// The colour under ambient light.
    float ambient[4];
    /// The colour under diffuse light; its alpha is ignored: opacity gives it.
    float diffuse[4];
    /// The colour of highlights.
    float specular[4];
    /// OpenGL's exponent, 0 to 128.
    float shininess;
    /// Faces seen from behind are lit as from the front.
    bool twoSided;
    /// 1 opaque, 0 invisible.
    float opacity;
};

/// Whether faces of the material are drawn with blending, after the opaque ones.
ORLA_API bool Orla_IsBlended(const Orla_Material& material);

/// Makes material the one of the faces that follow: front faces, or both
/// sides for a two-sided one, which also turns two-sided lighting on (back
/// faces lit with their normals turned towards the eye); a one-sided one
/// turns it off.
ORLA_API void Orla_ApplyMaterial(const Orla_Material& material);

/// What Orla_BeginModelState keeps for Orla_EndModelState besides OpenGL's
/// attribute stack.
struct Orla_ModelState
{
    /// The caller's GL_LIGHT_MODEL_TWO_SIDE: 1 on, 0 off.
    int twoSidedLighting;
};

/// Begins a model's drawing: keeps the caller's switches, texture binding,
/// current normal and texture coordinates, blend function and depth mask on
/// OpenGL's attribute stack (one level) and its light model in the result,
/// and starts from one-sided lighting, OpenGL's default. Pair it with
/// Orla_EndModelState in the same context, outside display lists.
ORLA_API Orla_ModelState Orla_BeginModelState();
/// Ends what Orla_BeginModelState began: the caller's state comes back,
/// whatever the model's materials asked for; the materials of the model's
/// last faces stay current.
ORLA_API void Orla_EndModelState(const Orla_ModelState& state);

/// Brackets blended faces: drawn over what is behind them (source alpha),
/// without hiding what is drawn after them (no depth writes).
ORLA_API void Orla_BeginBlendedFaces();
/// Ends what Orla_BeginBlendedFaces began: blending off, depth written again.
ORLA_API void Orla_EndBlendedFaces();

#endif
