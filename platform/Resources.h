/// @file
/// Named, typed data blocks embedded in a program at build time (see
/// kolm_embed_resources in image.cmake), found by name and type at run time.
/// A resource of type BITMAP holds a bitmap as the desktop platform stores one:
/// the BMP file without its 14-byte file header.
#ifndef KOLM_RESOURCES_H
#define KOLM_RESOURCES_H

#include <cstddef>

const char* const RESOURCE_TYPE_BITMAP = "BITMAP";
const char* const RESOURCE_TYPE_TGA = "TGA";

struct EmbeddedResource
{
    const char* name;
    const char* type;
    const unsigned char* data;
    size_t length;
};

/// One generated file's resources; the file links its table in before main runs.
struct EmbeddedResourceTable
{
    const EmbeddedResource* entries;
    size_t count;
    EmbeddedResourceTable* next;
};

/// Orla's own names, in a namespace so that a program's functions of the
/// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
void RegisterEmbeddedResources(EmbeddedResourceTable* table);

/// The read-only bytes of the resource with this name and type (both compared
/// ignoring ASCII case, as the desktop platform does), with their count in
/// *length; null when there is none. The bytes belong to the program.
const unsigned char* FindEmbeddedResource(const char* name, const char* type, size_t* length);
} // namespace OrlaPlatform
using OrlaPlatform::FindEmbeddedResource;
using OrlaPlatform::RegisterEmbeddedResources;

#endif
