// Fuzz target: the TGA loader, Orla_GLTexture::LoadTGA on a file and
// LoadTGAResource on an embedded resource, with a real OpenGL context. For a
// plain true-colour header (type 2, no image ID, no colour map, zero origin
// fields) a texture must be made exactly when it has a size, 15, 16, 24 or 32
// bits, rows that are not interleaved and every pixel it announces, and the
// header's size is recorded either way; every other file (colour-mapped, grey,
// run-length encoded, with an image ID or a screen origin) must decode or be
// refused without reading past the data.
#include "FuzzSupport.h"
#include "GLTexture.h"
#include "GlContext.h"
#include "Resources.h"

#include <GL/gl.h>
#include <cstring>

namespace
{

OrlaPlatform::EmbeddedResource resource = {"fuzz", ORLA_RESOURCE_TYPE_TGA, nullptr, 0};
OrlaPlatform::EmbeddedResourceTable table = {&resource, 1, nullptr};

struct Expected
{
    bool known; // a plain true-colour header, whose outcome is foreseen
    bool headerTaken;
    bool texture;
    int width;
    int height;
};

Expected WhatTheLoaderMustDo(const uint8_t* data, size_t size)
{
    static const uint8_t fixed[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Expected e = {true, false, false, 0, 0};
    if (size < 18)
        return e;
    if (memcmp(data, fixed, sizeof fixed) != 0)
    {
        e.known = false;
        return e;
    }
    e.headerTaken = true;
    e.width = data[12] | data[13] << 8;
    e.height = data[14] | data[15] << 8;
    int bits = data[16];
    bool depth = bits == 15 || bits == 16 || bits == 24 || bits == 32;
    e.texture = e.width > 0 && e.height > 0 && depth && (data[17] & 0xC0) == 0 &&
                (size - 18) / size_t((bits + 7) / 8) / size_t(e.width) >= size_t(e.height);
    return e;
}

void Check(Orla_GLTexture& texture, const Expected& e)
{
    if (!e.known)
    {
        if (texture.texId != 0)
            glDeleteTextures(1, &texture.texId);
        texture.texId = 0;
        return;
    }
    if ((texture.texId != 0) != e.texture)
        FuzzFinding(e.texture ? "a proper TGA made no texture" : "an improper TGA made a texture");
    if (e.headerTaken && (texture.width != e.width || texture.height != e.height))
        FuzzFinding("the header's size was not recorded");
    if (texture.texId != 0)
        glDeleteTextures(1, &texture.texId);
    texture.texId = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EnsureGlContext();
    OrlaPlatform::RegisterEmbeddedResources(&table);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Expected e = WhatTheLoaderMustDo(data, size);
    std::string file = WriteScratchFile("image.tga", data, size);
    if (file.empty())
        FuzzFinding("cannot write the scratch file");
    Orla_GLTexture fromFile;
    fromFile.LoadTGA(file.c_str());
    Check(fromFile, e);

    // A block of exactly the input's size, so that reading past it is a finding.
    unsigned char* bytes = new unsigned char[size ? size : 1];
    memcpy(bytes, data, size);
    resource.data = bytes;
    resource.length = size;
    Orla_GLTexture fromResource;
    fromResource.LoadTGAResource("fuzz");
    Check(fromResource, e);
    resource.data = nullptr;
    delete[] bytes;
    return 0;
}
