// Models of the formats libassimp reads: libassimp's points with Orla's own
// triangles, drawn like the 3DS models: display lists, the shared texture
// table, the shared materials. The model's first bytes name its format, and
// libassimp reads the model under a name whose extension is that format's,
// in the model's directory, so that the files it names (an MTL, a glTF
// buffer) are found beside it; every file it opens goes through the
// toolkit's file check. Before libassimp sees a file, the guard in front of
// it (Orla_ModelGuard) refuses other formats and what libassimp would not
// survive; an OBJ file's material libraries pass the guard as they are opened.
#include "Orla_CAssimpLoader.h"
#include "FileCheck.h"
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"
#include "Orla_ModelFormats.h"
#include "Orla_ModelGuard.h"
#include "Orla_ObjChecker.h"
#include "Orla_Pose.h"
#include "Orla_TextureTable.h"
#include "Orla_Triangulate.h"

#include <GL/gl.h>
#include <algorithm>
#include <array>
#include <assimp/GltfMaterial.h>
#include <assimp/cfileio.h>
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <assimp/texture.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

using namespace OrlaGuard;

// The first bytes of a model file, and its size.
struct Orla_ModelBytes
{
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    uint64_t fileSize = 0;
};

// KHR_materials_unlit as libassimp 5.2 marks it (its header for it is deprecated).
static const char* const GLTF_UNLIT = "$mat.gltf.unlit";

static_assert(sizeof(aiVector3D) == 3 * sizeof(float), "libassimp built with float points");

// The whole file system libassimp sees: checked opens of regular files, the
// model's under the name it is imported as.
struct ModelFiles
{
    aiFileIO io;
    std::string importedAs;
    const char* fileName;
    const Orla_ModelBytes* checked; // the model's bytes the guard passed
    std::string refusal;            // the first refusal met, said once the import is over
    std::string refused;            // the name it refused
};

// An open file of libassimp's: a file, or bytes that were checked (so that
// what libassimp reads is what the guard passed, whoever writes the file
// meanwhile).
struct OpenFile
{
    FILE* file = nullptr;
    std::string owned;
    const char* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

static OpenFile* FileOf(aiFile* file)
{
    return reinterpret_cast<OpenFile*>(file->UserData);
}

static size_t ReadFile(aiFile* file, char* buffer, size_t size, size_t count)
{
    OpenFile* f = FileOf(file);
    if (f->file != nullptr)
        return fread(buffer, size, count, f->file);
    if (size == 0 || count > (f->size - f->at) / size)
        count = size == 0 ? 0 : (f->size - f->at) / size;
    memcpy(buffer, f->data + f->at, size * count);
    f->at += size * count;
    return count;
}

static size_t WriteNothing(aiFile*, const char*, size_t, size_t)
{
    return 0;
}

static size_t TellFile(aiFile* file)
{
    OpenFile* f = FileOf(file);
    if (f->file == nullptr)
        return f->at;
    long at = ftell(f->file);
    return at < 0 ? 0 : size_t(at);
}

static size_t SizeOfFile(aiFile* file)
{
    OpenFile* f = FileOf(file);
    if (f->file == nullptr)
        return f->size;
    long at = ftell(f->file);
    if (at < 0 || fseek(f->file, 0, SEEK_END) != 0)
        return 0;
    long end = ftell(f->file);
    fseek(f->file, at, SEEK_SET);
    return end < 0 ? 0 : size_t(end);
}

static void FlushNothing(aiFile*) {}

static aiReturn SeekFile(aiFile* file, size_t offset, aiOrigin origin)
{
    OpenFile* f = FileOf(file);
    if (offset > size_t(FILE_CAP_3DS) && origin != aiOrigin_CUR)
        return aiReturn_FAILURE;
    if (f->file == nullptr)
    {
        // As fseek takes it: an offset from the current place may go back.
        long long base = origin == aiOrigin_SET   ? 0
                         : origin == aiOrigin_CUR ? (long long)f->at
                                                  : (long long)f->size;
        long long to = base + (long long)(long)offset;
        if (to < 0 || to > (long long)f->size)
            return aiReturn_FAILURE;
        f->at = size_t(to);
        return aiReturn_SUCCESS;
    }
    int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
    return fseek(f->file, long(offset), whence) == 0 ? aiReturn_SUCCESS : aiReturn_FAILURE;
}

static bool IsMaterialLibrary(const char* name)
{
    size_t length = strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".mtl") == 0;
}

// Why an open material library may not reach libassimp, read whole into
// *bytes and checked; "" when it may.
static std::string MaterialLibraryFault(FILE* file, std::string* bytes)
{
    char block[65536];
    size_t count;
    while ((count = fread(block, 1, sizeof block, file)) > 0)
        bytes->append(block, count);
    if (ferror(file))
        return std::string("it cannot be read: ") + strerror(errno);
    bytes->resize(DropLineIndents(reinterpret_cast<unsigned char*>(&(*bytes)[0]), bytes->size()));
    std::string fault =
        MtlFault(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    return fault.empty() ? "" : "it is malformed: " + fault;
}

static aiFile* OpenModelFile(aiFileIO* io, const char* name, const char* mode)
{
    ModelFiles* files = reinterpret_cast<ModelFiles*>(io->UserData);
    if (name == nullptr || mode == nullptr || strchr(mode, 'w') != nullptr ||
        strchr(mode, 'a') != nullptr)
        return nullptr;
    OpenFile* open = new OpenFile;
    // The model under the name of its format is the model file itself.
    bool model = files->importedAs == name;
    const char* real = model ? files->fileName : name;
    std::string refusal;
    const Orla_ModelBytes* checked = files->checked;
    if (model && checked != nullptr && checked->size == checked->fileSize)
    {
        open->data = reinterpret_cast<const char*>(checked->data.get());
        open->size = checked->size;
    }
    else
    {
        open->file = OpenCheckedFile(real, FILE_CAP_3DS, &refusal);
        // A material library goes through the guard too; the model loads without a refused one.
        if (open->file != nullptr && IsMaterialLibrary(real))
        {
            refusal = MaterialLibraryFault(open->file, &open->owned);
            fclose(open->file);
            open->file = nullptr;
            open->data = open->owned.data();
            open->size = open->owned.size();
            if (!refusal.empty())
            {
                delete open;
                open = nullptr;
            }
        }
        else if (open->file == nullptr)
        {
            delete open;
            open = nullptr;
        }
    }
    if (open == nullptr)
    {
        if (!refusal.empty() && files->refusal.empty())
        {
            files->refusal = refusal;
            files->refused = real;
        }
        return nullptr;
    }
    aiFile* opened = new aiFile;
    opened->ReadProc = ReadFile;
    opened->WriteProc = WriteNothing;
    opened->TellProc = TellFile;
    opened->FileSizeProc = SizeOfFile;
    opened->SeekProc = SeekFile;
    opened->FlushProc = FlushNothing;
    opened->UserData = reinterpret_cast<aiUserData>(open);
    return opened;
}

static void CloseModelFile(aiFileIO*, aiFile* file)
{
    if (file == nullptr)
        return;
    if (FileOf(file)->file != nullptr)
        fclose(FileOf(file)->file);
    delete FileOf(file);
    delete file;
}

// The file's first bytes (up to count of them) and its size, or false after
// a line saying why it cannot be had.
static bool ReadHead(const char* name, size_t count, Orla_ModelBytes* bytes)
{
    std::string refusal;
    uint64_t size = 0;
    FILE* file = OpenCheckedFile(name, FILE_CAP_3DS, &refusal, &size);
    if (file == nullptr)
    {
        if (!refusal.empty())
            Orla_PrintError("Model file '%s' refused: %s\n", name, refusal.c_str());
        else
            Orla_PrintError("Model file '%s' cannot be read: %s\n", name, strerror(errno));
        return false;
    }
    if (count > size)
        count = size_t(size);
    bytes->data.reset(new unsigned char[count + 1]);
    size_t got = count == 0 ? 0 : fread(bytes->data.get(), 1, count, file);
    bool read = !ferror(file);
    int error = errno;
    fclose(file);
    bytes->size = got;
    bytes->fileSize = size;
    if (!read)
        Orla_PrintError("Model file '%s' cannot be read: %s\n", name, strerror(error));
    return read;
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

static bool HasFloat(const aiMaterial* m, const char* key, unsigned type, unsigned index,
                     float* value)
{
    unsigned count = 1;
    float read = 0;
    if (aiGetMaterialFloatArray(m, key, type, index, &read, &count) != AI_SUCCESS || count != 1 ||
        !std::isfinite(read))
        return false;
    *value = read;
    return true;
}

static float MaterialFloat(const aiMaterial* m, const char* key, unsigned type, unsigned index,
                           float otherwise)
{
    float value = otherwise;
    return HasFloat(m, key, type, index, &value) ? value : otherwise;
}

static int MaterialInteger(const aiMaterial* m, const char* key, unsigned type, unsigned index,
                           int otherwise)
{
    int value = otherwise;
    unsigned one = 1;
    return aiGetMaterialIntegerArray(m, key, type, index, &value, &one) == AI_SUCCESS ? value
                                                                                      : otherwise;
}

static bool MaterialColour(const aiMaterial* m, const char* key, unsigned type, unsigned index,
                           float out[4])
{
    aiColor4D colour;
    if (aiGetMaterialColor(m, key, type, index, &colour) != AI_SUCCESS)
        return false;
    out[0] = colour.r, out[1] = colour.g, out[2] = colour.b, out[3] = colour.a;
    return true;
}

// Normals for a mesh without them: each point's is the sum of its
// triangles' normals, each weighed by its triangle's area.
static void SmoothNormals(const float* points, size_t count, const std::vector<unsigned>& corners,
                          std::vector<float>* normals)
{
    normals->assign(3 * count, 0.0f);
    for (size_t t = 0; t + 2 < corners.size(); t += 3)
    {
        const float* a = &points[3 * corners[t]];
        const float* b = &points[3 * corners[t + 1]];
        const float* c = &points[3 * corners[t + 2]];
        float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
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
        if (length > 0)
            n[0] /= length, n[1] /= length, n[2] /= length;
        else
            n[0] = 0, n[1] = 0, n[2] = 1;
    }
}

// The texture transform as a 2 x 3 matrix on libassimp's texture coordinates.
// glTF's is stored by libassimp in a form of its own (rotation negated, about
// the middle, the offset moved to match v turned over); it is taken back to
// glTF's offset, rotation and scale and applied as glTF says. Other formats'
// scale, then rotation about the middle, then offset.
static void UVMatrix(const aiUVTransform& t, bool gltf, float m[6])
{
    float sx = t.mScaling.x, sy = t.mScaling.y;
    if (gltf)
    {
        double angle = -t.mRotation, c = cos(angle), s = sin(angle);
        double ox = t.mTranslation.x - 0.5 * sx * (-c + s + 1);
        double oy = 0.5 * sy * (s + c - 1) + 1 - sy - t.mTranslation.y;
        // glTF: u' = ox + c sx u - s sy v, v' = oy + s sx u + c sy v, on v = 1 - v
        // of libassimp's points, and the texture read at 1 - v'.
        const float g[6] = {float(c * sx),  float(s * sy), float(ox - s * sy),
                            float(-s * sx), float(c * sy), float(1 - oy - c * sy)};
        memcpy(m, g, sizeof g);
        return;
    }
    double c = cos(t.mRotation), s = sin(t.mRotation);
    // About (0.5, 0.5) of the scaled coordinates, then moved by the offset.
    const float o[6] = {
        float(c * sx), float(-s * sy), float(0.5 - 0.5 * c + 0.5 * s + t.mTranslation.x),
        float(s * sx), float(c * sy),  float(0.5 - 0.5 * s - 0.5 * c + t.mTranslation.y)};
    memcpy(m, o, sizeof o);
}

Orla_CAssimpLoader::Orla_CAssimpLoader() : lists(0), scene(nullptr) {}

Orla_CAssimpLoader::~Orla_CAssimpLoader()
{
    if (scene != nullptr)
        aiReleaseImport(scene);
}

void Orla_CAssimpLoader::Clear()
{
    nodes.clear();
    if (scene != nullptr)
        aiReleaseImport(scene);
    scene = nullptr;
    meshes.clear();
    materials.clear();
    instances.clear();
    lists = 0;
}

int Orla_CAssimpLoader::Load(char* fileName)
{
    // A texture the model goes without is recorded, not the model's failure.
    Orla_FailureScope scope;
    Clear();
    if (fileName == nullptr)
        return scope.Fail("Model file name missing");
    // The first bytes name the format (else the name does); the guard in front
    // of libassimp refuses every other format, and reads as much of the file
    // as the check of its format needs.
    Orla_ModelBytes bytes;
    if (!ReadHead(fileName, ORLA_MODEL_HEAD_BYTES, &bytes))
        return scope.Fail();
    const Orla_ModelFormat* format =
        Orla_ModelFormatOfContent(bytes.data.get(), (unsigned long)bytes.size, bytes.fileSize);
    if (format == nullptr)
        format = Orla_FindModelFormat(fileName);
    std::string refusal = ModelRefusal(format);
    if (!refusal.empty())
    {
        Orla_PrintError("Model file '%s' refused: %s\n", fileName, refusal.c_str());
        return scope.Fail();
    }
    size_t need = ModelCheckBytes(format, bytes.data.get(), bytes.size, bytes.fileSize);
    if (need > bytes.size && !ReadHead(fileName, need, &bytes))
        return scope.Fail();
    // An OBJ file is read whole for its check; libassimp gets it without indents.
    if (format != nullptr && strcmp(format->name, "OBJ") == 0 && bytes.size == bytes.fileSize)
        bytes.size = bytes.fileSize = DropLineIndents(bytes.data.get(), bytes.size);
    std::string fault = ModelFault(format, bytes.data.get(), bytes.size, bytes.fileSize);
    if (!fault.empty())
    {
        Orla_PrintError("Model file '%s' is malformed: %s\n", fileName, fault.c_str());
        return scope.Fail();
    }
    scene = Import(fileName, format, bytes);
    bytes.data.reset();
    if (scene == nullptr)
        return scope.Fail();
    CopyMaterials(fileName, format);
    CopyMeshes();
    PlaceMeshes();
    const char* nothing = NothingToDraw();
    if (nothing != nullptr)
        Orla_Print(ORLA_STREAM_ERR, "Model file '%s' has nothing to draw: %s\n", fileName, nothing);
    return 1;
}

// The scene, imported as the format the content shows (by the extension when
// it shows none); null after a line saying why.
const aiScene* Orla_CAssimpLoader::Import(const char* fileName, const Orla_ModelFormat* format,
                                          const Orla_ModelBytes& checked)
{
    ModelFiles files;
    files.checked = &checked;
    files.io.OpenProc = OpenModelFile;
    files.io.CloseProc = CloseModelFile;
    files.io.UserData = reinterpret_cast<aiUserData>(&files);
    files.fileName = fileName;
    files.importedAs = fileName;
    // The same directory, so that the files it names are found beside it.
    std::string extension = std::string(".") + format->importAs;
    std::string name = fileName;
    bool named = name.size() >= extension.size() &&
                 strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0;
    if (!named)
        files.importedAs = name + extension;
    // No steps after the import: libassimp's triangulation aborts the program
    // on a mesh that claims polygons it lacks (as a PLY file cut short gives),
    // its checks refuse point clouds, and its steps after the import free the
    // scene twice when one fails. Polygons are cut into triangles, indices
    // checked and normals made here instead.
    const aiScene* imported = aiImportFileEx(files.importedAs.c_str(), 0, &files.io);
    if (!files.refusal.empty())
        Orla_PrintError("Model file '%s' refused: %s\n", files.refused.c_str(),
                        files.refusal.c_str());
    if (imported == nullptr || imported->mRootNode == nullptr)
    {
        Orla_PrintError("Model file '%s' cannot be read: %s\n", fileName, aiGetErrorString());
        if (imported != nullptr)
            aiReleaseImport(imported);
        return nullptr;
    }
    return imported;
}

void Orla_CAssimpLoader::CopyMaterials(const char* fileName, const Orla_ModelFormat* format)
{
    bool gltf = format != nullptr && strcmp(format->name, "glTF 2.0") == 0;
    // STL and PLY files carry no materials: libassimp's stand-in (white, with
    // a white highlight) is not the file's, so they get Orla's own grey.
    bool none =
        format != nullptr && (strcmp(format->name, "STL") == 0 || strcmp(format->name, "PLY") == 0);
    for (unsigned i = 0; i < scene->mNumMaterials; i++)
    {
        const aiMaterial* m = scene->mMaterials[i];
        Material material = {Orla_DefaultMaterial(), -1, 0, {1, 0, 0, 0, 1, 0}};
        if (none)
        {
            materials.push_back(material);
            continue;
        }
        float diffuse[4] = {0.8f, 0.8f, 0.8f, 1}, specular[4] = {0, 0, 0, 1};
        bool twoSided = MaterialInteger(m, AI_MATKEY_TWOSIDED, 0) != 0;
        MaterialColour(m, AI_MATKEY_COLOR_DIFFUSE, diffuse);
        if (gltf)
        {
            MaterialColour(m, AI_MATKEY_BASE_COLOR, diffuse);
            material.look = Orla_MetallicRoughnessMaterial(
                diffuse, MaterialFloat(m, AI_MATKEY_METALLIC_FACTOR, 1),
                MaterialFloat(m, AI_MATKEY_ROUGHNESS_FACTOR, 1), twoSided);
            aiString mode;
            if (aiGetMaterialString(m, AI_MATKEY_GLTF_ALPHAMODE, &mode) == AI_SUCCESS)
            {
                std::string text = mode.C_Str();
                material.look.alphaMode = text == "MASK"    ? ORLA_ALPHA_MASK
                                          : text == "BLEND" ? ORLA_ALPHA_BLEND
                                                            : ORLA_ALPHA_OPAQUE;
            }
            else
                material.look.alphaMode = ORLA_ALPHA_OPAQUE;
            material.look.alphaCutoff = MaterialFloat(m, AI_MATKEY_GLTF_ALPHACUTOFF, 0.5f);
            material.look.unlit = MaterialInteger(m, GLTF_UNLIT, 0, 0, 0) != 0;
        }
        else
        {
            MaterialColour(m, AI_MATKEY_COLOR_SPECULAR, specular);
            float strength = MaterialFloat(m, AI_MATKEY_SHININESS_STRENGTH, 1);
            for (int k = 0; k < 3; k++)
                specular[k] *= strength;
            // A file without an exponent asks for no highlight.
            float exponent = MaterialFloat(m, AI_MATKEY_SHININESS, -1);
            material.look = Orla_PhongMaterial(diffuse, specular, exponent,
                                               MaterialFloat(m, AI_MATKEY_OPACITY, 1), twoSided);
        }
        if (MaterialInteger(m, AI_MATKEY_SHADING_MODEL, 0) == aiShadingMode_Unlit)
            material.look.unlit = true;
        aiString map;
        unsigned uvSet = 0;
        if (aiGetMaterialTexture(m, aiTextureType_DIFFUSE, 0, &map, nullptr, &uvSet, nullptr,
                                 nullptr, nullptr, nullptr) == AI_SUCCESS &&
            map.length > 0)
        {
            // An image the file holds itself ("*0" for the first, or named as
            // an FBX file names its embedded maps) is read from memory; others
            // are found beside the model by the texture table's rules.
            const char* name = map.C_Str();
            const aiTexture* held = scene->GetEmbeddedTexture(name);
            if (held == nullptr)
                material.texture = Orla_TextureForMap(fileName, name);
            else if (held->mHeight == 0 && held->pcData != nullptr)
                material.texture = Orla_TextureFromMemory(
                    fileName, name, reinterpret_cast<const unsigned char*>(held->pcData),
                    held->mWidth);
            else
                Orla_Print(ORLA_STREAM_ERR,
                           "Model file '%s': embedded texture '%s' is not loaded\n", fileName,
                           name);
            material.uvSet = uvSet < AI_MAX_NUMBER_OF_TEXTURECOORDS ? uvSet : 0;
            aiUVTransform transform;
            unsigned size = sizeof transform / sizeof(float);
            if (aiGetMaterialFloatArray(m, _AI_MATKEY_UVTRANSFORM_BASE, aiTextureType_DIFFUSE, 0,
                                        reinterpret_cast<float*>(&transform),
                                        &size) == AI_SUCCESS &&
                size == sizeof transform / sizeof(float))
                UVMatrix(transform, gltf, material.uv);
        }
        materials.push_back(material);
    }
}

// The meshes' triangles; their points, normals, texture coordinates and
// colours stay libassimp's, in the scene the model keeps.
void Orla_CAssimpLoader::CopyMeshes()
{
    meshes.resize(scene->mNumMeshes);
    for (unsigned i = 0; i < scene->mNumMeshes; i++)
    {
        const aiMesh* m = scene->mMeshes[i];
        Mesh& mesh = meshes[i];
        mesh.material = m->mMaterialIndex < materials.size() ? m->mMaterialIndex : ~0u;
        unsigned n = m->mVertices != nullptr ? m->mNumVertices : 0;
        mesh.points = reinterpret_cast<const float*>(m->mVertices);
        mesh.pointCount = n;
        mesh.normals = reinterpret_cast<const float*>(m->mNormals);
        const Material* material =
            mesh.material < materials.size() ? &materials[mesh.material] : nullptr;
        unsigned set = material != nullptr && material->texture >= 0 ? material->uvSet : 0;
        mesh.texels = reinterpret_cast<const float*>(m->mTextureCoords[set]);
        mesh.colours = reinterpret_cast<const float*>(m->mColors[0]);
        // Polygons cut into triangles; points and lines are counted, not drawn,
        // nor faces whose corners do not exist.
        mesh.corners.resize(3 * size_t(m->mFaces != nullptr ? m->mNumFaces : 0));
        size_t made = 0;
        for (unsigned f = 0; m->mFaces != nullptr && f < m->mNumFaces; f++)
        {
            const aiFace& face = m->mFaces[f];
            const unsigned* index = face.mIndices;
            if (index == nullptr || face.mNumIndices == 0)
                continue;
            if (face.mNumIndices == 3)
            {
                if (index[0] < n && index[1] < n && index[2] < n)
                {
                    unsigned* out = &mesh.corners[made];
                    out[0] = index[0], out[1] = index[1], out[2] = index[2];
                    made += 3;
                }
                continue;
            }
            bool fits = true;
            for (unsigned k = 0; fits && k < face.mNumIndices; k++)
                fits = index[k] < n;
            if (!fits)
                continue;
            if (face.mNumIndices < 3)
                mesh.pointsAndLines++;
            else
            {
                // The polygon's triangles go after those made so far.
                std::vector<unsigned> polygon;
                Orla_TriangulatePolygon(mesh.points, index, face.mNumIndices, &polygon);
                mesh.corners.resize(made);
                mesh.corners.insert(mesh.corners.end(), polygon.begin(), polygon.end());
                made = mesh.corners.size();
                mesh.corners.resize(made + 3 * size_t(m->mNumFaces - f - 1));
            }
        }
        mesh.corners.resize(made);
        if (m->mFaces == nullptr || m->mNumFaces == 0)
            mesh.pointsAndLines += n;
        // Files may store zero normals (STL's "facet normal 0 0 0"), which would light nothing.
        bool usable = mesh.normals != nullptr;
        for (size_t k = 0; usable && k < 3 * size_t(n); k += 3)
            usable =
                !(mesh.normals[k] == 0 && mesh.normals[k + 1] == 0 && mesh.normals[k + 2] == 0);
        if (!usable)
        {
            SmoothNormals(mesh.points, n, mesh.corners, &mesh.madeNormals);
            mesh.normals = mesh.madeNormals.data();
        }
    }
}

// The node tree, each node after its parent, walked with a list of its own
// so that no depth exhausts the stack, and the meshes placed where it puts them.
void Orla_CAssimpLoader::PlaceMeshes()
{
    std::vector<std::pair<const aiNode*, int>> pending = {{scene->mRootNode, -1}};
    while (!pending.empty())
    {
        const aiNode* node = pending.back().first;
        int parent = pending.back().second;
        pending.pop_back();
        int index = int(nodes.size());
        nodes.push_back({node, parent});
        for (unsigned i = 0; node->mMeshes != nullptr && i < node->mNumMeshes; i++)
            if (node->mMeshes[i] < meshes.size())
            {
                Instance instance;
                instance.mesh = node->mMeshes[i];
                instance.node = unsigned(index);
                instances.push_back(instance);
            }
        for (unsigned i = node->mNumChildren; node->mChildren != nullptr && i-- > 0;)
            if (node->mChildren[i] != nullptr)
                pending.push_back({node->mChildren[i], index});
    }
    std::vector<aiMatrix4x4> world(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
        world[i] = nodes[i].parent < 0
                       ? nodes[i].node->mTransformation
                       : world[size_t(nodes[i].parent)] * nodes[i].node->mTransformation;
    for (Instance& instance : instances)
        ToOpenGL(world[instance.node], instance.matrix);
}

unsigned Orla_CAssimpLoader::AnimationCount() const
{
    return scene != nullptr && scene->mAnimations != nullptr ? scene->mNumAnimations : 0;
}

// Ticks per second when the file gives none, as libassimp's documentation says.
static const double DEFAULT_TICKS = 25;

double Orla_CAssimpLoader::AnimationSeconds(unsigned i) const
{
    if (i >= AnimationCount() || scene->mAnimations[i] == nullptr)
    {
        Orla_Refused("AnimationSeconds: no animation %u (the model holds %u)", i, AnimationCount());
        return 0;
    }
    const aiAnimation* a = scene->mAnimations[i];
    double rate = a->mTicksPerSecond > 0 ? a->mTicksPerSecond : DEFAULT_TICKS;
    return a->mDuration > 0 ? a->mDuration / rate : 0;
}

void Orla_CAssimpLoader::PoseAt(int animation, double seconds)
{
    if (scene == nullptr)
    {
        Orla_Refused("PoseAt: the model holds no file to pose");
        return;
    }
    if (animation >= 0 && unsigned(animation) >= AnimationCount())
        Orla_Refused("PoseAt: no animation %d (the model holds %u); the file's own pose is drawn",
                     animation, AnimationCount());
    const aiAnimation* a = animation >= 0 && unsigned(animation) < AnimationCount()
                               ? scene->mAnimations[animation]
                               : nullptr;
    double ticks = 0;
    if (a != nullptr && std::isfinite(seconds))
    {
        ticks = seconds * (a->mTicksPerSecond > 0 ? a->mTicksPerSecond : DEFAULT_TICKS);
        if (a->mDuration > 0)
        {
            ticks = std::fmod(ticks, a->mDuration);
            if (ticks < 0)
                ticks += a->mDuration;
        }
    }
    // Each node's own transformation, from its channel when it has one.
    std::vector<aiMatrix4x4> local(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
        local[i] = nodes[i].node->mTransformation;
    for (unsigned c = 0; a != nullptr && a->mChannels != nullptr && c < a->mNumChannels; c++)
    {
        const aiNodeAnim* channel = a->mChannels[c];
        if (channel == nullptr)
            continue;
        for (size_t i = 0; i < nodes.size(); i++)
            if (nodes[i].node->mName == channel->mNodeName)
            {
                local[i] = Orla_ChannelAt(channel, ticks);
                break;
            }
    }
    std::vector<aiMatrix4x4> world(nodes.size());
    for (size_t i = 0; i < nodes.size(); i++)
        world[i] = nodes[i].parent < 0 ? local[i] : world[size_t(nodes[i].parent)] * local[i];
    for (Instance& instance : instances)
    {
        const aiMesh* m = scene->mMeshes[instance.mesh];
        // A skinned mesh is placed by its bones alone.
        ToOpenGL(m->mNumBones > 0 && m->mBones != nullptr ? aiMatrix4x4() : world[instance.node],
                 instance.matrix);
    }
    for (size_t i = 0; i < meshes.size(); i++)
    {
        const aiMesh* m = scene->mMeshes[i];
        Mesh& mesh = meshes[i];
        if (m->mNumBones == 0 || m->mBones == nullptr || mesh.pointCount == 0)
            continue;
        std::vector<aiMatrix4x4> bones(m->mNumBones);
        for (unsigned b = 0; b < m->mNumBones; b++)
        {
            const aiBone* bone = m->mBones[b];
            if (bone == nullptr)
                continue;
            for (size_t k = 0; k < nodes.size(); k++)
                if (nodes[k].node->mName == bone->mName)
                {
                    bones[b] = world[k] * bone->mOffsetMatrix;
                    break;
                }
        }
        Orla_SkinMesh(m, bones, &mesh.posedPoints, &mesh.posedNormals);
        mesh.points = mesh.posedPoints.data();
        if (m->mNormals != nullptr && mesh.madeNormals.empty())
            mesh.normals = mesh.posedNormals.data();
        else
        {
            SmoothNormals(mesh.points, mesh.pointCount, mesh.corners, &mesh.madeNormals);
            mesh.normals = mesh.madeNormals.data();
        }
    }
    // The lists hold the old pose.
    if (lists != 0)
        glDeleteLists(lists, 2);
    lists = 0;
}

// Why the model draws nothing, or null when it draws something.
const char* Orla_CAssimpLoader::NothingToDraw() const
{
    unsigned long pointsAndLines = 0;
    bool visible = false, any = false;
    for (const Instance& instance : instances)
    {
        const Mesh& mesh = meshes[instance.mesh];
        pointsAndLines += mesh.pointsAndLines;
        if (mesh.corners.empty())
            continue;
        any = true;
        visible = visible || mesh.material >= materials.size() ||
                  !Orla_IsInvisible(materials[mesh.material].look);
    }
    if (!any)
        return pointsAndLines > 0 ? "it holds only points and lines, no triangles"
                                  : "it holds no triangles";
    // A sum that only a coordinate that is not finite makes other than 0.
    float finite = 0;
    for (const Instance& instance : instances)
        for (int k = 0; k < 16; k++)
            finite += instance.matrix[k] * 0.0f;
    for (const Mesh& mesh : meshes)
        if (!mesh.corners.empty())
            for (size_t k = 0; k < 3 * mesh.pointCount; k++)
                finite += mesh.points[k] * 0.0f;
    if (finite != 0 || std::isnan(finite))
        return "its points are not all finite numbers";
    if (!visible)
        return "every face is fully transparent";
    return nullptr;
}

// Draws the faces of one kind; an instance that mirrors the mesh turns its
// faces' winding, so that culling keeps the faces that look at the eye.
void Orla_CAssimpLoader::DrawFaces(bool blended)
{
    if (blended)
        Orla_BeginBlendedFaces();
    for (const Instance& instance : instances)
    {
        const Mesh& mesh = meshes[instance.mesh];
        const Material* material =
            mesh.material < materials.size() ? &materials[mesh.material] : nullptr;
        bool blendedMesh = material != nullptr && Orla_IsBlended(material->look);
        if (blendedMesh != blended || mesh.corners.empty())
            continue;
        static const Orla_Material grey = Orla_DefaultMaterial();
        const Orla_Material& look = material != nullptr ? material->look : grey;
        Orla_ApplyMaterial(look);
        bool textured = material != nullptr && material->texture >= 0 && mesh.texels != nullptr;
        if (!textured || !Orla_BindTextureEntry(material->texture))
            glDisable(GL_TEXTURE_2D);
        bool coloured = mesh.colours != nullptr;
        if (coloured)
            Orla_BeginVertexColours(look);
        const float* m = instance.matrix;
        float determinant = m[0] * (m[5] * m[10] - m[6] * m[9]) -
                            m[4] * (m[1] * m[10] - m[2] * m[9]) +
                            m[8] * (m[1] * m[6] - m[2] * m[5]);
        if (determinant < 0)
            glFrontFace(GL_CW);
        glPushMatrix();
        glMultMatrixf(instance.matrix);
        const float opacity = look.alphaMode == ORLA_ALPHA_OPAQUE ? 1.0f : look.opacity;
        const float* uv = material != nullptr ? material->uv : nullptr;
        glBegin(GL_TRIANGLES);
        for (unsigned corner : mesh.corners)
        {
            glNormal3fv(&mesh.normals[3 * size_t(corner)]);
            if (coloured)
            {
                const float* c = &mesh.colours[4 * size_t(corner)];
                glColor4f(c[0] * look.diffuse[0], c[1] * look.diffuse[1], c[2] * look.diffuse[2],
                          c[3] * opacity);
            }
            if (textured)
            {
                float u = mesh.texels[3 * size_t(corner)], v = mesh.texels[3 * size_t(corner) + 1];
                glTexCoord2f(uv[0] * u + uv[1] * v + uv[2], uv[3] * u + uv[4] * v + uv[5]);
            }
            glVertex3fv(&mesh.points[3 * size_t(corner)]);
        }
        glEnd();
        glPopMatrix();
        if (determinant < 0)
            glFrontFace(GL_CCW);
        if (coloured)
            Orla_EndVertexColours();
    }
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

// Adds v to the box of axis a; a coordinate that is not a number makes the box so.
static void Extend(float v, int a, float low[3], float high[3], bool first)
{
    if (first || v < low[a] || std::isnan(v))
        low[a] = std::isnan(low[a]) && !first ? low[a] : v;
    if (first || v > high[a] || std::isnan(v))
        high[a] = std::isnan(high[a]) && !first ? high[a] : v;
}

// The box around the drawn meshes; false, with zeros, when there are none.
// An instance that only scales and moves its mesh moves the box of the mesh's
// points; one that turns it moves each drawn point.
bool Orla_CAssimpLoader::Box(float low[3], float high[3]) const
{
    bool any = false;
    for (int a = 0; a < 3; a++)
        low[a] = high[a] = 0;
    std::vector<std::pair<bool, std::array<float, 6>>> own(meshes.size());
    for (const Instance& instance : instances)
    {
        const Mesh& mesh = meshes[instance.mesh];
        if (mesh.corners.empty())
            continue;
        const float* m = instance.matrix;
        bool turns = m[1] != 0 || m[2] != 0 || m[4] != 0 || m[6] != 0 || m[8] != 0 || m[9] != 0;
        if (!turns)
        {
            std::pair<bool, std::array<float, 6>>& box = own[instance.mesh];
            if (!box.first)
            {
                // Over the mesh's points, with a sum that only a coordinate
                // that is not finite makes other than 0.
                float* l = &box.second[0];
                float* h = &box.second[3];
                for (int a = 0; a < 3; a++)
                    l[a] = h[a] = mesh.points[a];
                float finite = 0;
                for (size_t k = 0; k < 3 * mesh.pointCount; k += 3)
                    for (int a = 0; a < 3; a++)
                    {
                        float v = mesh.points[k + a];
                        l[a] = v < l[a] ? v : l[a];
                        h[a] = v > h[a] ? v : h[a];
                        finite += v * 0.0f;
                    }
                if (finite != 0 || std::isnan(finite))
                    for (int a = 0; a < 3; a++)
                        l[a] = h[a] = NAN;
                box.first = true;
            }
            for (int a = 0; a < 3; a++)
                for (int end = 0; end < 2; end++)
                {
                    Extend(m[5 * a] * box.second[3 * end + a] + m[12 + a], a, low, high,
                           !any && end == 0);
                }
            any = true;
            continue;
        }
        for (unsigned corner : mesh.corners)
        {
            const float* p = &mesh.points[3 * size_t(corner)];
            for (int a = 0; a < 3; a++)
                Extend(m[a] * p[0] + m[4 + a] * p[1] + m[8 + a] * p[2] + m[12 + a], a, low, high,
                       !any);
            any = true;
        }
    }
    return any;
}

void Orla_CAssimpLoader::GetBoundaries(Orla_CPoint* min, Orla_CPoint* max)
{
    float low[3], high[3];
    Box(low, high);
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
