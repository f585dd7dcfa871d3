// The checked pre-read of OBJ files and their material libraries: the text of
// a file is checked for what makes libassimp 5.2's OBJ importer read outside
// its memory, crash or leak, before libassimp reads it. Depends on nothing.
#ifndef ORLA_OBJCHECKER_H
#define ORLA_OBJCHECKER_H

#include <cstddef>
#include <string>

namespace OrlaGuard
{
// The fault in an OBJ file's bytes (all size of them); "" when libassimp may read them.
std::string ObjFault(const unsigned char* data, size_t size);
// The same for a material library (MTL) that an OBJ file names.
std::string MtlFault(const unsigned char* data, size_t size);
// Takes the blanks (spaces, tabs) off the start of every line, in place; the
// new length. Indents mean nothing in OBJ and MTL, but libassimp passes over
// an indented statement, so the checked text it reads has none.
size_t DropLineIndents(unsigned char* data, size_t size);
} // namespace OrlaGuard

#endif
