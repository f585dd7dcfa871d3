// The checked pre-read of text FBX files: libassimp 5.2 leaks what it has
// parsed and built when the text breaks its grammar or its document lacks
// what the importer goes on to read, so both are checked first: elements of
// a key, values separated by commas and an optional scope in brackets; the
// header's version and the Objects and Connections scopes; and the values
// that the objects, their connections and their typed properties must carry.
// Depends on nothing.
#ifndef ORLA_FBXCHECKER_H
#define ORLA_FBXCHECKER_H

#include <cstddef>
#include <string>

namespace OrlaGuard
{
// The fault in a text FBX file of count bytes, which holds no control
// character but tabs and line ends; "" when libassimp may read it.
std::string FbxTextFault(const unsigned char* data, size_t count);
} // namespace OrlaGuard

#endif
