// Materials as every model format hands them to OpenGL: colours, shininess,
// two-sided lighting and opacity. The calls record into display lists, so a
// model's lists carry their materials with them.
#ifndef ORLA_MATERIAL_H
#define ORLA_MATERIAL_H

struct Orla_Material
{
    float ambient[4];
    float diffuse[4]; // its alpha is ignored: opacity gives it
    float specular[4];
    float shininess; // OpenGL's exponent, 0 to 128
    bool twoSided;   // faces seen from behind are lit as from the front
    float opacity;   // 1 opaque, 0 invisible
};

// Whether faces of the material are drawn with blending, after the opaque ones.
bool Orla_IsBlended(const Orla_Material& material);

// The material of the faces that follow; a two-sided one sets both sides and
// lights the back faces with their normals turned towards the eye.
void Orla_ApplyMaterial(const Orla_Material& material);

// Brackets a model's drawing: one-sided lighting, OpenGL's default, holds
// before and after it, whatever its materials ask for.
void Orla_BeginModelState();
void Orla_EndModelState();

// Brackets blended faces: drawn over what is behind them, without hiding what
// is drawn after them; blending is off and depth written again afterwards.
void Orla_BeginBlendedFaces();
void Orla_EndBlendedFaces();

#endif
