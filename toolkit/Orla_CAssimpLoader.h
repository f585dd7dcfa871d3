// A model read with libassimp: glTF 2.0 (.gltf, .glb), OBJ with its MTL, PLY,
// STL, COLLADA and FBX. Its meshes are drawn with their node transforms and
// materials (diffuse, specular, shininess, two-sided, opacity) and their
// diffuse textures from the toolkit's texture table, through two display
// lists made at the first drawing: opaque faces, then blended ones.
#ifndef ORLA_CASSIMPLOADER_H
#define ORLA_CASSIMPLOADER_H

#include "Orla_CObjFromFile.h"
#include "Orla_Material.h"

#include <vector>

class Orla_CAssimpLoader : public Orla_CObjFromFile
{
  public:
    Orla_CAssimpLoader();
    // Releases nothing: neither the display lists nor the textures.
    ~Orla_CAssimpLoader() override;
    // 1 when the file was read (its textures are then in the table), 0 when
    // not, after a line saying why.
    int Load(char* fileName) override;
    // Draws the model in the current OpenGL matrix, with the file's own axes.
    void Render() override;
    // The box around what Render draws, in the same coordinates; zeros when it draws nothing.
    void GetBoundaries(Orla_CPoint* min, Orla_CPoint* max) override;
    // Triangles that Render draws.
    unsigned long TriangleCount();

  private:
    struct Mesh
    {
        std::vector<float> points;  // x, y, z of each point
        std::vector<float> normals; // one per point
        std::vector<float> texels;  // u, v of each point, or empty
        std::vector<unsigned> corners;
        unsigned material;
    };
    struct Material
    {
        Orla_Material look;
        int texture; // entry of the texture table, or -1
        float uvScale[2], uvOffset[2];
    };
    struct Instance
    {
        float matrix[16]; // from the mesh to the model, in OpenGL's order
        unsigned mesh;
    };
    void CompileLists();
    void DrawFaces(bool blended);

    std::vector<Mesh> meshes;
    std::vector<Material> materials;
    std::vector<Instance> instances;
    unsigned lists; // opaque faces, blended ones the next; 0 until compiled
};

#endif
