// The check made before the toolkit reads any file it is given (a scene, a 3DS
// model, an image): only a regular file of bounded size is opened. The open
// does not block, so a FIFO that nobody writes to is refused instead of
// stopping the program, and devices such as /dev/zero are refused before a
// byte is read.
#ifndef KOLM_FILECHECK_H
#define KOLM_FILECHECK_H

#include <cstdint>
#include <cstdio>
#include <string>

const uint64_t FILE_CAP_3DS = uint64_t(256) << 20;
const uint64_t FILE_CAP_IMAGE = uint64_t(256) << 20;
const uint64_t FILE_CAP_SCENE = uint64_t(16) << 20;

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// Opens name for reading (binary) when it is a regular file of at most cap
// bytes. Otherwise null, with *refusal saying why ("it is a FIFO, not a
// regular file", "it is 300000000 bytes, more than the 268435456 allowed") or
// left empty when the file simply cannot be opened (errno then tells why).
// *size, when given, receives the file's size.
FILE* OpenCheckedFile(const char* name, uint64_t cap, std::string* refusal,
                      uint64_t* size = nullptr);

// The line for a refusal: "<what> '<name>' refused: <refusal>\n" on standard output.
void PrintFileRefusal(const char* what, const char* name, const std::string& refusal);
} // namespace OrlaPlatform
using OrlaPlatform::OpenCheckedFile;
using OrlaPlatform::PrintFileRefusal;

#endif
