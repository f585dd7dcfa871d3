/// @file
/// The files a scene file names: the scene file itself, each model it names
/// and what each model names in turn, read from the files alone, without an
/// OpenGL context and without loading any model. A program that wants to
/// tell whether two copies show the same world hashes these files' contents.
///
/// What a model names, by format: a 3DS file its materials' texture maps
/// (every map a material names); an OBJ file its material libraries
/// (mtllib), and each library its maps (map_Kd, map_Ka, map_Ks, map_Ns,
/// map_d, map_bump, bump, disp, decal, refl, norm and any other map_...
/// statement); a glTF file (.gltf text, or .glb) the uri of each buffer and
/// image, as written, since the importer opens it so (data: URIs are held
/// inside and name no file); a COLLADA file the images of its library_images
/// (init_from, its %-escapes decoded as the importer decodes them). PLY and
/// STL files name nothing;
/// an FBX file's names are not read (an FBX model is listed alone).
///
/// Paths are resolved as the toolkit's loaders resolve them, so that the list
/// names the files a load would open: a model as the scene reader finds it
/// (from the working directory, else from the scene file's directory), a
/// texture as the texture table finds it (beside the model, letter case
/// ignored, else by its last part beside the model), a material library or
/// glTF buffer beside the file that names it.
#ifndef ORLA_SCENEFILES_H
#define ORLA_SCENEFILES_H

#include "Orla_Export.h"

#include <string>
#include <vector>

/// What part a listed file plays.
enum Orla_NamedFileKind
{
    ORLA_NAMED_SCENE = 0,     ///< the scene file itself
    ORLA_NAMED_MODEL = 1,     ///< a model a scene entry names (FILE)
    ORLA_NAMED_MATERIALS = 2, ///< an OBJ material library (mtllib)
    ORLA_NAMED_TEXTURE = 3,   ///< an image a material names
    ORLA_NAMED_BUFFER = 4     ///< a glTF buffer file
};

/// One file of the list.
struct Orla_NamedFile
{
    /// The path the toolkit opens for it (relative paths from the working directory).
    std::string path;
    /// The name as the naming file writes it.
    std::string name;
    /// The path of the file that names it; "" for the scene file.
    std::string namedBy;
    /// The line of namedBy that names it; 0 for the scene file and for
    /// names read from binary or JSON files (3DS, glTF).
    int line;
    /// Orla_NamedFileKind.
    int kind;
    /// 1 when path is a regular file that can be read; 0 when it is missing
    /// (or cannot be read): such a file is listed all the same.
    int exists;
};

/// Lists in *files the scene file first, then each model in the order of the
/// scene's entries, each followed at once by the files it names (depth first:
/// an OBJ file's library, then that library's maps). A file named again (the
/// same path, letter case kept) is listed once, where it first appears. The
/// list depends only on the files and the working directory, so that every
/// copy that sees the same files lists them alike. Entries that the scene
/// reader leaves out (cut short by the end of the file, after a '}' that
/// closes no family) are left out here too. 1 when the scene was read to its
/// end (missing files are then marked, not refused); 0 when it cannot be
/// read or is not a scene file the reader would accept (the reason, with
/// the file and line, in Orla_GetLastError), *files then holding what was
/// listed before the fault. Prints nothing; needs no context.
ORLA_API int Orla_SceneFiles(const char* sceneFile, std::vector<Orla_NamedFile>* files);

/// The files one model names, as Orla_SceneFiles lists them after the model
/// (without the model itself), appended to *files; paths already in *files
/// are not listed again. 1 when done: also for a model that names nothing,
/// is missing, or whose names cannot be read (a glTF file that is not JSON,
/// a 3DS file that is not one), which adds nothing; 0, with the last error
/// set, for a null name or output. Prints nothing; needs no context.
ORLA_API int Orla_ModelFiles(const char* modelFile, std::vector<Orla_NamedFile>* files);

#endif
