/// @file
/// The scene-file reader: builds the models that a scene file lists, of every
/// format the toolkit reads (Orla_ModelFormats.h), with their names, places,
/// turns, sizes and families, into the scene graph; entries naming one file
/// share its model. Every problem in a file is a fatal error (Orla_Error.h):
/// by default the program ends with a message (exit status 1); under a
/// handler that returns, reading stops there and Failed() says so. Mistakes
/// that reading lets pass are warned of, with their line, through the message
/// channel. Models and objects belong to the program, as the tree's do.
#ifndef ORLA_SCENE_H
#define ORLA_SCENE_H

#include "Orla_Export.h"
#include "Orla_CGeometricObject.h"
#include "Orla_Matrix.h"

#include <cstdio>
#include <map>
#include <string>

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

/// The reader of a scene file: it builds the tree of model objects that the
/// file describes under a parent, and stops with a fatal error at a fault.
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
    /// One item; an entry's model is loaded (or shared with an earlier entry
    /// of the same file) and its object attached to parent.
    int ReadObject(Orla_CGeometricObject* parent, Orla_CPoint* position, Orla_CPoint* scale,
                   Orla_CPoint* axis, float* angle);
    /// Items up to the end of parent's family, families nesting at most
    /// ORLA_SCENE_MAX_NESTING deep; needs a current context.
    void ReadFamily(Orla_CGeometricObject* parent);

    /// 1 when reading stopped at a fault, 0 when the file was read to its end.
    int Failed() const { return failed ? 1 : 0; }

    /// The name of the file being read (owned by the reader).
    char* sceneFileName;
    /// The open file; it stays open until the process ends.
    FILE* sceneFile;
    /// The number of the line that ReadLine gave last, for the messages of faults.
    int lineNumber;

  private:
    /// The fatal error of a fault: the message and the line that names the scene
    /// file and line (the current one, or line); ORLA_SCENE_FAILED when the
    /// error handler returns.
    int Fail(const char* message);
    int Fail(const char* message, int line);
    /// The same with the last error's text, which holds the fault's cause.
    int Fail(const char* message, int line, const std::string& reason);
    /// One line through the message channel, "file:line: warning: ...", for a
    /// mistake that loading lets pass.
    void Warn(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// A POS, ROT or ESC line whose values include a word that is not a number.
    void WarnOfWordsNotNumbers(const char* line, int values);
    /// The warning of an entry that the end of the file cuts short; ORLA_SCENE_END_OF_FILE.
    int CutShort(const char* name);
    /// ReadObject for a parent whose world matrix is parentWorld.
    int ReadObjectAt(Orla_CGeometricObject* parent, const float (*parentWorld)[4],
                     Orla_CPoint* position, Orla_CPoint* scale, Orla_CPoint* axis, float* angle);
    /// A family whose parent has the world matrix parentWorld, depth families
    /// below the file's; it stops at the first fault.
    void ReadFamilyAt(Orla_CGeometricObject* parent, const float (*parentWorld)[4], int depth);
    bool lineEnded;
    bool failed;
    /// Lines of the entry being read: its NAME line and its FILE line.
    int entryLine;
    int fileLine;
    /// The model loaded for each path: entries naming the same file share it.
    std::map<std::string, Orla_CObjFromFile*> models;
};

/// Families may nest this deep below the file's own; a deeper one is a fatal error.
#define ORLA_SCENE_MAX_NESTING 1024

/// Orla's own names, in a namespace so that a program's functions of the
/// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaScene
{
/// word (ORLA_SCENE_LINE_SIZE bytes) gets the second word; a missing value leaves it alone.
ORLA_API int ParseLineOfNAME(const char* line, char* word);
/// *point gets the three numbers after the line's first word, a missing value
/// leaving its field alone; returns the line's kind (ORLA_LINE_POS, ORLA_LINE_ROT
/// or ORLA_LINE_ESC), or ORLA_LINE_OTHER.
ORLA_API int ParseLineOfXYZ(const char* line, Orla_CPoint* point);
/// *angle and *point get the angle and the axis after the line's first word,
/// a missing value leaving its field alone; returns ORLA_LINE_ROT for a ROT
/// line, or ORLA_LINE_OTHER.
ORLA_API int ParseLineOfRXYZ(const char* line, float* angle, Orla_CPoint* point);
} // namespace OrlaScene
using OrlaScene::ParseLineOfNAME;
using OrlaScene::ParseLineOfRXYZ;
using OrlaScene::ParseLineOfXYZ;

#endif
