// Internal to the toolkit (not installed): where the scene reader finds a
// model a scene file names, so that every reader of scene files agrees.
#ifndef ORLA_SCENEPATH_H
#define ORLA_SCENEPATH_H
#include <string>

// A relative model path is taken from the working directory first and, when no
// file is there, from the scene file's directory (sceneFileName may be null).
std::string Orla_SceneModelPath(const char* sceneFileName, const char* file);

#endif
