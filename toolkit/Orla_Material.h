/// @file
/// Materials as every model format hands them to OpenGL's fixed-function
/// light: colours, shininess, two-sided lighting, opacity and its mode,
/// unlit faces and back-face culling. This is the one place where each
/// format's own material model becomes that light: Orla_PhongMaterial
/// (OBJ, PLY, STL, COLLADA, FBX), Orla_MetallicRoughnessMaterial (glTF) and
/// Orla_3DSMaterial. The calls record into display lists, so a model's lists
/// carry their materials with them. They change OpenGL's lighting, blending,
/// alpha-test, culling and depth-writing state on purpose; a model's Render
/// brackets its drawing with Orla_BeginModelState and Orla_EndModelState, so
/// drawing a model leaves the caller's state as it was. Each needs a current
/// OpenGL context (or a display list being compiled).
#ifndef ORLA_MATERIAL_H
#define ORLA_MATERIAL_H

#include "Orla_Export.h"

/// How a material's alpha is used.
enum Orla_AlphaMode
{
    ORLA_ALPHA_BY_OPACITY = 0, ///< blended when its opacity is below 1
    ORLA_ALPHA_OPAQUE = 1,     ///< always opaque, whatever the alpha
    ORLA_ALPHA_MASK = 2,       ///< opaque where alpha reaches the cutoff, absent elsewhere
    ORLA_ALPHA_BLEND = 3       ///< always blended with the alpha
};

/// One material: the colours are red, green, blue and alpha from 0 to 1.
struct Orla_Material
{
    /// The colour under ambient light.
    float ambient[4];
    /// The colour under diffuse light; its alpha is ignored: opacity gives it.
    float diffuse[4];
    /// The colour of highlights.
    float specular[4];
    /// OpenGL's exponent, 0 to 128; below 1 there is no highlight at all
    /// (an exponent of 0 would light every face with the whole specular colour).
    float shininess;
    /// Faces seen from behind are lit as from the front.
    bool twoSided;
    /// 1 opaque, 0 invisible.
    float opacity;
    /// Orla_AlphaMode.
    int alphaMode = ORLA_ALPHA_BY_OPACITY;
    /// The alpha a fragment needs to be drawn with ORLA_ALPHA_MASK.
    float alphaCutoff = 0.5f;
    /// Drawn in its diffuse colour as it is, without light.
    bool unlit = false;
    /// Faces seen from behind are not drawn (unless two-sided): for formats
    /// that say a material is single-sided.
    bool cullBack = false;
};

/// The material of faces that have none: grey 0.8, ambient 0.2, no highlight.
ORLA_API Orla_Material Orla_DefaultMaterial();

/// A material of the formats that give colours and a Phong exponent. A
/// negative exponent means the file gives none: no highlight.
ORLA_API Orla_Material Orla_PhongMaterial(const float diffuse[4], const float specular[4],
                                          float exponent, float opacity, bool twoSided);

/// A glTF metallic-roughness material. The fixed-function light has nothing
/// for a metal to reflect, so metallic tints the highlight with the base
/// colour (from a dielectric's 4 % grey) and darkens the diffuse colour to
/// half for a full metal; roughness r becomes the exponent 2 / r^4 - 2 (the
/// Blinn-Phong lobe of the same width), up to 128, so a fully rough material
/// has no highlight. glTF materials are one-sided unless double-sided.
ORLA_API Orla_Material Orla_MetallicRoughnessMaterial(const float baseColour[4], float metallic,
                                                      float roughness, bool doubleSided);

/// A 3DS material: shininess s (0 to 1) becomes the exponent 2^(10 s), up to
/// 128 (no highlight when s is not a number); the ambient colour is the fixed
/// 0.3 grey; opacity is 1 - transparency; the diffuse alpha is kept as read.
ORLA_API Orla_Material Orla_3DSMaterial(const float diffuse[4], const float specular[4],
                                        float shininess, bool twoSided, float transparency);

/// Whether faces of the material are drawn with blending, after the opaque ones.
ORLA_API bool Orla_IsBlended(const Orla_Material& material);

/// Whether faces of the material show nothing at all (blended and fully transparent).
ORLA_API bool Orla_IsInvisible(const Orla_Material& material);

/// Makes material the one of the faces that follow: front faces, or both
/// sides for a two-sided one, which also turns two-sided lighting on (back
/// faces lit with their normals turned towards the eye); a one-sided one
/// turns it off. Also sets the alpha test, back-face culling and, for an
/// unlit material, its colour as emission.
ORLA_API void Orla_ApplyMaterial(const Orla_Material& material);

/// Makes glColor calls that follow give the material's diffuse colour (its
/// emission when unlit), for vertex colours; Orla_EndVertexColours stops it.
ORLA_API void Orla_BeginVertexColours(const Orla_Material& material);
/// Ends what Orla_BeginVertexColours began: glColor no longer changes the material.
ORLA_API void Orla_EndVertexColours();

/// What Orla_BeginModelState keeps for Orla_EndModelState besides OpenGL's
/// attribute stack.
struct Orla_ModelState
{
    /// The caller's GL_LIGHT_MODEL_TWO_SIDE: 1 on, 0 off.
    int twoSidedLighting;
    /// The caller's glColorMaterial face (GL_COLOR_MATERIAL_FACE).
    int colourMaterialFace;
    /// The caller's glColorMaterial parameter (GL_COLOR_MATERIAL_PARAMETER).
    int colourMaterialParameter;
};

/// Begins a model's drawing: keeps the caller's switches, texture binding,
/// current normal and texture coordinates, blend function, alpha test and
/// depth mask on OpenGL's attribute stack (one level) and its light model in
/// the result, and starts from one-sided lighting, OpenGL's default. Pair it
/// with Orla_EndModelState in the same context, outside display lists.
ORLA_API Orla_ModelState Orla_BeginModelState();
/// Ends what Orla_BeginModelState began: the caller's state comes back,
/// whatever the model's materials asked for; the materials of the model's
/// last faces stay current, except their emission, which is black again.
ORLA_API void Orla_EndModelState(const Orla_ModelState& state);

/// Brackets blended faces: drawn over what is behind them (source alpha),
/// without hiding what is drawn after them (no depth writes).
ORLA_API void Orla_BeginBlendedFaces();
/// Ends what Orla_BeginBlendedFaces began: blending off, depth written again.
ORLA_API void Orla_EndBlendedFaces();

#endif
