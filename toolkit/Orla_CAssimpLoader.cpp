// Models of the formats libassimp reads, copied out of its scene into our own
// arrays and drawn like the 3DS models: display lists, the shared texture
// table, the shared materials. Every file libassimp opens (the model, an MTL,
// a glTF buffer) goes through the toolkit's file check.
#include "Orla_CAssimpLoader.h"
#include "3dsLib-Orla.h"
#include "FileCheck.h"
#include "Orla_Error.h"

#include <GL/gl.h>
#include <assimp/cfileio.h>
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/texture.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

using namespace Orla3DS;

// The whole file system libassimp sees: checked opens of regular files.
struct CheckedFiles
{
    // Handed to libassimp as its file access; its UserData points back at this struct, so the
    // struct has to outlive the import.
    aiFileIO io;
    std::string refusal; // the first refusal met, said once the import is over
    std::string refused; // the name it refused
};

// UserData holds the FILE* that OpenFile stored there, so this fits handles made by OpenFile.
static FILE* FileOf(aiFile* file)
{
    return reinterpret_cast<FILE*>(file->UserData);
}

// Returns whole elements, not bytes, as fread does: with size 4, count 10 and 22 bytes left the
// result is 5.
static size_t ReadFile(aiFile* file, char* buffer, size_t size, size_t count)
{
    return fread(buffer, size, count, FileOf(file));
}

static size_t WriteNothing(aiFile*, const char*, size_t, size_t)
{
    return 0;
}

// ftell reports failure as -1, which would turn into a huge size_t; 0 is returned in its place.
static size_t TellFile(aiFile* file)
{
    long at = ftell(FileOf(file));
    return at < 0 ? 0 : size_t(at);
}

// Finds the size by seeking to the end, then puts the old position back so that the reading in
// progress goes on where it was. A failure gives 0.
static size_t SizeOfFile(aiFile* file)
{
    FILE* f = FileOf(file);
    long at = ftell(f);
    if (at < 0 || fseek(f, 0, SEEK_END) != 0)
        return 0;
    long end = ftell(f);
    fseek(f, at, SEEK_SET);
    return end < 0 ? 0 : size_t(end);
}

static void FlushNothing(aiFile*) {}

static aiReturn SeekFile(aiFile* file, size_t offset, aiOrigin origin)
{
    int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
    // Jumps counted from the start or the end are held to the file cap. A relative one is exempt
    // because a step backwards arrives as a huge unsigned number: -4 wraps round to the top of
    // size_t, and the cast to long below makes it -4 again.
    if (offset > size_t(FILE_CAP_3DS) && origin != aiOrigin_CUR)
        return aiReturn_FAILURE;
    return fseek(FileOf(file), long(offset), whence) == 0 ? aiReturn_SUCCESS : aiReturn_FAILURE;
}

// Called by libassimp for the model and for the files it refers to. Null tells it that the file
// could not be opened.
static aiFile* OpenFile(aiFileIO* io, const char* name, const char* mode)
{
    CheckedFiles* files = reinterpret_cast<CheckedFiles*>(io->UserData);
    // The import has no reason to write, so modes that create, truncate or append are turned down
    // before the disk is touched.
    if (name == nullptr || mode == nullptr || strchr(mode, 'w') != nullptr ||
        strchr(mode, 'a') != nullptr)
        return nullptr;
    std::string refusal;
    FILE* file = OpenCheckedFile(name, FILE_CAP_3DS, &refusal);
    if (file == nullptr)
    {
        // An empty refusal means the file could not be opened at all, which is not recorded here.
        // Of several refusals the first is kept, and Load prints it after the import.
        if (!refusal.empty() && files->refusal.empty())
        {
            files->refusal = refusal;
            files->refused = name;
        }
        return nullptr;
    }
    // Belongs to libassimp until it calls CloseFile, which closes the FILE* and deletes this
    // object.
    aiFile* opened = new aiFile;
    opened->ReadProc = ReadFile;
    opened->WriteProc = WriteNothing;
    opened->TellProc = TellFile;
    opened->FileSizeProc = SizeOfFile;
    opened->SeekProc = SeekFile;
    opened->FlushProc = FlushNothing;
    opened->UserData = reinterpret_cast<aiUserData>(file);
    return opened;
}

static void CloseFile(aiFileIO*, aiFile* file)
{
    if (file == nullptr)
        return;
    fclose(FileOf(file));
    delete file;
}

// OpenGL's element order is the transpose of libassimp's rows.
static void ToOpenGL(const aiMatrix4x4& m, float out[16])
{
    const float rows[4][4] = {{m.a1, m.a2, m.a3, m.a4},
                              {m.b1, m.b2, m.b3, m.b4},
                              {m.c1, m.c2, m.c3, m.c4},
                              {m.d1, m.d2, m.d3, m.d4}};
    // The x translation m.a4 is rows[0][3] and lands in out[12], where glMultMatrixf expects it.
    for (int column = 0; column < 4; column++)
        for (int row = 0; row < 4; row++)
            out[4 * column + row] = rows[row][column];
}

// The model's directory with its last separator, or "" without one.
static std::string DirectoryOf(const std::string& name)
{
    // Either kind of slash counts: "models/car.obj" gives "models/", and "car.obj" gives "", so a
    // texture name can be appended directly.
    size_t last = name.find_last_of("/\\");
    return last == std::string::npos ? "" : name.substr(0, last + 1);
}

static float MaterialFloat(const aiMaterial* m, const char* key, unsigned type, unsigned index,
                           float otherwise)
{
    // The count goes in as the room available and comes back as the number of values written. A
    // missing key, another count, or an infinity or NaN gives the caller's default.
    float value = otherwise;
    unsigned count = 1;
    if (aiGetMaterialFloatArray(m, key, type, index, &value, &count) != AI_SUCCESS || count != 1 ||
        !std::isfinite(value))
        return otherwise;
    return value;
}

// Leaves out untouched when the material lacks the key, so the defaults already in it stand. Alpha
// is set to 1 because opacity is read from a key of its own.
static void MaterialColour(const aiMaterial* m, const char* key, unsigned type, unsigned index,
                           float out[4])
{
    aiColor4D colour;
    if (aiGetMaterialColor(m, key, type, index, &colour) == AI_SUCCESS)
    {
        out[0] = colour.r;
        out[1] = colour.g;
        out[2] = colour.b;
        out[3] = 1;
    }
}

// How much of a file the checks below look at.
static const size_t HEAD_BYTES = 1 << 20;

// Faults that make libassimp 5.2 read on at the end of the file for ever,
// refused before it sees them: a PLY header that never ends (a file cut short
// in its header). Null when the file's first bytes show none.
static const char* HangingFault(const std::string& head)
{
    if (head.compare(0, 4, "ply\n") == 0 || head.compare(0, 4, "ply\r") == 0)
    {
        // The search covers the bytes in head, so a header must end within the first HEAD_BYTES
        // (1048576) bytes of the file to pass.
        size_t end = head.find("end_header");
        if (end == std::string::npos)
            return "its PLY header has no end_header line";
    }
    return nullptr;
}

// Normals for a mesh without them: each point's is the sum of its
// triangles' normals, each weighed by its triangle's area.
static void SmoothNormals(const std::vector<float>& points, const std::vector<unsigned>& corners,
                          std::vector<float>* normals)
{
    // Makes one normal per point, parallel to points. The corners must be valid point numbers, as
    // they index both arrays unchecked; Load drops faces that break this.
    normals->assign(points.size(), 0.0f);
    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        const float* a = &points[3 * corners[t]];
        const float* b = &points[3 * corners[t + 1]];
        const float* c = &points[3 * corners[t + 2]];
        float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product is left unnormalised, since its length is twice the triangle's area
        // and that is the weight. For (0,0,0), (2,0,0), (0,2,0) it is (0,0,4), and the area is 2.
        float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                      u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; k++)
            for (int axis = 0; axis < 3; axis++)
                (*normals)[3 * corners[t + k] + axis] += n[axis];
    }
    for (size_t i = 0; i + 2 < normals->size(); i += 3)
    {
        float* n = &(*normals)[i];
        float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A point that no triangle uses, or whose normals cancel out, has length 0; it gets
        // (0,0,1) instead of a division by zero.
        if (length > 0)
            n[0] /= length, n[1] /= length, n[2] /= length;
        else
            n[0] = 0, n[1] = 0, n[2] = 1;
    }
}

// A value of 0 in lists means not compiled yet. The constructor makes no OpenGL call; Render makes
// the lists when first needed.
Orla_CAssimpLoader::Orla_CAssimpLoader() : lists(0) {}

Orla_CAssimpLoader::~Orla_CAssimpLoader() {}

// Checks the file, lets libassimp parse it, then copies materials, meshes and node placements in
// that order, because the later steps check their indices against the earlier arrays. Returns 1 on
// success and 0 on failure. Textures are loaded on the way.
int Orla_CAssimpLoader::Load(char* fileName)
{
    // Emptied before anything can fail, so a failed Load leaves a model that draws nothing rather
    // than the previous one.
    meshes.clear();
    materials.clear();
    instances.clear();
    lists = 0;
    if (fileName == nullptr)
        return 0;
    // The model itself is checked here, so that its refusal or missing file is told exactly.
    std::string refusal;
    FILE* check = OpenCheckedFile(fileName, FILE_CAP_3DS, &refusal);
    if (check == nullptr)
    {
        if (!refusal.empty())
            PrintFileRefusal("Model file", fileName, refusal);
        else
            Orla_PrintFailure("Model file '%s' cannot be read: %s\n", fileName, strerror(errno));
        return 0;
    }
    // Cut to the bytes really read, so a short file is judged by its own content and not by
    // padding.
    std::string head(HEAD_BYTES, '\0');
    head.resize(fread(&head[0], 1, head.size(), check));
    fclose(check);
    const char* fault = HangingFault(head);
    if (fault != nullptr)
    {
        Orla_PrintFailure("Model file '%s' is malformed: %s\n", fileName, fault);
        return 0;
    }

    CheckedFiles files;
    files.io.OpenProc = OpenFile;
    files.io.CloseProc = CloseFile;
    // This is how OpenFile, which is given just the aiFileIO, finds the place to record a refusal.
    files.io.UserData = reinterpret_cast<aiUserData>(&files);
    // Only checked as read: libassimp's own triangulation aborts the program on
    // a mesh that claims polygons it lacks (as a PLY file cut short gives), and
    // its steps after the import free the scene twice when one fails. Polygons
    // are cut into triangles and normals made here instead.
    const aiScene* scene = aiImportFileEx(fileName, aiProcess_ValidateDataStructure, &files.io);
    // Told even when the import succeeded: a refused side file, such as an MTL, need not make
    // libassimp fail.
    if (!files.refusal.empty())
        PrintFileRefusal("Model file", files.refused.c_str(), files.refusal);
    // A scene without a root node has nothing to place, so it counts as unreadable but still has
    // to be released.
    if (scene == nullptr || scene->mRootNode == nullptr)
    {
        Orla_PrintFailure("Model file '%s' cannot be read: %s\n", fileName, aiGetErrorString());
        if (scene != nullptr)
            aiReleaseImport(scene);
        return 0;
    }

    std::string directory = DirectoryOf(fileName);
    // Shared by the whole material loop, so that a texture name refused by a full table is
    // reported once, however many materials use it.
    std::vector<std::string> refused;
    for (unsigned i = 0; i < scene->mNumMaterials; i++)
    {
        const aiMaterial* m = scene->mMaterials[i];
        // The values that hold where the file says nothing. Texture -1 means none; scale 1 and
        // offset 0 leave texture coordinates as they are.
        Material material = {
            {{0.3f, 0.3f, 0.3f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0, false, 1},
            -1,
            {1, 1},
            {0, 0}};
        MaterialColour(m, AI_MATKEY_COLOR_DIFFUSE, material.look.diffuse);
        MaterialColour(m, AI_MATKEY_COLOR_SPECULAR, material.look.specular);
        material.look.shininess = MaterialFloat(m, AI_MATKEY_SHININESS, 0);
        material.look.opacity = MaterialFloat(m, AI_MATKEY_OPACITY, 1);
        int twoSided = 0;
        unsigned one = 1;
        if (aiGetMaterialIntegerArray(m, AI_MATKEY_TWOSIDED, &twoSided, &one) == AI_SUCCESS)
            material.look.twoSided = twoSided != 0;
        aiString map;
        if (aiGetMaterialTexture(m, aiTextureType_DIFFUSE, 0, &map, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr) == AI_SUCCESS &&
            map.length > 0)
        {
            std::string name = map.C_Str();
            if (name[0] == '*')
            {
                // An image the file holds itself ("*0" for the first), keyed by the model's path.
                unsigned index = (unsigned)strtoul(name.c_str() + 1, nullptr, 10);
                // An index past the scene's textures, such as "*3" in a file with two, gives null
                // and ends in the message below.
                const aiTexture* t =
                    index < scene->mNumTextures ? scene->mTextures[index] : nullptr;
                // The path keeps images of different models apart in the shared table: "a.glb*0"
                // and "b.glb*0" are two entries.
                std::string key = std::string(fileName) + name;
                // In libassimp a height of 0 marks an image still in its file format, with mWidth
                // as its length in bytes. Images stored as plain texels take the other branch.
                if (t != nullptr && t->mHeight == 0 && t->pcData != nullptr)
                    material.texture = TextureTableEntry(
                        key.c_str(), key.c_str(), refused,
                        reinterpret_cast<const unsigned char*>(t->pcData), t->mWidth);
                else
                    Orla_Print(ORLA_STREAM_OUT,
                               "Model file '%s': embedded texture '%s' is not loaded\n", fileName,
                               name.c_str());
            }
            else
            {
                // Names are relative to the model, not to the working directory: "wood.png" in
                // "models/car.obj" becomes "models/wood.png". A leading slash marks a full path,
                // which is kept.
                std::string file = name[0] == '/' ? name : directory + name;
                material.texture = TextureTableEntry(file.c_str(), name.c_str(), refused);
            }
            // The struct is filled as a plain array of five floats (translation, scaling,
            // rotation), so a shorter answer is ignored as a whole.
            aiUVTransform transform;
            unsigned size = sizeof transform / sizeof(float);
            if (aiGetMaterialFloatArray(m, _AI_MATKEY_UVTRANSFORM_BASE, aiTextureType_DIFFUSE, 0,
                                        reinterpret_cast<float*>(&transform),
                                        &size) == AI_SUCCESS &&
                size == sizeof transform / sizeof(float))
            {
                material.uvScale[0] = transform.mScaling.x;
                material.uvScale[1] = transform.mScaling.y;
                material.uvOffset[0] = transform.mTranslation.x;
                material.uvOffset[1] = transform.mTranslation.y;
            }
        }
        // Added for every scene material, textured or not, so that positions here match the
        // material indices in the meshes.
        materials.push_back(material);
    }

    for (unsigned i = 0; i < scene->mNumMeshes; i++)
    {
        const aiMesh* m = scene->mMeshes[i];
        Mesh mesh;
        // A material index out of range becomes ~0u, which DrawFaces recognises as no material and
        // draws in grey.
        mesh.material = m->mMaterialIndex < materials.size() ? m->mMaterialIndex : ~0u;
        // The arrays run in parallel: point v is at points[3v], its normal at normals[3v] and its
        // texture coordinates at texels[2v]. One corner number therefore serves all three.
        for (unsigned v = 0; v < m->mNumVertices; v++)
        {
            const aiVector3D& p = m->mVertices[v];
            mesh.points.insert(mesh.points.end(), {p.x, p.y, p.z});
            if (m->mNormals != nullptr)
                mesh.normals.insert(mesh.normals.end(),
                                    {m->mNormals[v].x, m->mNormals[v].y, m->mNormals[v].z});
            if (m->mTextureCoords[0] != nullptr)
                mesh.texels.insert(mesh.texels.end(),
                                   {m->mTextureCoords[0][v].x, m->mTextureCoords[0][v].y});
        }
        // Polygons as fans of triangles; points and lines are not drawn, nor
        // faces whose corners do not exist.
        for (unsigned f = 0; f < m->mNumFaces; f++)
        {
            const aiFace& face = m->mFaces[f];
            bool fits = face.mNumIndices >= 3 && face.mIndices != nullptr;
            for (unsigned k = 0; fits && k < face.mNumIndices; k++)
                fits = face.mIndices[k] < m->mNumVertices;
            // A face of n corners gives n - 2 triangles sharing its first corner: the quad 0 1 2 3
            // becomes 0 1 2 and 0 2 3.
            for (unsigned k = 1; fits && k + 1 < face.mNumIndices; k++)
                mesh.corners.insert(mesh.corners.end(),
                                    {face.mIndices[0], face.mIndices[k], face.mIndices[k + 1]});
        }
        // Files may store zero normals (STL's "facet normal 0 0 0"), which would light nothing.
        bool usable = !mesh.normals.empty();
        // One zero normal is enough to have the whole mesh's normals made anew.
        for (size_t k = 0; usable && k + 2 < mesh.normals.size(); k += 3)
            usable =
                !(mesh.normals[k] == 0 && mesh.normals[k + 1] == 0 && mesh.normals[k + 2] == 0);
        if (!usable)
            SmoothNormals(mesh.points, mesh.corners, &mesh.normals);
        // Kept even when it has no triangles, because nodes refer to meshes by their position in
        // the scene.
        meshes.push_back(std::move(mesh));
    }

    // The node tree, walked with a list of its own so that no depth exhausts the stack.
    std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending = {
        {scene->mRootNode, scene->mRootNode->mTransformation}};
    // Each entry pairs a node with its full placement, the product of the transformations from the
    // root down to it.
    while (!pending.empty())
    {
        const aiNode* node = pending.back().first;
        aiMatrix4x4 placement = pending.back().second;
        pending.pop_back();
        // A mesh named by several nodes gets an instance for each while its points are stored
        // once. Mesh numbers out of range are skipped.
        for (unsigned i = 0; i < node->mNumMeshes; i++)
            if (node->mMeshes[i] < meshes.size())
            {
                Instance instance;
                ToOpenGL(placement, instance.matrix);
                instance.mesh = node->mMeshes[i];
                instances.push_back(instance);
            }
        // Pushed last to first so that the first child is popped first and instances keep the
        // file's order. The parent's matrix stands on the left, so a point goes through the
        // child's transformation first.
        for (unsigned i = node->mNumChildren; i-- > 0;)
            pending.push_back(
                {node->mChildren[i], placement * node->mChildren[i]->mTransformation});
    }
    // The points, corners, materials and matrices kept in the model are copies, so none of them
    // refers to the scene after this.
    aiReleaseImport(scene);
    return 1;
}

// Sends one of the two groups of faces: opaque meshes for false, blended ones for true.
// CompileLists runs it once for each, inside an open display list.
void Orla_CAssimpLoader::DrawFaces(bool blended)
{
    if (blended)
        Orla_BeginBlendedFaces();
    for (const Instance& instance : instances)
    {
        const Mesh& mesh = meshes[instance.mesh];
        const Material* material =
            mesh.material < materials.size() ? &materials[mesh.material] : nullptr;
        // A mesh without a material counts as opaque, so it is drawn in the first pass alone.
        bool blendedMesh = material != nullptr && Orla_IsBlended(material->look);
        if (blendedMesh != blended || mesh.corners.empty())
            continue;
        static const Orla_Material grey = {
            {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1}, {0, 0, 0, 1}, 0, false, 1};
        Orla_ApplyMaterial(material != nullptr ? material->look : grey);
        // Meshes without texture coordinates are drawn untextured even if their material has a
        // map, since texels would be empty. This also guarantees that material is not null where
        // the coordinates are scaled below.
        bool textured = material != nullptr && material->texture >= 0 && !mesh.texels.empty();
        if (textured)
            Textures[material->texture].Use();
        else
            glDisable(GL_TEXTURE_2D);
        glPushMatrix();
        glMultMatrixf(instance.matrix);
        glBegin(GL_TRIANGLES);
        for (unsigned corner : mesh.corners)
        {
            glNormal3fv(&mesh.normals[3 * corner]);
            // Scale comes before offset: a coordinate of 0.5 with scale 2 and offset 0.25 is sent
            // as 1.25.
            if (textured)
                glTexCoord2f(mesh.texels[2 * corner] * material->uvScale[0] + material->uvOffset[0],
                             mesh.texels[2 * corner + 1] * material->uvScale[1] +
                                 material->uvOffset[1]);
            glVertex3fv(&mesh.points[3 * corner]);
        }
        glEnd();
        glPopMatrix();
    }
    // The last mesh may have left texturing on; what follows this list starts with it off.
    glDisable(GL_TEXTURE_2D);
    if (blended)
        Orla_EndBlendedFaces();
}

// Reserves two neighbouring lists: lists for the opaque faces, lists + 1 for the blended ones.
// GL_COMPILE records without drawing. If glGenLists gives 0, lists stays 0 and the next Render
// tries again.
void Orla_CAssimpLoader::CompileLists()
{
    lists = glGenLists(2);
    if (lists == 0)
        return;
    glNewList(lists, GL_COMPILE);
    DrawFaces(false);
    glEndList();
    glNewList(lists + 1, GL_COMPILE);
    DrawFaces(true);
    glEndList();
}

// Needs a current OpenGL context, as the first call compiles the lists. Later calls replay them
// without going through the meshes again.
void Orla_CAssimpLoader::Render()
{
    if (lists == 0)
        CompileLists();
    if (lists == 0)
        return;
    Orla_ModelState state = Orla_BeginModelState();
    // Opaque faces go first so that the blended ones mix with what is already drawn behind them.
    glCallList(lists);
    glCallList(lists + 1);
    Orla_EndModelState(state);
}

// Measures the corners of triangles, not the stored points, so points that no triangle uses do not
// widen the box. With no triangles both corners stay at zero.
void Orla_CAssimpLoader::GetBoundaries(Orla_CPoint* min, Orla_CPoint* max)
{
    bool any = false;
    float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    for (const Instance& instance : instances)
    {
        const Mesh& mesh = meshes[instance.mesh];
        const float* m = instance.matrix;
        for (unsigned corner : mesh.corners)
        {
            const float* p = &mesh.points[3 * corner];
            for (int a = 0; a < 3; a++)
            {
                // Applies the matrix in OpenGL's element order, with the translation in elements
                // 12 to 14: an identity matrix with m[12] = 5 moves x from 1 to 6.
                float v = m[a] * p[0] + m[4 + a] * p[1] + m[8 + a] * p[2] + m[12 + a];
                if (!any || v < low[a])
                    low[a] = v;
                if (!any || v > high[a])
                    high[a] = v;
            }
            // Set after the loop over the axes, so that the first point starts the box on all
            // three; otherwise y and z would be compared with the initial zeros.
            any = true;
        }
    }
    if (min != nullptr)
        *min = Orla_CPoint(low[0], low[1], low[2]);
    if (max != nullptr)
        *max = Orla_CPoint(high[0], high[1], high[2]);
}

// Counts what is drawn, not what is stored: a mesh of 12 triangles placed by two nodes counts as
// 24.
unsigned long Orla_CAssimpLoader::TriangleCount() const
{
    unsigned long count = 0;
    for (const Instance& instance : instances)
        count += meshes[instance.mesh].corners.size() / 3;
    return count;
}
