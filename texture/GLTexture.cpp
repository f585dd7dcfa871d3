// Texture objects from image files, embedded images and single colours (see
// GLTexture.h). Each upload tells OpenGL how its own buffer lays out rows, so
// images of any width come out unsheared.
#include "GLTexture.h"

#include "BmpReader.h"
#include "FileCheck.h"
#include "FileNameCase.h"
#include "Jpegfile.h"
#include "Resources.h"
#include "TgaImage.h"
#include "Orla_Error.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

static char* LowerCaseCopy(const char* name)
{
    size_t length = strlen(name);
    char* copy = new char[length + 1];
    for (size_t i = 0; i <= length; ++i)
    {
        char c = name[i];
        copy[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return copy;
}

// The first stretch without double quotes: leading quotes skipped, the name
// ends at the next one.
static std::string FirstUnquotedStretch(const std::string& name)
{
    size_t start = name.find_first_not_of('"');
    if (start == std::string::npos)
        return std::string();
    size_t end = name.find('"', start);
    return name.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Names the file as the caller gave it (fileName, the table's key, is lower-cased).
static void PrintUnsupported(const char* fileName)
{
    Orla_Print(ORLA_STREAM_OUT, "3DS Loader: Texture file: %s\n", fileName);
    Orla_Print(ORLA_STREAM_OUT,
               "3DS Loader: Unsupported texture file format ! Only .BMP, .TGA and .JPG !\n\n");
}

// The power of two GLU would scale a side to (3 -> 4, 5 -> 4, 6 -> 8), within
// the largest texture OpenGL takes.
static int FittingPowerOfTwo(int value, int largest)
{
    int power = 1;
    while (power * 2 <= value)
        power *= 2;
    if (power > 1 && value >= power + power / 2)
        power *= 2;
    while (power > largest && power > 1)
        power /= 2;
    return power;
}

// gluBuild2DMipmaps loses the top row of images whose width alone needs
// rescaling, so images are brought to powers of two with gluScaleImage first.
// Rows are read as the buffer lays them out: `alignment`, no row length or skips.
static void BuildMipmaps(GLint components, int width, int height, GLenum format, GLint alignment,
                         const unsigned char* pixels)
{
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);

    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    const int fitWidth = FittingPowerOfTwo(width, largest);
    const int fitHeight = FittingPowerOfTwo(height, largest);
    unsigned char* scaled = nullptr;
    if (fitWidth != width || fitHeight != height)
    {
        const size_t pixelBytes = format == GL_RGBA ? 4 : 3;
        scaled = new (std::nothrow) unsigned char[size_t(fitWidth) * fitHeight * pixelBytes];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
        if (scaled != nullptr && gluScaleImage(format, width, height, GL_UNSIGNED_BYTE, pixels,
                                               fitWidth, fitHeight, GL_UNSIGNED_BYTE, scaled) == 0)
        {
            pixels = scaled;
            width = fitWidth;
            height = fitHeight;
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        }
    }
    gluBuild2DMipmaps(GL_TEXTURE_2D, components, width, height, format, GL_UNSIGNED_BYTE, pixels);
    glPopClientAttrib();
    delete[] scaled;
}

// The caller's 2D texture binding and texturing switch, given back when an
// upload is done: loading a texture leaves OpenGL as it found it.
struct TextureBindingKeeper
{
    GLint binding = 0;
    GLboolean enabled = GL_FALSE;
    TextureBindingKeeper()
    {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
        enabled = glIsEnabled(GL_TEXTURE_2D);
    }
    ~TextureBindingKeeper()
    {
        glBindTexture(GL_TEXTURE_2D, GLuint(binding));
        if (enabled)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
    }
};

// A new texture object with the filters of every loader but the JPEG one, built
// from packed rows.
static void MakeFilteredTexture(unsigned int* texId, GLint components, int width, int height,
                                GLenum format, const unsigned char* pixels)
{
    if (!Orla_RequireContext("GLTexture"))
        return;
    TextureBindingKeeper keeper;
    glGenTextures(1, texId);
    glBindTexture(GL_TEXTURE_2D, *texId);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    BuildMipmaps(components, width, height, format, 1, pixels);
}

// TGA pixels as the file stores them (blue first); the block becomes red first.
static void MakeTgaTexture(unsigned int* texId, const TgaHeader& header, unsigned char* pixels,
                           size_t bytes)
{
    TgaSwapRedBlue(pixels, bytes, header.bitsPerPixel);
    GLenum format = header.bitsPerPixel == 24 ? GL_RGB : GL_RGBA;
    MakeFilteredTexture(texId, GLint(format), header.width, header.height, format, pixels);
}

GLTexture::GLTexture() : fileName(nullptr), texId(0), width(0), height(0) {}

GLTexture::GLTexture(const GLTexture& other)
    : fileName(other.fileName ? LowerCaseCopy(other.fileName) : nullptr), texId(other.texId),
      width(other.width), height(other.height)
{
}

GLTexture& GLTexture::operator=(const GLTexture& other)
{
    if (this != &other)
    {
        char* copy = other.fileName ? LowerCaseCopy(other.fileName) : nullptr;
        delete[] fileName;
        fileName = copy;
        texId = other.texId;
        width = other.width;
        height = other.height;
    }
    return *this;
}

GLTexture::~GLTexture()
{
    delete[] fileName;
}

void GLTexture::Load(const char* name)
{
    if (name == nullptr)
    {
        Orla_Print(ORLA_STREAM_OUT, "3DS Loader: Texture file name missing\n");
        return;
    }
    delete[] fileName;
    fileName = LowerCaseCopy(name);

    // The loaders open the name in the caller's case; fileName is the key.
    std::string given = name;
    if (strchr(fileName, '"') != nullptr)
    {
        std::string key = FirstUnquotedStretch(fileName);
        memcpy(fileName, key.c_str(), key.size() + 1);
        given = FirstUnquotedStretch(given);
    }
    if (fileName[0] == '\0')
    {
        Orla_Print(ORLA_STREAM_OUT, "3DS Loader: Texture file name '%s' holds no name\n", name);
        return;
    }

    if (strstr(fileName, ".bmp") != nullptr)
        LoadBMP(given.c_str());
    else if (strstr(fileName, ".tga") != nullptr)
        LoadTGA(given.c_str());
    else if (strstr(fileName, ".jpg") != nullptr)
        LoadJPG(given.c_str());
    else
    {
        PrintUnsupported(given.c_str());
        // The text from the first "." on becomes ".jpg"; a name without one gains it.
        std::string jpeg = given.substr(0, given.find('.')) + ".jpg";
        LoadJPG(jpeg.c_str());
    }
}

void GLTexture::LoadFromResource(const char* name)
{
    if (name == nullptr)
    {
        Orla_Print(ORLA_STREAM_OUT, "3DS Loader: Texture file name missing\n");
        return;
    }
    delete[] fileName;
    fileName = LowerCaseCopy(name);

    if (strstr(fileName, ".bmp") != nullptr)
        LoadBMP(name);
    else if (strstr(fileName, ".tga") != nullptr)
        LoadTGA(name);
    else
        PrintUnsupported(name);
}

void GLTexture::Use()
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texId);
}

void GLTexture::LoadJPG(const char* name)
{
    if (name == nullptr)
        name = "";
    if (!Orla_RequireContext("GLTexture::LoadJPG"))
        return;
    unsigned int jpegWidth = 0;
    unsigned int jpegHeight = 0;
    std::string path = FindFileIgnoringCase(name);
    unsigned char* pixels = JPEGLoad(path.c_str(), &jpegWidth, &jpegHeight);
    // A file that cannot be read makes no texture object: texId stays 0.
    if (pixels == nullptr)
    {
        Orla_PrintFailure("Unable to open file '%s'\n", name);
        return;
    }
    TextureBindingKeeper keeper;
    glGenTextures(1, &texId);
    glBindTexture(GL_TEXTURE_2D, texId);
    // JPEGLoad pads its rows to four bytes.
    BuildMipmaps(3, int(jpegWidth), int(jpegHeight), GL_BGR_EXT, 4, pixels);
    width = int(jpegWidth);
    height = int(jpegHeight);
    delete[] pixels;
}

void GLTexture::LoadBMP(const char* name)
{
    if (name == nullptr)
        name = "";
    std::string path = FindFileIgnoringCase(name);
    const char* error = "";
    BmpImage* image = BmpReadFile(path.c_str(), &error);
    if (image == nullptr)
    {
        Orla_PrintFailure("Unable to load BMP file '%s': %s\n", name, error);
        return;
    }
    width = image->sizeX;
    height = image->sizeY;
    MakeFilteredTexture(&texId, 3, width, height, GL_RGB, image->data);
    BmpFree(image);
}

void GLTexture::LoadTGA(const char* name)
{
    if (name == nullptr)
        return;
    std::string path = FindFileIgnoringCase(name);
    std::string refusal;
    uint64_t size = 0;
    FILE* file = OpenCheckedFile(path.c_str(), FILE_CAP_IMAGE, &refusal, &size);
    if (file == nullptr)
    {
        // One line, as for a refused BMP: the file and why.
        Orla_PrintFailure("Unable to load TGA file '%s': %s\n", name,
                          refusal.empty() ? "cannot open the file" : refusal.c_str());
        return;
    }

    unsigned char head[TGA_HEADER_SIZE];
    size_t got = fread(head, 1, sizeof head, file);
    TgaHeader header;
    const char* fault = TgaHeaderFault(head, got);
    if (fault != nullptr || !TgaParseHeader(head, got, &header))
    {
        Orla_PrintFailure("Unable to load TGA file '%s': %s\n", name,
                          fault ? fault : "not a TGA file");
        fclose(file);
        return;
    }
    width = header.width;
    height = header.height;
    size_t bytes = TgaPixelBytes(header);
    fault = TgaSizeFault(header);
    // The file must hold what its header announces before a block is allocated.
    if (fault == nullptr && size < TGA_HEADER_SIZE + uint64_t(bytes))
        fault = "pixel data cut short";
    unsigned char* pixels = fault == nullptr ? new (std::nothrow) unsigned char[bytes] : nullptr;
    if (fault == nullptr && pixels == nullptr)
        fault = "out of memory";
    if (fault == nullptr && fread(pixels, 1, bytes, file) != bytes)
        fault = "pixel data cut short";
    fclose(file);
    if (fault != nullptr)
    {
        Orla_PrintFailure("Unable to load TGA file '%s': %s\n", name, fault);
        delete[] pixels;
        return;
    }
    MakeTgaTexture(&texId, header, pixels, bytes);
    delete[] pixels;
}

void GLTexture::LoadBMPResource(const char* name)
{
    size_t length = 0;
    const unsigned char* data = FindEmbeddedResource(name, RESOURCE_TYPE_BITMAP, &length);
    if (data == nullptr)
        return;
    const char* error = "";
    BmpImage* image = BmpParseDib(data, length, &error);
    if (image == nullptr)
    {
        Orla_PrintFailure("Unable to load bitmap resource '%s': %s\n", name, error);
        return;
    }
    width = image->sizeX;
    height = image->sizeY;
    MakeFilteredTexture(&texId, 3, width, height, GL_RGB, image->data);
    BmpFree(image);
}

void GLTexture::LoadTGAResource(const char* name)
{
    size_t length = 0;
    const unsigned char* data = FindEmbeddedResource(name, RESOURCE_TYPE_TGA, &length);
    TgaHeader header;
    if (data == nullptr)
        return;
    const char* fault = TgaHeaderFault(data, length);
    if (fault == nullptr && TgaParseHeader(data, length, &header))
    {
        width = header.width;
        height = header.height;
        fault = TgaSizeFault(header);
        if (fault == nullptr && length - TGA_HEADER_SIZE < TgaPixelBytes(header))
            fault = "pixel data cut short";
    }
    if (fault != nullptr)
    {
        Orla_PrintFailure("Unable to load TGA resource '%s': %s\n", name, fault);
        return;
    }
    size_t bytes = TgaPixelBytes(header);
    // The resource's bytes are read-only; the swap needs a block of our own.
    unsigned char* pixels = new (std::nothrow) unsigned char[bytes];
    if (pixels == nullptr)
        return;
    memcpy(pixels, data + TGA_HEADER_SIZE, bytes);
    MakeTgaTexture(&texId, header, pixels, bytes);
    delete[] pixels;
}

void GLTexture::BuildColorTexture(unsigned char red, unsigned char green, unsigned char blue)
{
    unsigned char pixels[12];
    for (int i = 0; i < 4; ++i)
    {
        pixels[i * 3] = red;
        pixels[i * 3 + 1] = green;
        pixels[i * 3 + 2] = blue;
    }
    MakeFilteredTexture(&texId, 3, 2, 2, GL_RGB, pixels);
    width = 2;
    height = 2;
}
