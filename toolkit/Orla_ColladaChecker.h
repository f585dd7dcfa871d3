// The checked pre-read of COLLADA files: the elements whose text is numbers
// are checked to hold numbers, as many as they claim, before libassimp 5.2
// reads the file (it gives up midway and leaks what it read on one that does
// not). Depends on nothing.
#ifndef ORLA_COLLADACHECKER_H
#define ORLA_COLLADACHECKER_H

#include <cstddef>
#include <string>

namespace OrlaGuard
{
// The fault in a COLLADA file's bytes (all size of them); "" when libassimp may read them.
std::string ColladaFault(const unsigned char* data, size_t size);
} // namespace OrlaGuard

#endif
