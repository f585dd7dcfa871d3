// What the model and scene targets share: the OpenGL context, texture files
// beside the models, and giving back what a loaded model holds, so that a
// long run does not grow.
#ifndef KOLM_FUZZ_MODELS_H
#define KOLM_FUZZ_MODELS_H

#include "Orla_C3DSLoader3.h"
#include "Orla_CGeometricObject.h"

// Makes the context and writes t.bmp, t.tga and t.jpg into the scratch directory.
void PrepareModelFuzzing();
// Empties the texture table and deletes its texture objects.
void ResetTextureTable();
// The model's display lists, its lib3ds file and the model itself.
void FreeModel(Orla_C3DSLoader3* model);
// The object, its descendants and their models.
void FreeObjects(Orla_CGeometricObject* object);

#endif
