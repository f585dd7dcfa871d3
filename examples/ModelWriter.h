// Writes small 3DS files with lib3ds's own writer: triangle meshes, materials
// and keyframer object nodes. The example generator and the tests use it.
#ifndef ORLA_MODELWRITER_H
#define ORLA_MODELWRITER_H

#include <array>
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>
#include <vector>

typedef std::array<float, 3> ModelPoint; // 3DS axes: z points up
typedef std::array<float, 2> ModelTexel;

struct ModelFace
{
    unsigned a, b, c;     // point indices, counter-clockwise seen from the front
    const char* material; // "" for none
};

class ModelWriter
{
  public:
    ModelWriter();
    ~ModelWriter();
    ModelWriter(const ModelWriter&) = delete;
    ModelWriter& operator=(const ModelWriter&) = delete;

    // A material of that diffuse colour; map names its texture file ("" for none).
    Lib3dsMaterial* AddMaterial(const char* name, float red, float green, float blue,
                                const char* map = "");
    // A mesh; texels, when given, hold one texture coordinate per point.
    Lib3dsMesh* AddMesh(const char* name, const std::vector<ModelPoint>& points,
                        const std::vector<ModelFace>& faces,
                        const std::vector<ModelTexel>& texels = {});
    // An object node (the keyframer's instance of the mesh of that name); parentId
    // -1 for a top-level node. Its parent must have been added before it.
    Lib3dsNode* AddNode(const char* name, int id, int parentId = -1);
    // Frame-0 keys of a node.
    static void SetPosition(Lib3dsNode* node, float x, float y, float z);
    static void SetRotation(Lib3dsNode* node, float degrees, float x, float y, float z);
    static void SetScale(Lib3dsNode* node, float x, float y, float z);

    bool Save(const char* fileName);

    Lib3dsFile* file;
};

#endif
