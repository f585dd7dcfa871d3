// The checked pre-read of PLY files: the header of a file is parsed and its
// elements' counts and sizes checked against the file, and a face's corners
// against the points, for what makes libassimp 5.2's PLY importer read for
// ever, leak, read outside its memory or take far more than the file could
// need, before libassimp reads it. Depends on nothing.
#ifndef ORLA_PLYCHECKER_H
#define ORLA_PLYCHECKER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrlaGuard
{
// The fault in a PLY file's first count bytes (of size); "" when libassimp may read them.
std::string PlyFault(const unsigned char* data, size_t count, uint64_t size);
} // namespace OrlaGuard

#endif
