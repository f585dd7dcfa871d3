// A world from a scene file: its digest (SHA-256 of the scene file and of
// every file it names, by content, in the order Orla lists them), which tells
// whether two copies show the same world.
#ifndef KOLM_WORLD_H
#define KOLM_WORLD_H

#include <string>

// The digest's bytes.
constexpr int WORLD_DIGEST_BYTES = 32;

// The digest of the world of sceneFile into digest (32 bytes): true, or false
// with why in *problem (a scene file that cannot be read).
bool WorldDigest(const char* sceneFile, unsigned char* digest, std::string* problem);

#endif
