/// @file
/// The scene-file reader: builds the 3DS models that a scene file lists, with
/// their names, places, turns, sizes and families, into the scene graph.
/// Every problem in a file is a fatal error (Orla_Error.h): by default the
/// program ends with a message (exit status 1); under a handler that returns,
/// reading stops there and Failed() says so.
#ifndef ORLA_SCENE_H
#define ORLA_SCENE_H

#include "Orla_Export.h"
#include "Orla_CGeometricObject.h"
#include "Orla_Matrix.h"

#include <cstdio>

/// Room for a line of at most 999 characters and its end; every word of a line fits in it.
#define ORLA_SCENE_LINE_SIZE 1000

/// Results of GetNextObject and ReadObject.
enum
{
    ORLA_SCENE_ENTRY = 0,
    ORLA_SCENE_OPEN_FAMILY = 1,
    ORLA_SCENE_CLOSE_FAMILY = 2,
    ORLA_SCENE_END_OF_FILE = 3,
    /// Reading stopped at a fault (after the fatal error, when its handler returned).
    ORLA_SCENE_FAILED = -1
};

/// Line kinds given by the line parsers.
enum
{
    ORLA_LINE_OTHER = 4,
    ORLA_LINE_FILE = 5,
    ORLA_LINE_NAME = 6,
    ORLA_LINE_POS = 7,
    ORLA_LINE_ROT = 8,
    ORLA_LINE_ESC = 9
};

class Orla_Scene;

/// The reader Orla_Init made for its scene file; null without one.
extern ORLA_API Orla_Scene* ORLA_SCENE;

class ORLA_API Orla_Scene
{
  public:
    /// Reads the whole file into the scene graph under parent.
    Orla_Scene(const char* fileName, Orla_CGeometricObject* parent);

    /// 1 when the file could be opened (it becomes the reader's file), 0 when not.
    int OpenSceneFile(const char* fileName);
    /// The next line, without its end and leading blanks, in buffer (ORLA_SCENE_LINE_SIZE
    /// bytes); null at the end of the file, the buffer then unchanged.
    char* ReadLine(char* buffer);
    /// One item: an entry into the six outputs (name and file: ORLA_SCENE_LINE_SIZE bytes),
    /// or a brace, or the end of the file.
    int GetNextObject(char* name, char* file, Orla_CPoint* position, Orla_CPoint* scale,
                      Orla_CPoint* axis, float* angle);
    /// One item; an entry is loaded and its object attached to parent.
    int ReadObject(Orla_CGeometricObject* parent, Orla_CPoint* position, Orla_CPoint* scale,
                   Orla_CPoint* axis, float* angle);
    /// Items up to the end of parent's family.
    void ReadFamily(Orla_CGeometricObject* parent);

    /// 1 when reading stopped at a fault, 0 when the file was read to its end.
    int Failed() const { return failed ? 1 : 0; }

    char* sceneFileName;
    FILE* sceneFile;
    /// The number of the line that ReadLine gave last, for the messages of faults.
    int lineNumber;

  private:
    /// The fatal error of a fault: the message and the line that names the scene
    /// file and line; ORLA_SCENE_FAILED when the error handler returns.
    int Fail(const char* message);
    bool lineEnded;
    bool failed;
};

/// Orla's own names, in a namespace so that a program's functions of the
/// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaScene
{
/// word (ORLA_SCENE_LINE_SIZE bytes) gets the second word; a missing value leaves it alone.
ORLA_API int ParseLineOfNAME(const char* line, char* word);
ORLA_API int ParseLineOfXYZ(const char* line, Orla_CPoint* point);
ORLA_API int ParseLineOfRXYZ(const char* line, float* angle, Orla_CPoint* point);
} // namespace OrlaScene
using OrlaScene::ParseLineOfNAME;
using OrlaScene::ParseLineOfRXYZ;
using OrlaScene::ParseLineOfXYZ;

#endif
