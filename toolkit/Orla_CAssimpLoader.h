/// @file
/// A model read with libassimp: glTF 2.0 (.gltf, .glb), OBJ with its MTL, PLY,
/// STL, COLLADA and FBX. Its meshes are drawn with their node transforms and
/// materials (Orla_Material: colours, highlights, metallic-roughness,
/// two-sided or culled, opacity and alpha modes, unlit), vertex colours and
/// their diffuse textures from the toolkit's texture table (in the UV set and
/// with the transform the material names), through two display lists made
/// at the first drawing: opaque faces, then blended ones.
#ifndef ORLA_CASSIMPLOADER_H
#define ORLA_CASSIMPLOADER_H

#include "Orla_Export.h"
#include "Orla_CObjFromFile.h"
#include "Orla_Material.h"

#include <cstddef>
#include <vector>

struct aiScene;
struct Orla_ModelFormat;

/// Textures come from the model's directory (or from the file itself) into
/// the table that all models share, the 3DS ones too; loading needs a current
/// OpenGL context for them. The model keeps libassimp's scene, whose points
/// it draws without copying them, until it is destroyed or loaded again.
class ORLA_API Orla_CAssimpLoader : public Orla_CObjFromFile
{
  public:
    /// A model with no file yet.
    Orla_CAssimpLoader();
    /// Releases libassimp's scene, but neither the display lists nor the textures.
    ~Orla_CAssimpLoader() override;
    /// 1 when the file was read (its textures are then in the table), 0 when
    /// not, after a line on standard error saying why (the reason in
    /// Orla_GetLastError). The format is the one the content shows, whatever
    /// the extension. A file that was read but has nothing to draw (no
    /// triangles, only points or lines, a box that is not finite, only fully
    /// transparent faces) gives 1 after a line saying so.
    int Load(char* fileName) override;
    using Orla_CObjFromFile::Load;
    /// Draws the model in the current OpenGL matrix, with the file's own axes;
    /// the caller's OpenGL state is left as it was. Needs a current context.
    void Render() override;
    /// The box around what Render draws, in the same coordinates; zeros when it draws nothing.
    void GetBoundaries(Orla_CPoint* min, Orla_CPoint* max) override;
    /// Triangles that Render draws.
    unsigned long TriangleCount() const override;
    const char* NothingToDraw() const override;

    /// Animations the file holds (node transforms and skinned meshes); 0 when none.
    unsigned AnimationCount() const;
    /// The length of animation i in seconds; 0 when there is no such animation.
    double AnimationSeconds(unsigned i) const;
    /// Poses the model as animation i stands at seconds (wrapped into its
    /// length); a negative i is the file's own pose, as loaded. The next
    /// Render draws that pose, and GetBoundaries gives its box. Needs the
    /// OpenGL context the model was drawn in, if it was drawn.
    void PoseAt(int animation, double seconds);

  private:
    /// One mesh of the file, its points in its own frame: libassimp's arrays,
    /// kept with its scene, and Orla's triangles (and normals when it has none).
    struct Mesh
    {
        const float* points = nullptr; // x, y, z of each point
        size_t pointCount = 0;
        const float* normals = nullptr; // x, y, z of each point's
        std::vector<float> madeNormals; // when the file has none
        const float* texels = nullptr;  // u, v, w of each point in its material's UV set
        const float* colours = nullptr; // red, green, blue, alpha of each point
        std::vector<unsigned> corners;
        unsigned material = ~0u;
        unsigned long pointsAndLines = 0;             // faces of one or two corners, not drawn
        std::vector<float> posedPoints, posedNormals; // of a skinned mesh, posed
    };
    /// One node of the file's tree, after its parent.
    struct Node
    {
        const struct aiNode* node;
        int parent; // -1 for the root
    };
    /// One material of the file, with its diffuse texture, the UV set it
    /// reads and its transform.
    struct Material
    {
        Orla_Material look;
        int texture; // entry of the texture table, or -1
        unsigned uvSet;
        // s = a u + b v + c, t = d u + e v + f
        float uv[6];
    };
    /// One drawing of a mesh where a node of the file places it.
    struct Instance
    {
        float matrix[16]; // from the mesh to the model, in OpenGL's order
        unsigned mesh;
        unsigned node;
    };
    void Clear();
    const aiScene* Import(const char* fileName, const Orla_ModelFormat* format,
                          const struct Orla_ModelBytes& checked);
    void CopyMaterials(const char* fileName, const Orla_ModelFormat* format);
    void CopyMeshes();
    void PlaceMeshes();
    bool Box(float low[3], float high[3]) const;
    void CompileLists();
    void DrawFaces(bool blended);

    std::vector<Mesh> meshes;
    std::vector<Material> materials;
    std::vector<Instance> instances;
    std::vector<Node> nodes;
    unsigned lists;       // opaque faces, blended ones the next; 0 until compiled
    const aiScene* scene; // libassimp's, holding the meshes' points; released with the model
};

#endif
