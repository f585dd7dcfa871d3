/// @file
/// One image turned into one mipmapped OpenGL texture object: from a BMP, TGA,
/// JPEG or PNG file, from an image embedded in the program or in a model file,
/// or from one colour. Needs the program's OpenGL context to be current.
/// Failed loads leave the object without a usable texture and say why on the
/// console where they can.
#ifndef ORLA_GLTEXTURE_H
#define ORLA_GLTEXTURE_H

#include "Orla_Export.h"

#include <cstddef>

/// One OpenGL texture object made from one image, with the image's size and
/// the name it was loaded by. The texture table of the models keeps these.
class ORLA_API Orla_GLTexture
{
  public:
    /// No texture yet: texId 0, size 0 by 0.
    Orla_GLTexture();
    /// Copies keep their own copy of the name and share the texture object.
    Orla_GLTexture(const Orla_GLTexture& other);
    /// Takes a copy of other's name and shares its texture object.
    Orla_GLTexture& operator=(const Orla_GLTexture& other);
    /// Releases the name only: the texture object may outlive the context.
    virtual ~Orla_GLTexture();

    /// Records the lower-cased name, without its quotes, as fileName and loads the
    /// file by the first of ".bmp", ".tga", ".jpg", ".jpeg", ".png" found in it; any
    /// other name is reported as none of these formats and loads the ".jpg" file with
    /// the same text before its first ".". The file is opened in the case given, or
    /// in another case when only that one exists.
    void Load(const char* name);
    /// Load of file, with key (lower-cased) recorded as fileName instead of the
    /// file's name: the texture table keys a texture by the name a model gives it.
    void LoadAs(const char* key, const char* file);
    /// Records the lower-cased name and loads a ".bmp" or ".tga" file; nothing else.
    void LoadFromResource(const char* name);
    /// Enables 2D texturing and binds texId.
    void Use();

    /// Each loads one file into a new texture object: texId, width and height
    /// are the texture's and the image's; a file that cannot be loaded makes
    /// no texture object (texId stays 0) and says why, as the last error too.
    /// The caller's binding, texturing switch and pixel store stay as they were.
    /// LoadJPG reads JPEG files, LoadBMP BMP files and LoadTGA TGA files.
    ///@{
    void LoadJPG(const char* name);
    void LoadBMP(const char* name);
    void LoadTGA(const char* name);
    ///@}
    /// PNG files through libpng, upright and with their alpha when they have one.
    void LoadPNG(const char* name);
    /// Records the lower-cased name (only a key: nothing is opened) and loads an
    /// image held in memory, size bytes at data that the caller keeps (an image a
    /// model file holds itself): PNG, JPEG, BMP or TGA, known by its bytes, not by
    /// the name; anything else is refused with a line and the last error.
    void LoadEncoded(const char* name, const unsigned char* data, size_t size);
    /// Images embedded with kolm_embed_resources, of type BITMAP and TGA, found
    /// by name; a missing or broken one makes no texture object and says why.
    ///@{
    void LoadBMPResource(const char* name);
    void LoadTGAResource(const char* name);
    ///@}
    /// A 2 by 2 texture of one colour.
    void BuildColorTexture(unsigned char red, unsigned char green, unsigned char blue);

    /// The lower-cased name of the last load, owned by the object; null before one.
    char* fileName;
    /// The OpenGL texture object; 0 when none was made.
    unsigned int texId;
    /// The image's size in pixels; 0 by 0 before a successful load.
    ///@{
    int width;
    int height;
    ///@}
};

#ifndef ORLA_NO_COMPAT_NAMES
/// The texture class's former name, kept for existing programs; define
/// ORLA_NO_COMPAT_NAMES before including this header to leave it out.
typedef Orla_GLTexture GLTexture;
#endif

#endif
