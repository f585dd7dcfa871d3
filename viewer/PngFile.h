// PNG files of RGB pictures, through libpng: orla-view's screenshots.
#ifndef ORLA_VIEW_PNGFILE_H
#define ORLA_VIEW_PNGFILE_H

#include <string>

// Writes width by height pixels of three bytes (red, green, blue), rows packed
// and the top row first. False, with *error (when given) set to the reason, on failure.
bool WritePngFile(const char* fileName, int width, int height, const unsigned char* rgb,
                  std::string* error);

#endif
