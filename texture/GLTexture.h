// One image turned into one mipmapped OpenGL texture object: from a BMP, TGA
// or JPEG file, from an image embedded in the program, or from one colour.
#ifndef GLTEXTURE_H
#define GLTEXTURE_H

class GLTexture
{
  public:
    GLTexture();
    virtual ~GLTexture();

    // Records the lower-cased name as fileName and loads the file by its extension.
    void Load(const char* name);
    // The same for images embedded in the program (BMP and TGA only).
    void LoadFromResource(const char* name);
    // Enables 2D texturing and binds texId.
    void Use();

    void LoadJPG(const char* name);
    void LoadBMP(const char* name);
    void LoadTGA(const char* name);
    void LoadBMPResource(const char* name);
    void LoadTGAResource(const char* name);
    void BuildColorTexture(unsigned char red, unsigned char green, unsigned char blue);

    char* fileName;
    unsigned int texId;
    int width;
    int height;
};

#endif
