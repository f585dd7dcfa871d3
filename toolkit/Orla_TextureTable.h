// The texture table that every model loader shares: 100 Orla_GLTexture entries,
// filled as materials first need them and never emptied, so that a map named
// by several materials or models is loaded once. Depends on Orla_GLTexture; loading
// and binding need a current OpenGL context.
//
// How a loader uses it, once per material that names a texture:
//   int entry = Orla_TextureForMap(modelFile, mapName);       // a file
//   int entry = Orla_TextureFromMemory(modelFile, "*0", bytes, size); // held in the model
// and, while it draws (or compiles a display list) a face of that material:
//   if (!Orla_BindTextureEntry(entry)) glDisable(GL_TEXTURE_2D);
// entry is -1 when the table is full (said once for each name); an entry whose
// image could not be read is kept all the same and binds an empty texture.
#ifndef ORLA_TEXTURETABLE_H
#define ORLA_TEXTURETABLE_H

#include "GLTexture.h"

#include <cstddef>
#include <string>
#include <vector>

#define ORLA_MAX_TEXTURES 100

// The table, in the 3DS module's namespace where it has always been, so that
// a program's globals of the same names do not collide with it.
namespace Orla3DS
{
// Entries 0 to QtdTextures - 1 are in use, in the order their files were first needed.
extern Orla_GLTexture Textures[ORLA_MAX_TEXTURES];
extern int QtdTextures;
} // namespace Orla3DS

// The entry for a texture file that a material of the model read from
// modelFile names. mapName is taken as the material writes it: "\" and "/"
// both separate (".\wood.jpg", "maps\Wood.JPG"), a relative name is looked up
// from the model's directory letter case ignored in every part, and a name
// that is not found there (an absolute path from the author's machine, say)
// is looked up by its last part beside the model. The key is the model's
// directory and the name with "/" separators, lower-cased; "Texture file:
// mapName" is printed when the entry is new.
int Orla_TextureForMap(const char* modelFile, const char* mapName);

// The entry for an image that the model holds itself (an embedded PNG, JPEG,
// BMP or TGA, its format found from its bytes), keyed by modelFile followed by
// name (libassimp's "*0", "*1"..., or the image's own name). The bytes are
// decoded at once; the caller keeps them.
int Orla_TextureFromMemory(const char* modelFile, const char* name, const unsigned char* data,
                           size_t size);

// Enables 2D texturing and binds the entry's texture; 0, changing nothing,
// when entry is not one in use.
int Orla_BindTextureEntry(int entry);

// The entry whose key equals key (letter case ignored), or -1.
int Orla_FindTextureEntry(const std::string& key);

// The key under which Orla_TextureForMap keeps mapName for a model whose
// directory prefix (up to and including its last "/" or "\") is directory.
std::string Orla_TextureKey(const std::string& directory, const char* mapName);

// The file Orla_TextureForMap opens for mapName named by a material of the
// model read from modelFile (found by the same rules; the name as written
// beside the model when none exists); "" for an empty name. Reads no image.
std::string Orla_TextureFileForMap(const char* modelFile, const char* mapName);

// The directory prefix of a model file: up to and including its last "/" or
// "\", or "" when it has none.
std::string Orla_ModelDirectory(const char* modelFile);

namespace Orla3DS
{
// 1 when the table holds a texture of that key (letter case ignored), else 0.
int ExistTexture(const char* name);
// The table's entry for fileName (letter case ignored), loaded from that file,
// or from the data when given, into a new entry when the table lacks it
// ("Texture file: mapName"); -1 when the table is full, said once for each
// name in refused.
int TextureTableEntry(const char* fileName, const char* mapName, std::vector<std::string>& refused,
                      const unsigned char* data = nullptr, size_t size = 0);
} // namespace Orla3DS
using Orla3DS::ExistTexture;
using Orla3DS::TextureTableEntry;

#endif
