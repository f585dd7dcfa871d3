// The drawing of 3DS models shared by all of them: the current file and
// texture prefix, the loading of a file's maps into the shared texture table,
// and the display lists of lib3ds meshes and nodes, with the box and the
// triangles that drawing covers.
#include "3dsLib-Orla.h"
#include "Orla_Error.h"
#include "Orla_Material.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lib3ds/material.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <string>
#include <vector>

namespace Orla3DS
{
Lib3dsFile* File3DS = nullptr;
char* path = nullptr;
} // namespace Orla3DS

using namespace Orla3DS;

static void LoadMeshTextures(Lib3dsMesh* mesh)
{
    for (Lib3dsDword i = 0; i < mesh->faces; i++)
    {
        const Lib3dsFace& face = mesh->faceL[i];
        if (face.material[0] == '\0')
            continue;
        Lib3dsMaterial* material = lib3ds_file_material_by_name(File3DS, face.material);
        if (material == nullptr || material->texture1_map.name[0] == '\0')
            continue;
        Orla_TextureForMap(path, material->texture1_map.name);
    }
}

// Meshes of this node, then of its descendants, so that every drawn mesh has its textures.
static void LoadNodeTextures(Lib3dsNode* node)
{
    for (; node != nullptr; node = node->next)
    {
        Lib3dsMesh* mesh = lib3ds_file_mesh_by_name(File3DS, node->name);
        if (mesh != nullptr)
            LoadMeshTextures(mesh);
        LoadNodeTextures(node->childs);
    }
}

// The material as Orla draws it: the fixed ambient colour, the diffuse and
// specular colours, shininess 2^(10 x shininess) up to 128, and two-sided
// lighting and opacity as the material asks.
static Orla_Material MaterialOf(const Lib3dsMaterial* material)
{
    return Orla_3DSMaterial(material->diffuse, material->specular, material->shininess,
                            material->two_sided != 0, material->transparency);
}

// Faces without a material: grey, one-sided, opaque; the shininess stays.
static void SetDefaultMaterial()
{
    static const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f};
    static const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f};
    static const GLfloat specular[] = {0.0f, 0.0f, 0.0f, 1.0f};
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
}

// A face is drawn only when its corners name existing points.
static bool FaceFitsMesh(const Lib3dsMesh* mesh, const Lib3dsFace& face)
{
    for (int k = 0; k < 3; k++)
        if (face.points[k] >= mesh->points)
            return false;
    return true;
}

// A face is textured only when its corners also name existing texture coordinates.
static bool FaceHasTexels(const Lib3dsMesh* mesh, const Lib3dsFace& face)
{
    for (int k = 0; k < 3; k++)
        if (face.points[k] >= mesh->texels)
            return false;
    return true;
}

static Lib3dsMaterial* FaceMaterial(const Lib3dsFace& face)
{
    return face.material[0] != '\0' ? lib3ds_file_material_by_name(File3DS, face.material)
                                    : nullptr;
}

static bool FaceIsBlended(const Lib3dsFace& face)
{
    Lib3dsMaterial* material = FaceMaterial(face);
    return material != nullptr && Orla_IsBlended(MaterialOf(material));
}

// Records the faces of one kind (opaque or blended) into list, with the points
// brought back from their world placement to the mesh's own frame.
static void CompileFaces(Lib3dsMesh* mesh, const std::vector<Lib3dsFace>& faces,
                         const std::vector<float>& normals, GLuint list, bool blended)
{
    glNewList(list, GL_COMPILE);
    if (blended)
        Orla_BeginBlendedFaces();
    Lib3dsMatrix inverse;
    lib3ds_matrix_copy(inverse, mesh->matrix);
    if (lib3ds_matrix_inv(inverse))
        glMultMatrixf(&inverse[0][0]);
    for (size_t i = 0; i < faces.size(); i++)
    {
        const Lib3dsFace& face = faces[i];
        if (FaceIsBlended(face) != blended)
            continue;
        Lib3dsMaterial* material = FaceMaterial(face);
        int textured = 0;
        if (material != nullptr)
        {
            Orla_ApplyMaterial(MaterialOf(material));
            if (material->texture1_map.name[0] != '\0')
                textured = UseTexture(material->texture1_map.name);
        }
        else
            SetDefaultMaterial();
        bool texels = mesh->texels != 0 && FaceHasTexels(mesh, face);
        // Untextured faces must not take the texture of the faces drawn before them.
        if (!textured || !texels)
            glDisable(GL_TEXTURE_2D);
        // The map's tiling and offset, as the material gives them.
        const float* scale = material != nullptr ? material->texture1_map.scale : nullptr;
        const float* offset = material != nullptr ? material->texture1_map.offset : nullptr;
        glBegin(GL_TRIANGLES);
        for (int k = 0; k < 3; k++)
        {
            glNormal3fv(&normals[9 * i + 3 * k]);
            if (texels)
            {
                const float* uv = mesh->texelL[face.points[k]];
                if (scale != nullptr && scale[0] != 0 && scale[1] != 0)
                    glTexCoord2f(uv[0] * scale[0] + offset[0], uv[1] * scale[1] + offset[1]);
                else
                    glTexCoord2fv(uv);
            }
            glVertex3fv(mesh->pointL[face.points[k]].pos);
        }
        glEnd();
    }
    glDisable(GL_TEXTURE_2D);
    if (blended)
        Orla_EndBlendedFaces();
    glEndList();
}

// Records the mesh into two new display lists, its opaque faces into the
// first and its blended ones into the one after it; 0 when none can be made.
static GLuint CompileMesh(Lib3dsMesh* mesh)
{
    GLuint lists = glGenLists(2);
    if (lists == 0)
        return 0;
    std::vector<Lib3dsFace> faces;
    for (Lib3dsDword i = 0; i < mesh->faces; i++)
        if (FaceFitsMesh(mesh, mesh->faceL[i]))
            faces.push_back(mesh->faceL[i]);
    std::vector<float> normals(9 * faces.size());
    if (!faces.empty())
    {
        // Normals of the drawn faces only, so that lib3ds never meets a bad corner.
        Lib3dsMesh drawn = *mesh;
        drawn.faces = (Lib3dsDword)faces.size();
        drawn.faceL = faces.data();
        lib3ds_mesh_calculate_normals(&drawn, (Lib3dsVector*)normals.data());
    }
    CompileFaces(mesh, faces, normals, lists, false);
    CompileFaces(mesh, faces, normals, lists + 1, true);
    return lists;
}

// Records the node's mesh into a new display list; 0 when the node has no mesh.
static int CompileNode(Lib3dsNode* node)
{
    Lib3dsMesh* mesh = lib3ds_file_mesh_by_name(File3DS, node->name);
    if (mesh == nullptr)
        return 0;
    node->user.d = CompileMesh(mesh);
    return node->user.d != 0;
}

// Where a mesh's points land in the model's drawing, before the model's turn to y up.
typedef void (*MeshVisit)(Lib3dsMesh* mesh, const Lib3dsMatrix placement, void* data);

static void MultiplyInto(Lib3dsMatrix result, const Lib3dsMatrix a, const Lib3dsMatrix b)
{
    // OpenGL order: result = a * b, b applied to the points first.
    Lib3dsMatrix r;
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += a[k][row] * b[col][k];
            r[col][row] = sum;
        }
    lib3ds_matrix_copy(result, r);
}

// The placement of each drawn node's mesh as RenderNode draws it: node matrix,
// pivot, then the inverse of the mesh matrix.
static void VisitNodes(Lib3dsNode* node, MeshVisit visit, void* data)
{
    for (; node != nullptr; node = node->next)
    {
        VisitNodes(node->childs, visit, data);
        if (node->type != LIB3DS_OBJECT_NODE || strcmp(node->name, "$$$DUMMY") == 0)
            continue;
        Lib3dsMesh* mesh = lib3ds_file_mesh_by_name(File3DS, node->name);
        if (mesh == nullptr)
            continue;
        Lib3dsMatrix placement, inverse;
        lib3ds_matrix_copy(placement, node->matrix);
        const Lib3dsVector& pivot = node->data.object.pivot;
        for (int row = 0; row < 3; row++)
            placement[3][row] -= placement[0][row] * pivot[0] + placement[1][row] * pivot[1] +
                                 placement[2][row] * pivot[2];
        lib3ds_matrix_copy(inverse, mesh->matrix);
        if (lib3ds_matrix_inv(inverse))
            MultiplyInto(placement, placement, inverse);
        visit(mesh, placement, data);
    }
}

// Every drawn mesh with its placement; a file without keyframer nodes draws
// each of its meshes once, where the file stores its points.
static void VisitDrawnMeshes(Lib3dsFile* file, MeshVisit visit, void* data)
{
    if (file->nodes != nullptr)
    {
        VisitNodes(file->nodes, visit, data);
        return;
    }
    Lib3dsMatrix identity;
    lib3ds_matrix_identity(identity);
    for (Lib3dsMesh* mesh = file->meshes; mesh != nullptr; mesh = mesh->next)
        visit(mesh, identity, data);
}

struct Box
{
    bool any;
    float min[3], max[3];
};

static void GrowBox(Lib3dsMesh* mesh, const Lib3dsMatrix m, void* data)
{
    Box* box = (Box*)data;
    for (Lib3dsDword i = 0; i < mesh->faces; i++)
    {
        const Lib3dsFace& face = mesh->faceL[i];
        if (!FaceFitsMesh(mesh, face))
            continue;
        for (int k = 0; k < 3; k++)
        {
            const float* p = mesh->pointL[face.points[k]].pos;
            // Then the model's turn by -90 degrees about x: (x, y, z) becomes (x, z, -y).
            float x = m[0][0] * p[0] + m[1][0] * p[1] + m[2][0] * p[2] + m[3][0];
            float y = m[0][1] * p[0] + m[1][1] * p[1] + m[2][1] * p[2] + m[3][1];
            float z = m[0][2] * p[0] + m[1][2] * p[1] + m[2][2] * p[2] + m[3][2];
            float turned[3] = {x, z, -y};
            for (int a = 0; a < 3; a++)
            {
                if (!box->any || turned[a] < box->min[a])
                    box->min[a] = turned[a];
                if (!box->any || turned[a] > box->max[a])
                    box->max[a] = turned[a];
            }
            box->any = true;
        }
    }
}

static void CountFaces(Lib3dsMesh* mesh, const Lib3dsMatrix, void* data)
{
    for (Lib3dsDword i = 0; i < mesh->faces; i++)
        *(unsigned long*)data += FaceFitsMesh(mesh, mesh->faceL[i]) ? 1 : 0;
}

void Orla3DS::Init3DSLoader(Lib3dsFile* file)
{
    File3DS = file;
}

void Orla3DS::LoadTextures(Lib3dsFile* file, const char* modelName)
{
    if (file == nullptr)
    {
        Orla_Fatal(1, 0, "ERROR: LoadTexture: Invalid 3DS file !\n");
        return;
    }
    path = strdup(Orla_ModelDirectory(modelName).c_str());
    File3DS = file;
    if (file->nodes != nullptr)
        LoadNodeTextures(file->nodes);
    else
        for (Lib3dsMesh* mesh = file->meshes; mesh != nullptr; mesh = mesh->next)
            LoadMeshTextures(mesh);
}

int Orla3DS::UseTexture(const char* mapName)
{
    if (Orla_BindTextureEntry(
            Orla_FindTextureEntry(Orla_TextureKey(path != nullptr ? path : "", mapName))))
        return 1;
    // Drawing goes on without it: recorded, not a failure of the drawing call.
    Orla_Print(ORLA_STREAM_ERR, "Undefined texture '%s'\n", mapName);
    Orla_SetLastError("Undefined texture '%s'", mapName);
    return 0;
}

// Calls the lists of the kinds of faces asked for: a mesh's opaque faces are
// in its first list, its blended ones in the next.
static void CallFaceLists(GLuint lists, int faces)
{
    if (faces & ORLA_FACES_OPAQUE)
        glCallList(lists);
    if (faces & ORLA_FACES_BLENDED)
        glCallList(lists + 1);
}

void Orla3DS::RenderNode(Lib3dsNode* node)
{
    RenderNodeFaces(node, ORLA_FACES_ALL);
}

void Orla3DS::RenderNodeFaces(Lib3dsNode* node, int faces)
{
    for (Lib3dsNode* child = node->childs; child != nullptr; child = child->next)
        RenderNodeFaces(child, faces);
    if (node->type != LIB3DS_OBJECT_NODE || strcmp(node->name, "$$$DUMMY") == 0)
        return;
    if (node->user.d == 0 && !CompileNode(node))
        return;
    const Lib3dsVector& pivot = node->data.object.pivot;
    glPushMatrix();
    glMultMatrixf(&node->matrix[0][0]);
    glTranslatef(-pivot[0], -pivot[1], -pivot[2]);
    CallFaceLists(node->user.d, faces);
    glPopMatrix();
}

void Orla3DS::RenderMeshesWithoutNodes(Lib3dsFile* file, int faces)
{
    for (Lib3dsMesh* mesh = file->meshes; mesh != nullptr; mesh = mesh->next)
    {
        if (mesh->user.d == 0)
            mesh->user.d = CompileMesh(mesh);
        if (mesh->user.d == 0)
            continue;
        // The list brings the points into the mesh's frame (when its matrix can be
        // inverted); the matrix puts them back where the file stores them.
        Lib3dsMatrix inverse;
        lib3ds_matrix_copy(inverse, mesh->matrix);
        glPushMatrix();
        if (lib3ds_matrix_inv(inverse))
            glMultMatrixf(&mesh->matrix[0][0]);
        CallFaceLists((GLuint)mesh->user.d, faces);
        glPopMatrix();
    }
}

int Orla3DS::GetModelBounds(Lib3dsFile* file, float min[3], float max[3])
{
    Box box = {false, {0, 0, 0}, {0, 0, 0}};
    if (file != nullptr)
    {
        Lib3dsFile* current = File3DS;
        File3DS = file;
        lib3ds_file_eval(file, 0.0f);
        VisitDrawnMeshes(file, GrowBox, &box);
        File3DS = current;
    }
    for (int a = 0; a < 3; a++)
    {
        min[a] = box.min[a];
        max[a] = box.max[a];
    }
    return box.any ? 1 : 0;
}

unsigned long Orla3DS::CountModelTriangles(Lib3dsFile* file)
{
    unsigned long count = 0;
    if (file == nullptr)
        return 0;
    Lib3dsFile* current = File3DS;
    File3DS = file;
    VisitDrawnMeshes(file, CountFaces, &count);
    File3DS = current;
    return count;
}
