/// @file
/// A model read from a 3DS file and drawn with OpenGL: each mesh of the file
/// becomes a display list at its first drawing (3dsLib-Orla does the work).
#ifndef ORLA_C3DSLOADER3_H
#define ORLA_C3DSLOADER3_H

#include "Orla_Export.h"
#include "Orla_CObjFromFile.h"

#include <lib3ds/file.h>

/// Textures come from the model's directory into a table that all models
/// share (100 entries); loading needs a current OpenGL context for them.
class ORLA_API Orla_C3DSLoader3 : public Orla_CObjFromFile
{
  public:
    /// A model with no file yet.
    Orla_C3DSLoader3();
    /// Releases nothing: neither the lib3ds file nor its display lists.
    ~Orla_C3DSLoader3() override;
    /// 1 when the file was read (its textures are then in the table), 0 when not.
    int Load(char* fileName) override;
    using Orla_CObjFromFile::Load;
    /// Draws the model in the current OpenGL matrix, z up in the file becoming y up.
    void Render() override;
    /// The box around the model as Render draws it at frame 0, in the same
    /// coordinates; zeros when it draws nothing.
    void GetBoundaries(Orla_CPoint* min, Orla_CPoint* max) override;
    /// Triangles that Render draws.
    unsigned long TriangleCount() const override;
    const char* NothingToDraw() const override;

    /// The file as lib3ds read it; null before a successful Load. Owned by the model.
    Lib3dsFile* modelFile;

  private:
    /// This model's texture prefix, made current with its file while it draws.
    char* texturePath;
};

#endif
