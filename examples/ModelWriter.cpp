// 3DS writing through lib3ds: the library's structures filled in and saved.
#include "ModelWriter.h"

#include <cstring>

// Cuts a name that is too long: a 64-byte field keeps 63 characters. room must be at least 1 and
// name not null, so an absent map or material is passed as "".
static void CopyName(char* to, size_t room, const char* name)
{
    strncpy(to, name, room - 1);
    // strncpy writes no terminator when the name fills all the bytes it was given.
    to[room - 1] = '\0';
}

ModelWriter::ModelWriter() : file(lib3ds_file_new()) {}

// Frees the inserted materials, meshes and nodes along with the file, so the pointers that the Add
// methods returned end here too.
ModelWriter::~ModelWriter()
{
    lib3ds_file_free(file);
}

Lib3dsMaterial* ModelWriter::AddMaterial(const char* name, float red, float green, float blue,
                                         const char* map)
{
    Lib3dsMaterial* material = lib3ds_material_new();
    CopyName(material->name, sizeof material->name, name);
    material->diffuse[0] = red;
    material->diffuse[1] = green;
    material->diffuse[2] = blue;
    material->diffuse[3] = 1.0f;
    CopyName(material->texture1_map.name, sizeof material->texture1_map.name, map);
    // From here the file owns the material; the caller may still edit it through the returned
    // pointer until Save.
    lib3ds_file_insert_material(file, material);
    return material;
}

Lib3dsMesh* ModelWriter::AddMesh(const char* name, const std::vector<ModelPoint>& points,
                                 const std::vector<ModelFace>& faces,
                                 const std::vector<ModelTexel>& texels)
{
    Lib3dsMesh* mesh = lib3ds_mesh_new(name);
    lib3ds_mesh_new_point_list(mesh, (Lib3dsDword)points.size());
    // ModelPoint and Lib3dsVector are both three floats, so the bytes are copied as they are.
    for (size_t i = 0; i < points.size(); i++)
        memcpy(mesh->pointL[i].pos, points[i].data(), sizeof(Lib3dsVector));
    if (!texels.empty())
    {
        // There must be as many texels as points, since each belongs to the point of the same
        // index.
        lib3ds_mesh_new_texel_list(mesh, (Lib3dsDword)texels.size());
        for (size_t i = 0; i < texels.size(); i++)
            memcpy(mesh->texelL[i], texels[i].data(), sizeof(Lib3dsTexel));
    }
    lib3ds_mesh_new_face_list(mesh, (Lib3dsDword)faces.size());
    for (size_t i = 0; i < faces.size(); i++)
    {
        // Indices are stored in 16 bits, so they must stay below 65536, which would wrap to 0.
        mesh->faceL[i].points[0] = (Lib3dsWord)faces[i].a;
        mesh->faceL[i].points[1] = (Lib3dsWord)faces[i].b;
        mesh->faceL[i].points[2] = (Lib3dsWord)faces[i].c;
        CopyName(mesh->faceL[i].material, sizeof mesh->faceL[i].material, faces[i].material);
    }
    lib3ds_file_insert_mesh(file, mesh);
    return mesh;
}

Lib3dsNode* ModelWriter::AddNode(const char* name, int id, int parentId)
{
    Lib3dsNode* node = lib3ds_node_new_object();
    CopyName(node->name, sizeof node->name, name);
    node->node_id = (Lib3dsWord)id;
    node->parent_id = parentId < 0 ? LIB3DS_NO_PARENT : (Lib3dsWord)parentId;
    // parent_id has to be set by now: the insert uses it to find the node to hang this one under.
    lib3ds_file_insert_node(file, node);
    return node;
}

// The values go into the track unconverted, so they are in 3DS axes, z up. The node must be an
// object node, as AddNode makes.
void ModelWriter::SetPosition(Lib3dsNode* node, float x, float y, float z)
{
    Lib3dsLin3Key* key = lib3ds_lin3_key_new();
    key->value[0] = x;
    key->value[1] = y;
    key->value[2] = z;
    lib3ds_lin3_track_insert(&node->data.object.pos_track, key);
}

void ModelWriter::SetRotation(Lib3dsNode* node, float degrees, float x, float y, float z)
{
    Lib3dsQuatKey* key = lib3ds_quat_key_new();
    // The key holds radians: 90 degrees become about 1.571.
    key->angle = degrees * 3.14159265f / 180.0f;
    key->axis[0] = x;
    key->axis[1] = y;
    key->axis[2] = z;
    lib3ds_quat_track_insert(&node->data.object.rot_track, key);
}

void ModelWriter::SetScale(Lib3dsNode* node, float x, float y, float z)
{
    Lib3dsLin3Key* key = lib3ds_lin3_key_new();
    key->value[0] = x;
    key->value[1] = y;
    key->value[2] = z;
    lib3ds_lin3_track_insert(&node->data.object.scl_track, key);
}

bool ModelWriter::Save(const char* fileName)
{
    return lib3ds_file_save(file, fileName) != 0;
}
