/*
 * Hashes the contents of a scene's files into one SHA-256, so that two copies can compare worlds
 * by 32 bytes. WorldDigest takes the list from Orla_SceneFiles and feeds each entry through
 * HashFile into one context, so the order of the list counts. Paths are not hashed: the same files
 * in another folder give the same digest.
 */
#include "Kolm_World.h"
#include "Orla_Error.h"
#include "Orla_SceneFiles.h"

#include <cstdio>
#include <openssl/evp.h>
#include <stdint.h>
#include <vector>

// Each file goes in as its length and its bytes, a missing one as a length
// of all ones, so that no two lists of contents hash alike.
static bool HashFile(EVP_MD_CTX* context, const Orla_NamedFile& file)
{
    FILE* f = file.exists ? fopen(file.path.c_str(), "rb") : nullptr;
    uint64_t length = UINT64_MAX;
    std::vector<unsigned char> bytes;
    if (f != nullptr)
    {
        unsigned char piece[65536];
        size_t n;
        while ((n = fread(piece, 1, sizeof piece, f)) > 0)
            bytes.insert(bytes.end(), piece, piece + n);
        bool failed = ferror(f) != 0;
        fclose(f);
        // A read that fails part way counts as a missing file, not as a shorter one.
        if (failed)
            bytes.clear();
        else
            length = bytes.size();
    }
    return EVP_DigestUpdate(context, &length, sizeof length) == 1 &&
           (bytes.empty() || EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1);
}

bool WorldDigest(const char* sceneFile, unsigned char* digest, std::string* problem)
{
    std::vector<Orla_NamedFile> files;
    if (!Orla_SceneFiles(sceneFile, &files))
    {
        *problem = Orla_GetLastError();
        return false;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    for (size_t i = 0; ok && i < files.size(); i++)
        ok = HashFile(context, files[i]);
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == WORLD_DIGEST_BYTES;
    // Reached on failure too; freeing a null context does nothing.
    EVP_MD_CTX_free(context);
    if (!ok)
        *problem = "the digest could not be computed";
    return ok;
}
