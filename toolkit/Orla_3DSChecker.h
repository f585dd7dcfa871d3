// The checked reading of 3DS files: the structure of a file's bytes is checked
// for what would make lib3ds 1.x hang, crash or read outside the data, and only
// then does lib3ds parse them, from memory. Depends on lib3ds only.
#ifndef ORLA_3DSCHECKER_H
#define ORLA_3DSCHECKER_H

#include <cstddef>
#include <lib3ds/file.h>

namespace Orla3DS
{
// Parses 3DS bytes with lib3ds once their structure has been checked to be
// safe for it; null, after a line naming label and the fault, when it is not.
Lib3dsFile* Read3DSData(const unsigned char* data, size_t size, const char* label);
} // namespace Orla3DS
using Orla3DS::Read3DSData;

#endif
