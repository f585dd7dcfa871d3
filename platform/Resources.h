/// @file
/// Named, typed data blocks embedded in a program at build time (see
/// kolm_embed_resources in image.cmake), found by name and type at run time.
/// A resource of type BITMAP holds a bitmap as the desktop platform stores one:
/// the BMP file without its 14-byte file header.
#ifndef KOLM_RESOURCES_H
#define KOLM_RESOURCES_H

#include <cstddef>

/// The type of a bitmap resource: a BMP file without its 14-byte file header.
const char* const ORLA_RESOURCE_TYPE_BITMAP = "BITMAP";
/// The type of a TGA resource: a whole TGA file.
const char* const ORLA_RESOURCE_TYPE_TGA = "TGA";

/// Orla's own names, in a namespace so that a program's functions of the
/// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
/// One embedded resource: its name and type, and its bytes.
struct EmbeddedResource
{
    /// The name it is found by (compared ignoring ASCII case).
    const char* name;
    /// Its type, ORLA_RESOURCE_TYPE_BITMAP, ORLA_RESOURCE_TYPE_TGA or one of the program's own.
    const char* type;
    /// Its read-only bytes, which belong to the program.
    const unsigned char* data;
    /// The number of bytes at data.
    size_t length;
};

/// One generated file's resources; the file links its table in before main runs.
struct EmbeddedResourceTable
{
    /// The file's resources.
    const EmbeddedResource* entries;
    /// How many there are at entries.
    size_t count;
    /// The table registered before this one; set by RegisterEmbeddedResources.
    EmbeddedResourceTable* next;
};

/// Adds table to those FindEmbeddedResource searches; the table must live until
/// the process ends. The generated files call it before main runs.
void RegisterEmbeddedResources(EmbeddedResourceTable* table);

/// The read-only bytes of the resource with this name and type (both compared
/// ignoring ASCII case, as the desktop platform does), with their count in
/// *length; null when there is none. The bytes belong to the program.
const unsigned char* FindEmbeddedResource(const char* name, const char* type, size_t* length);
} // namespace OrlaPlatform

#ifndef ORLA_NO_COMPAT_NAMES
/// The former global names, kept for existing programs; define
/// ORLA_NO_COMPAT_NAMES before including this header to leave them out.
///@{
const char* const RESOURCE_TYPE_BITMAP = ORLA_RESOURCE_TYPE_BITMAP;
const char* const RESOURCE_TYPE_TGA = ORLA_RESOURCE_TYPE_TGA;
using OrlaPlatform::EmbeddedResource;
using OrlaPlatform::EmbeddedResourceTable;
using OrlaPlatform::FindEmbeddedResource;
using OrlaPlatform::RegisterEmbeddedResources;
///@}
#endif

#endif
