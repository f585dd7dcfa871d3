// What all 3DS models share: the current file and texture prefix, the loading
// of a file's maps into the shared texture table, and the drawing of lib3ds
// nodes. The checked reading of 3DS files (Orla_3DSChecker.h) and the texture
// table (Orla_TextureTable.h) come with it for its callers. Depends on lib3ds
// 1.x and Orla_GLTexture; drawing needs a current OpenGL context.
#ifndef ORLA_3DSLIB_ORLA_H
#define ORLA_3DSLIB_ORLA_H

#include "Orla_3DSChecker.h"
#include "Orla_TextureTable.h"

#include <lib3ds/file.h>
#include <lib3ds/node.h>

// The module's state, in a namespace of its own so that a program's globals
// of the same names do not collide with it.
namespace Orla3DS
{
// The file in which node drawing looks up meshes and materials.
extern Lib3dsFile* File3DS;
// The directory prefix put before texture map names when they are loaded and looked up.
extern char* path;
} // namespace Orla3DS

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace Orla3DS
{
// Makes file the current file.
void Init3DSLoader(Lib3dsFile* file);
// Loads every texture that the materials of the file's meshes name, with the
// prefix taken from the model's file name; without a file, a fatal error.
void LoadTextures(Lib3dsFile* file, const char* modelName);
// Binds the table's texture for path + mapName; 1 when bound, 0 when there is none.
int UseTexture(const char* mapName);
// Which faces a drawing sends: a model draws its opaque faces first and its
// blended ones after them.
enum
{
    ORLA_FACES_OPAQUE = 1,
    ORLA_FACES_BLENDED = 2,
    ORLA_FACES_ALL = 3
};

// Draws a node's children, then the node itself from its display lists (made at first drawing).
void RenderNode(Lib3dsNode* node);
void RenderNodeFaces(Lib3dsNode* node, int faces);
// Draws every mesh of a file that has no keyframer nodes once, where the file
// stores its points, each from its display lists (made at first drawing).
void RenderMeshesWithoutNodes(Lib3dsFile* file, int faces = ORLA_FACES_ALL);
// The box around what drawing the file at frame 0 covers, in the coordinates
// of the model's drawing (y up); 0, with a box of zeros, when it draws nothing.
int GetModelBounds(Lib3dsFile* file, float min[3], float max[3]);
// Triangles that drawing the file sends.
unsigned long CountModelTriangles(Lib3dsFile* file);
} // namespace Orla3DS
using Orla3DS::CountModelTriangles;
using Orla3DS::GetModelBounds;
using Orla3DS::Init3DSLoader;
using Orla3DS::LoadTextures;
using Orla3DS::RenderMeshesWithoutNodes;
using Orla3DS::RenderNode;
using Orla3DS::RenderNodeFaces;
using Orla3DS::UseTexture;

#endif
