// Finding a file whose name was written in another letter case: models made on
// case-blind file systems name their image files in capitals (IMAGE1.JPG) while
// the file on disk may be image1.jpg.
#ifndef KOLM_FILENAMECASE_H
#define KOLM_FILENAMECASE_H

#include <string>

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// The name itself when such a file exists; otherwise the entry of the same
// directory whose name equals the last component ignoring ASCII case (the first
// in byte order when several do); the name itself when none does.
std::string FindFileIgnoringCase(const char* name);
} // namespace OrlaPlatform
using OrlaPlatform::FindFileIgnoringCase;

#endif
