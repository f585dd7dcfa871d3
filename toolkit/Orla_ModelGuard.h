// The guard in front of libassimp: what a model file must pass before the
// importer sees it. Files of no format the toolkit reads with libassimp (OFF,
// DirectX, MD2, ... and 3DS, which lib3ds reads) are refused by content and
// name; for the formats on which libassimp 5.2 reads outside its memory,
// leaks, hangs or takes gigabytes (OBJ, PLY, glTF), a checked pre-read of
// the file's bytes refuses what would. Depends on Orla_ModelFormats and the
// checkers of each format.
#ifndef ORLA_MODELGUARD_H
#define ORLA_MODELGUARD_H

#include <cstddef>
#include <cstdint>
#include <string>

struct Orla_ModelFormat;

namespace OrlaGuard
{
// Why a file of this format (null: of none the toolkit knows) is not given to
// libassimp at all; "" when it may be.
std::string ModelRefusal(const Orla_ModelFormat* format);
// How many of the file's first bytes the check of its format needs, given its
// first count bytes and its size: at most the size, at least count.
size_t ModelCheckBytes(const Orla_ModelFormat* format, const unsigned char* head, size_t count,
                       uint64_t size);
// The fault in the file's first count bytes (of size) that libassimp would
// not survive; "" when there is none.
std::string ModelFault(const Orla_ModelFormat* format, const unsigned char* data, size_t count,
                       uint64_t size);
// Whether [p, end) is one number as libassimp's readers of text take one: a
// sign, digits with a fraction (or a fraction alone), an exponent.
bool TextNumber(const char* p, const char* end);
} // namespace OrlaGuard

#endif
