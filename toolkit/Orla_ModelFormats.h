// The model formats the toolkit reads, one row each, and the one factory
// that picks a model's loader from a file's first bytes and its extension:
// 3DS through lib3ds, glTF 2.0, OBJ, PLY, STL, COLLADA and FBX through libassimp.
#ifndef ORLA_MODELFORMATS_H
#define ORLA_MODELFORMATS_H

#include "Orla_CObjFromFile.h"

struct Orla_ModelFormat
{
    const char* name;       // "3DS", "glTF 2.0", ...
    const char* extensions; // lower case, each with its dot and a space after it
    // Whether the file's first bytes (count of them) are this format's mark; null: none
    bool (*marks)(const unsigned char* head, unsigned long count);
    Orla_CObjFromFile* (*create)();
};

// The format of a model file: the one whose mark its first bytes carry, else
// the one its extension (letter case ignored) names; null for neither.
const Orla_ModelFormat* Orla_FindModelFormat(const char* fileName);

// A new, unloaded model for the file: of its format, or a 3DS model when it
// has none that the toolkit knows.
Orla_CObjFromFile* Orla_NewModel(const char* fileName);

// Triangles that a model of any format draws (0 for the base class).
unsigned long Orla_ModelTriangleCount(Orla_CObjFromFile* model);

#endif
