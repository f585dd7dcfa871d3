/// @file
/// The model formats the toolkit reads, one row each, and the one factory
/// that picks a model's loader from a file's content and its extension:
/// 3DS through lib3ds, glTF 2.0, OBJ, PLY, STL, COLLADA and FBX through libassimp.
#ifndef ORLA_MODELFORMATS_H
#define ORLA_MODELFORMATS_H

#include "Orla_Export.h"
#include "Orla_CObjFromFile.h"

/// One row of the toolkit's table of formats; the rows live as long as the program.
struct Orla_ModelFormat
{
    /// "3DS", "glTF 2.0", ...
    const char* name;
    /// Lower case, each with its dot and a space after it.
    const char* extensions;
    /// Whether the file's first bytes (count of them, of a file of size
    /// bytes) are this format's mark; null: none.
    bool (*marks)(const unsigned char* head, unsigned long count, unsigned long long size);
    /// A new, unloaded model of this format, made with new; the caller owns it.
    Orla_CObjFromFile* (*create)();
    /// The extension, without its dot, under which libassimp reads content
    /// of this mark ("glb" for binary glTF); null for a format it does not read.
    const char* importAs;
};

/// How many of a file's first bytes the marks look at.
#define ORLA_MODEL_HEAD_BYTES 4096

/// The format of a model file: the one whose mark its first bytes carry, else
/// the one its extension (letter case ignored) names; null for neither. Reads
/// at most the file's first bytes; needs no OpenGL context.
ORLA_API const Orla_ModelFormat* Orla_FindModelFormat(const char* fileName);

/// The format whose mark a file's first bytes (count of them, of a file of
/// size bytes) carry, or null when they carry none.
ORLA_API const Orla_ModelFormat*
Orla_ModelFormatOfContent(const unsigned char* head, unsigned long count, unsigned long long size);

/// A new, unloaded model for the file (made with new; the caller owns it): of
/// its format, or a 3DS model when it has none that the toolkit knows.
ORLA_API Orla_CObjFromFile* Orla_NewModel(const char* fileName);

/// Triangles that a model of any format draws (0 for the base class or null).
ORLA_API unsigned long Orla_ModelTriangleCount(Orla_CObjFromFile* model);

#endif
