// The checked pre-read of glTF 2.0 files, text and binary: libassimp 5.2
// hands a glTF file whose JSON its glTF reader cannot take to every other
// importer it has, of any format, and trusts a binary file's chunk lengths;
// so the JSON is checked to be what that reader takes (standard JSON, an
// object whose asset names version 2), the chunks to lie within the file,
// and skins to carry what libassimp needs. Depends on nothing.
#ifndef ORLA_GLTFCHECKER_H
#define ORLA_GLTFCHECKER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrlaGuard
{
// How many of the file's first bytes hold its JSON: a binary file's header
// and first chunk, a text file whole; at most size.
size_t GltfJsonBytes(const unsigned char* head, size_t count, uint64_t size);
// The fault in a glTF file's first count bytes (of size; its JSON at least);
// "" when libassimp may read them.
std::string GltfFault(const unsigned char* data, size_t count, uint64_t size);
} // namespace OrlaGuard

#endif
