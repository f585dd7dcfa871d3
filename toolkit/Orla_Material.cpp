// Materials of every model format, mapped to the fixed-function light and
// recorded into the models' display lists.
#include "Orla_Material.h"

#include <GL/gl.h>
#include <cmath>

// Opacity this close to 1 is drawn opaque: no blending, and depth written.
static const float OPAQUE = 0.999f;
// The highest exponent OpenGL takes.
static const float MAX_SHININESS = 128.0f;
// The ambient colour of every model material: the model's own ambient
// colours would mostly darken it to nothing under Orla's lights.
static const float AMBIENT[4] = {0.3f, 0.3f, 0.3f, 1.0f};

static float Clamp(float value, float low, float high)
{
    return !(value > low) ? low : value > high ? high : value;
}

static Orla_Material Base(const float diffuse[4], bool twoSided)
{
    Orla_Material m = {{AMBIENT[0], AMBIENT[1], AMBIENT[2], AMBIENT[3]},
                       {diffuse[0], diffuse[1], diffuse[2], 1},
                       {0, 0, 0, 1},
                       0,
                       twoSided,
                       1};
    return m;
}

Orla_Material Orla_DefaultMaterial()
{
    Orla_Material m = {{0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0, false, 1};
    return m;
}

Orla_Material Orla_PhongMaterial(const float diffuse[4], const float specular[4], float exponent,
                                 float opacity, bool twoSided)
{
    Orla_Material m = Base(diffuse, twoSided);
    for (int i = 0; i < 3; i++)
        m.specular[i] = specular[i];
    m.shininess = exponent < 0 ? 0 : Clamp(exponent, 0, MAX_SHININESS);
    m.opacity = Clamp(opacity, 0, 1);
    return m;
}

Orla_Material Orla_MetallicRoughnessMaterial(const float baseColour[4], float metallic,
                                             float roughness, bool doubleSided)
{
    Orla_Material m = Base(baseColour, doubleSided);
    float metal = Clamp(metallic, 0, 1);
    float rough = Clamp(roughness, 0, 1);
    for (int i = 0; i < 3; i++)
    {
        m.diffuse[i] = baseColour[i] * (1 - 0.5f * metal);
        m.specular[i] = 0.04f + (baseColour[i] - 0.04f) * metal;
    }
    float r4 = rough * rough * rough * rough;
    m.shininess = r4 > 0 ? Clamp(2 / r4 - 2, 0, MAX_SHININESS) : MAX_SHININESS;
    m.opacity = Clamp(baseColour[3], 0, 1);
    m.cullBack = !doubleSided;
    return m;
}

Orla_Material Orla_3DSMaterial(const float diffuse[4], const float specular[4], float shininess,
                               bool twoSided, float transparency)
{
    Orla_Material m = Base(diffuse, twoSided);
    m.diffuse[3] = diffuse[3];
    for (int i = 0; i < 4; i++)
        m.specular[i] = specular[i];
    m.shininess = (float)pow(2.0, 10.0 * shininess);
    // A shininess that is not a number gives no highlight; above 1 the exponent stops at 128.
    if (std::isnan(m.shininess))
        m.shininess = 0;
    else if (m.shininess > MAX_SHININESS)
        m.shininess = MAX_SHININESS;
    m.opacity = 1.0f - transparency;
    return m;
}

bool Orla_IsBlended(const Orla_Material& material)
{
    switch (material.alphaMode)
    {
    case ORLA_ALPHA_OPAQUE:
    case ORLA_ALPHA_MASK:
        return false;
    case ORLA_ALPHA_BLEND:
        return true;
    default:
        return material.opacity < OPAQUE;
    }
}

bool Orla_IsInvisible(const Orla_Material& material)
{
    return Orla_IsBlended(material) && !(material.opacity > 0);
}

void Orla_ApplyMaterial(const Orla_Material& material)
{
    static const float black[4] = {0, 0, 0, 1};
    GLenum faces = material.twoSided ? GL_FRONT_AND_BACK : GL_FRONT;
    bool opaque = material.alphaMode == ORLA_ALPHA_OPAQUE;
    float opacity = opaque ? 1.0f : Clamp(material.opacity, 0, 1);
    float diffuse[4] = {material.diffuse[0], material.diffuse[1], material.diffuse[2], opacity};
    float shininess = Clamp(material.shininess, 0, MAX_SHININESS);
    // No exponent is no highlight: OpenGL's exponent 0 is a constant term.
    bool highlight = shininess >= 1;
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, material.twoSided ? GL_TRUE : GL_FALSE);
    if (material.unlit)
    {
        // Only the emission is left: the colour as it is, whatever the lights.
        float none[4] = {0, 0, 0, opacity};
        glMaterialfv(faces, GL_AMBIENT, none);
        glMaterialfv(faces, GL_DIFFUSE, none);
        glMaterialfv(faces, GL_SPECULAR, black);
        glMaterialfv(faces, GL_EMISSION, diffuse);
        glColor4fv(diffuse);
    }
    else
    {
        glMaterialfv(faces, GL_AMBIENT, material.ambient);
        glMaterialfv(faces, GL_DIFFUSE, diffuse);
        glMaterialfv(faces, GL_SPECULAR, highlight ? material.specular : black);
        glMaterialfv(faces, GL_EMISSION, black);
    }
    glMaterialf(faces, GL_SHININESS, highlight ? shininess : 0.0f);
    if (material.alphaMode == ORLA_ALPHA_MASK)
    {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GEQUAL, Clamp(material.alphaCutoff, 0, 1));
    }
    else
        glDisable(GL_ALPHA_TEST);
    if (material.twoSided)
        glDisable(GL_CULL_FACE);
    else if (material.cullBack)
    {
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
    }
}

void Orla_BeginVertexColours(const Orla_Material& material)
{
    glColorMaterial(material.twoSided ? GL_FRONT_AND_BACK : GL_FRONT,
                    material.unlit ? GL_EMISSION : GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
}

void Orla_EndVertexColours()
{
    glDisable(GL_COLOR_MATERIAL);
}

// What a model's faces change, apart from the light model: switches
// (texturing, blending, alpha test, culling, colour material), the texture
// binding, the current colour, normal and texture coordinates, the blend and
// alpha functions and the depth mask. The lighting group is not pushed: the
// materials of the last faces stay current, as they always did.
static const GLbitfield MODEL_ATTRIBUTES =
    GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;

Orla_ModelState Orla_BeginModelState()
{
    Orla_ModelState state;
    GLint twoSided = GL_FALSE, face = GL_FRONT_AND_BACK, parameter = GL_AMBIENT_AND_DIFFUSE;
    glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
    glGetIntegerv(GL_COLOR_MATERIAL_FACE, &face);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &parameter);
    state.twoSidedLighting = twoSided != GL_FALSE ? 1 : 0;
    state.colourMaterialFace = face;
    state.colourMaterialParameter = parameter;
    glPushAttrib(MODEL_ATTRIBUTES);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    return state;
}

// Two-sided lighting would light every later face from behind, blending
// would show through later opaque ones, and an unlit face's emission would
// make everything drawn later glow: the caller's own state comes back.
void Orla_EndModelState(const Orla_ModelState& state)
{
    static const float black[4] = {0, 0, 0, 1};
    glPopAttrib();
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, state.twoSidedLighting ? GL_TRUE : GL_FALSE);
    glColorMaterial((GLenum)state.colourMaterialFace, (GLenum)state.colourMaterialParameter);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
}

void Orla_BeginBlendedFaces()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
}

void Orla_EndBlendedFaces()
{
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}
