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
#include "Orla_ErrorScope.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <png.h>
#include <string>
#include <vector>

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
    Orla_Print(ORLA_STREAM_ERR, "3DS Loader: Texture file: %s\n", fileName);
    Orla_Print(ORLA_STREAM_ERR,
               "3DS Loader: Unsupported texture file format ! Only .BMP, .TGA, .JPG/.JPEG and "
               ".PNG !\n\n");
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

namespace
{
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
} // namespace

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

// Decoded TGA pixels, red first, with alpha when the image has it.
static void MakeTgaTexture(unsigned int* texId, const TgaDecoded& image)
{
    GLenum format = image.header.bitsPerPixel == 24 ? GL_RGB : GL_RGBA;
    MakeFilteredTexture(texId, GLint(format), image.header.width, image.header.height, format,
                        image.pixels.data());
}

// The BMP reader's rows (red first, bottom row first) as a new texture; frees the image.
static void MakeBmpTexture(Orla_GLTexture* texture, BmpImage* image)
{
    texture->width = image->sizeX;
    texture->height = image->sizeY;
    MakeFilteredTexture(&texture->texId, 3, texture->width, texture->height, GL_RGB, image->data);
    BmpFree(image);
}

Orla_GLTexture::Orla_GLTexture() : fileName(nullptr), texId(0), width(0), height(0) {}

Orla_GLTexture::Orla_GLTexture(const Orla_GLTexture& other)
    : fileName(other.fileName ? LowerCaseCopy(other.fileName) : nullptr), texId(other.texId),
      width(other.width), height(other.height)
{
}

Orla_GLTexture& Orla_GLTexture::operator=(const Orla_GLTexture& other)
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

Orla_GLTexture::~Orla_GLTexture()
{
    delete[] fileName;
}

void Orla_GLTexture::Load(const char* name)
{
    // One report for the load, whichever loader below failed.
    Orla_FailureScope scope(true);
    if (name == nullptr)
    {
        Orla_Refuse(ORLA_STREAM_ERR, "3DS Loader: Texture file name missing\n");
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
        Orla_Refuse(ORLA_STREAM_ERR, "3DS Loader: Texture file name '%s' holds no name\n", name);
        return;
    }

    if (strstr(fileName, ".bmp") != nullptr)
        LoadBMP(given.c_str());
    else if (strstr(fileName, ".tga") != nullptr)
        LoadTGA(given.c_str());
    else if (strstr(fileName, ".jpg") != nullptr || strstr(fileName, ".jpeg") != nullptr)
        LoadJPG(given.c_str());
    else if (strstr(fileName, ".png") != nullptr)
        LoadPNG(given.c_str());
    else
    {
        PrintUnsupported(given.c_str());
        // The text from the first "." on becomes ".jpg"; a name without one gains it.
        std::string jpeg = given.substr(0, given.find('.')) + ".jpg";
        LoadJPG(jpeg.c_str());
    }
}

void Orla_GLTexture::LoadAs(const char* key, const char* file)
{
    Load(file);
    delete[] fileName;
    fileName = LowerCaseCopy(key != nullptr ? key : "");
}

void Orla_GLTexture::LoadFromResource(const char* name)
{
    Orla_FailureScope scope(true);
    if (name == nullptr)
    {
        Orla_Refuse(ORLA_STREAM_ERR, "3DS Loader: Texture file name missing\n");
        return;
    }
    delete[] fileName;
    fileName = LowerCaseCopy(name);

    if (strstr(fileName, ".bmp") != nullptr)
        LoadBMP(name);
    else if (strstr(fileName, ".tga") != nullptr)
        LoadTGA(name);
    else
    {
        PrintUnsupported(name);
        Orla_Refused("Texture file '%s': unsupported texture file format (only .BMP and .TGA "
                     "here)",
                     name);
    }
}

void Orla_GLTexture::Use()
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texId);
}

// JPEGLoad's rows (blue first, padded to four bytes, bottom row first) as a new
// texture of the object, which keeps OpenGL's default filters.
static void MakeJpegTexture(Orla_GLTexture* texture, unsigned char* pixels, unsigned int jpegWidth,
                            unsigned int jpegHeight)
{
    TextureBindingKeeper keeper;
    glGenTextures(1, &texture->texId);
    glBindTexture(GL_TEXTURE_2D, texture->texId);
    BuildMipmaps(3, int(jpegWidth), int(jpegHeight), GL_BGR_EXT, 4, pixels);
    texture->width = int(jpegWidth);
    texture->height = int(jpegHeight);
}

void Orla_GLTexture::LoadJPG(const char* name)
{
    if (name == nullptr)
        name = "";
    if (!Orla_RequireContext("GLTexture::LoadJPG"))
        return;
    Orla_FailureScope scope(true);
    unsigned int jpegWidth = 0;
    unsigned int jpegHeight = 0;
    std::string path = FindFileIgnoringCase(name);
    unsigned char* pixels = OrlaJpeg::JPEGLoad(path.c_str(), &jpegWidth, &jpegHeight);
    // A file that cannot be read makes no texture object: texId stays 0.
    if (pixels == nullptr)
    {
        // The reader's reason is the cause; the line names the file as given.
        std::string cause = Orla_FailureScope::HasCause() ? Orla_GetLastError() : "";
        Orla_Print(ORLA_STREAM_ERR, "Unable to open file '%s'\n", name);
        if (cause.empty())
            Orla_SetLastError("Unable to open file '%s'", name);
        else
            Orla_SetLastError("Unable to open file '%s': %s", name, cause.c_str());
        return;
    }
    MakeJpegTexture(this, pixels, jpegWidth, jpegHeight);
    delete[] pixels;
}

// Images of more pixels are refused, as by the other readers.
static const uint64_t PNG_MAX_PIXELS = uint64_t(1) << 26;

// Decodes a PNG image in memory into a new texture of the object, upright and
// with its alpha; "" when done, else why not.
static std::string MakePngTexture(const unsigned char* bytes, size_t size, Orla_GLTexture* texture)
{
    std::string fault;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size))
        fault = image.message;
    else if (uint64_t(image.width) * image.height > PNG_MAX_PIXELS)
        fault = "more than 67108864 pixels";
    std::vector<unsigned char> pixels;
    bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (fault.empty())
    {
        image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(image));
        // A negative stride writes the bottom row first, OpenGL's first row.
        if (!png_image_finish_read(&image, nullptr, pixels.data(),
                                   -int(PNG_IMAGE_ROW_STRIDE(image)), nullptr))
            fault = image.message;
    }
    png_image_free(&image);
    if (!fault.empty())
        return fault;
    texture->width = int(image.width);
    texture->height = int(image.height);
    GLenum format = alpha ? GL_RGBA : GL_RGB;
    MakeFilteredTexture(&texture->texId, GLint(format), texture->width, texture->height, format,
                        pixels.data());
    return "";
}

void Orla_GLTexture::LoadPNG(const char* name)
{
    if (name == nullptr)
        name = "";
    std::string path = FindFileIgnoringCase(name);
    std::string refusal;
    uint64_t size = 0;
    FILE* file = OpenCheckedFile(path.c_str(), FILE_CAP_IMAGE, &refusal, &size);
    if (file == nullptr)
    {
        Orla_PrintFailure("Unable to load PNG file '%s': %s\n", name,
                          refusal.empty() ? "cannot open the file" : refusal.c_str());
        return;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    bool read = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    fclose(file);

    std::string fault =
        read ? MakePngTexture(bytes.data(), bytes.size(), this) : "cannot read the file";
    if (!fault.empty())
        Orla_PrintFailure("Unable to load PNG file '%s': %s\n", name, fault.c_str());
}

namespace
{
// The image formats known by their first bytes; TGA has no mark of its own.
enum EncodedFormat
{
    ENCODED_PNG,
    ENCODED_JPEG,
    ENCODED_BMP,
    ENCODED_TGA,
    ENCODED_UNKNOWN
};
} // namespace

static EncodedFormat FormatOfBytes(const unsigned char* data, size_t size)
{
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data == nullptr)
        return ENCODED_UNKNOWN;
    if (size >= 8 && memcmp(data, PNG_SIGNATURE, 8) == 0)
        return ENCODED_PNG;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ENCODED_JPEG;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return ENCODED_BMP;
    // A TGA header: colour-map type 0 or 1 and an image type it can have.
    if (size >= TGA_HEADER_SIZE && data[1] <= 1 &&
        (data[2] == 1 || data[2] == 2 || data[2] == 3 || data[2] == 9 || data[2] == 10 ||
         data[2] == 11))
        return ENCODED_TGA;
    return ENCODED_UNKNOWN;
}

void Orla_GLTexture::LoadEncoded(const char* name, const unsigned char* data, size_t size)
{
    delete[] fileName;
    fileName = LowerCaseCopy(name != nullptr ? name : "");
    if (!Orla_RequireContext("GLTexture::LoadEncoded"))
        return;
    Orla_FailureScope scope(true);
    std::string fault;
    switch (FormatOfBytes(data, size))
    {
    case ENCODED_PNG:
        fault = MakePngTexture(data, size, this);
        break;
    case ENCODED_JPEG:
    {
        unsigned int jpegWidth = 0, jpegHeight = 0;
        unsigned char* pixels =
            OrlaJpeg::JPEGLoadFromMemory(data, size, fileName, &jpegWidth, &jpegHeight);
        if (pixels == nullptr)
            fault = "the JPEG image cannot be decoded";
        else
            MakeJpegTexture(this, pixels, jpegWidth, jpegHeight);
        delete[] pixels;
        break;
    }
    case ENCODED_BMP:
    {
        const char* error = "";
        BmpImage* image = BmpParseFile(data, size, &error);
        if (image == nullptr)
            fault = error;
        else
            MakeBmpTexture(this, image);
        break;
    }
    case ENCODED_TGA:
    {
        TgaDecoded image;
        const char* error = TgaDecode(data, size, &image);
        if (error != nullptr)
            fault = error;
        else
        {
            width = image.header.width;
            height = image.header.height;
            MakeTgaTexture(&texId, image);
        }
        break;
    }
    default:
        fault = "not a PNG, JPEG, BMP or TGA image";
    }
    if (!fault.empty())
        Orla_PrintFailure("Unable to load embedded image '%s': %s\n", fileName, fault.c_str());
}

void Orla_GLTexture::LoadBMP(const char* name)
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
    MakeBmpTexture(this, image);
}

void Orla_GLTexture::LoadTGA(const char* name)
{
    if (name == nullptr)
    {
        Orla_Refused("LoadTGA: no file name");
        return;
    }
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

    // The whole file: its header, colour map and pixels, plain or in runs.
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    bool read = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    fclose(file);
    TgaDecoded image;
    image.header.width = width;
    image.header.height = height;
    const char* fault =
        read ? TgaDecode(bytes.data(), bytes.size(), &image) : "cannot read the file";
    width = image.header.width;
    height = image.header.height;
    if (fault != nullptr)
    {
        Orla_PrintFailure("Unable to load TGA file '%s': %s\n", name, fault);
        return;
    }
    MakeTgaTexture(&texId, image);
}

void Orla_GLTexture::LoadBMPResource(const char* name)
{
    size_t length = 0;
    const unsigned char* data =
        OrlaPlatform::FindEmbeddedResource(name, ORLA_RESOURCE_TYPE_BITMAP, &length);
    // Not found: no line, as always, but the reason for the program.
    if (data == nullptr)
    {
        Orla_Refused("Bitmap resource '%s' not found", name != nullptr ? name : "");
        return;
    }
    const char* error = "";
    BmpImage* image = BmpParseDib(data, length, &error);
    if (image == nullptr)
    {
        Orla_PrintFailure("Unable to load bitmap resource '%s': %s\n", name, error);
        return;
    }
    MakeBmpTexture(this, image);
}

void Orla_GLTexture::LoadTGAResource(const char* name)
{
    size_t length = 0;
    const unsigned char* data =
        OrlaPlatform::FindEmbeddedResource(name, ORLA_RESOURCE_TYPE_TGA, &length);
    if (data == nullptr)
    {
        Orla_Refused("TGA resource '%s' not found", name != nullptr ? name : "");
        return;
    }
    TgaDecoded image;
    image.header.width = width;
    image.header.height = height;
    const char* fault = TgaDecode(data, length, &image);
    width = image.header.width;
    height = image.header.height;
    if (fault != nullptr)
    {
        Orla_PrintFailure("Unable to load TGA resource '%s': %s\n", name, fault);
        return;
    }
    MakeTgaTexture(&texId, image);
}

void Orla_GLTexture::BuildColorTexture(unsigned char red, unsigned char green, unsigned char blue)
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
