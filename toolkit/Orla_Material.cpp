// Materials of every model format, recorded into the models' display lists.
#include "Orla_Material.h"

#include <GL/gl.h>

// Opacity this close to 1 is drawn opaque: no blending, and depth written.
static const float OPAQUE = 0.999f;

bool Orla_IsBlended(const Orla_Material& material)
{
    return material.opacity < OPAQUE;
}

void Orla_ApplyMaterial(const Orla_Material& material)
{
    GLenum faces = material.twoSided ? GL_FRONT_AND_BACK : GL_FRONT;
    float opacity = material.opacity < 0 ? 0 : material.opacity > 1 ? 1 : material.opacity;
    float diffuse[4] = {material.diffuse[0], material.diffuse[1], material.diffuse[2], opacity};
    float shininess = material.shininess < 0     ? 0.0f
                      : material.shininess > 128 ? 128.0f
                                                 : material.shininess;
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, material.twoSided ? GL_TRUE : GL_FALSE);
    glMaterialfv(faces, GL_AMBIENT, material.ambient);
    glMaterialfv(faces, GL_DIFFUSE, diffuse);
    glMaterialfv(faces, GL_SPECULAR, material.specular);
    glMaterialf(faces, GL_SHININESS, shininess);
}

// What a model's faces change, apart from the light model: switches
// (texturing, blending), the texture binding, the current normal and texture
// coordinates, the blend function and the depth mask. The lighting group is
// not pushed: the materials of the last faces stay current, as they always did.
static const GLbitfield MODEL_ATTRIBUTES =
    GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;

Orla_ModelState Orla_BeginModelState()
{
    Orla_ModelState state;
    GLint twoSided = GL_FALSE;
    glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
    state.twoSidedLighting = twoSided != GL_FALSE ? 1 : 0;
    glPushAttrib(MODEL_ATTRIBUTES);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    return state;
}

// Two-sided lighting would light every later face from behind, and blending
// would show through later opaque ones: the caller's own state comes back.
void Orla_EndModelState(const Orla_ModelState& state)
{
    glPopAttrib();
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, state.twoSidedLighting ? GL_TRUE : GL_FALSE);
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
