/// @file
/// Marks the declarations a shared Orla library exports. The library is built
/// with hidden visibility, so only what its installed headers declare with
/// ORLA_API is seen from outside, and its own calls bind inside it.
#ifndef ORLA_EXPORT_H
#define ORLA_EXPORT_H

#if defined(__GNUC__)
#define ORLA_API __attribute__((visibility("default")))
#else
#define ORLA_API
#endif

#endif
