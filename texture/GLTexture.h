// One image turned into one mipmapped OpenGL texture object: from a BMP, TGA,
// JPEG or PNG file, from an image embedded in the program, or from one colour.
// Needs the program's OpenGL context to be current. Failed loads leave the
// object without a usable texture and say why on the console where they can.
#ifndef GLTEXTURE_H
#define GLTEXTURE_H

#include <cstddef>

class GLTexture
{
  public:
    GLTexture();
    // Copies keep their own copy of the name and share the texture object.
    GLTexture(const GLTexture& other);
    GLTexture& operator=(const GLTexture& other);
    // Releases the name only: the texture object may outlive the context.
    virtual ~GLTexture();

    // Records the lower-cased name, without its quotes, as fileName and loads the
    // file by the first of ".bmp", ".tga", ".jpg", ".png" found in it; any other name
    // loads the ".jpg" file with the same text before its first ".". The file is
    // opened in the case given, or in another case when only that one exists.
    void Load(const char* name);
    // Records the lower-cased name and loads a ".bmp" or ".tga" file; nothing else.
    void LoadFromResource(const char* name);
    // Enables 2D texturing and binds texId.
    void Use();

    void LoadJPG(const char* name);
    void LoadBMP(const char* name);
    void LoadTGA(const char* name);
    // PNG files through libpng, with their alpha when they have one.
    void LoadPNG(const char* name);
    // Records the lower-cased name and loads an image that a model file holds
    // itself (a PNG image; anything else is refused with a line).
    void LoadEncoded(const char* name, const unsigned char* data, size_t size);
    // Images embedded with kolm_embed_resources, of type BITMAP and TGA.
    void LoadBMPResource(const char* name);
    void LoadTGAResource(const char* name);
    // A 2 by 2 texture of one colour.
    void BuildColorTexture(unsigned char red, unsigned char green, unsigned char blue);

    char* fileName;
    unsigned int texId;
    int width;
    int height;
};

#endif
