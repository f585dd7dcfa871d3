// Scene files: five-line entries (NAME, FILE, POS, ROT, ESC), families in
// braces, comments and empty lines between items. Each entry becomes a model
// of its file's format in a new object, attached to its family's parent and
// then moved, turned and scaled.
#include "Orla_Scene.h"
#include "Orla_ModelFormats.h"
#include "FileCheck.h"
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"
#include "Orla_ScenePath.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

Orla_Scene* ORLA_SCENE = nullptr;

// The sscanf widths below keep every word within a line's room.
static_assert(ORLA_SCENE_LINE_SIZE == 1000, "the word widths are written as 999");
static_assert(ORLA_SCENE_MAX_NESTING == 1024, "the nesting message names 1024");

static int KindOfWord(const char* word)
{
    if (strcmp(word, "NAME") == 0)
        return ORLA_LINE_NAME;
    if (strcmp(word, "FILE") == 0)
        return ORLA_LINE_FILE;
    if (strcmp(word, "POS") == 0)
        return ORLA_LINE_POS;
    if (strcmp(word, "ROT") == 0)
        return ORLA_LINE_ROT;
    if (strcmp(word, "ESC") == 0)
        return ORLA_LINE_ESC;
    return ORLA_LINE_OTHER;
}

int OrlaScene::ParseLineOfNAME(const char* line, char* word)
{
    char key[ORLA_SCENE_LINE_SIZE];
    char value[ORLA_SCENE_LINE_SIZE];
    int count = sscanf(line, "%999s %999s", key, value);
    if (count < 1)
        return ORLA_LINE_OTHER;
    if (count >= 2)
        strcpy(word, value);
    int kind = KindOfWord(key);
    return (kind == ORLA_LINE_NAME || kind == ORLA_LINE_FILE) ? kind : ORLA_LINE_OTHER;
}

int OrlaScene::ParseLineOfXYZ(const char* line, Orla_CPoint* point)
{
    char key[ORLA_SCENE_LINE_SIZE];
    float v[3];
    int count = sscanf(line, "%999s %f %f %f", key, &v[0], &v[1], &v[2]);
    if (count < 1)
        return ORLA_LINE_OTHER;
    if (count >= 2)
        point->X = v[0];
    if (count >= 3)
        point->Y = v[1];
    if (count >= 4)
        point->Z = v[2];
    int kind = KindOfWord(key);
    return (kind >= ORLA_LINE_POS && kind <= ORLA_LINE_ESC) ? kind : ORLA_LINE_OTHER;
}

int OrlaScene::ParseLineOfRXYZ(const char* line, float* angle, Orla_CPoint* point)
{
    char key[ORLA_SCENE_LINE_SIZE];
    float v[4];
    int count = sscanf(line, "%999s %f %f %f %f", key, &v[0], &v[1], &v[2], &v[3]);
    if (count < 1)
        return ORLA_LINE_OTHER;
    if (count >= 2)
        *angle = v[0];
    if (count >= 3)
        point->X = v[1];
    if (count >= 4)
        point->Y = v[2];
    if (count >= 5)
        point->Z = v[3];
    return KindOfWord(key) == ORLA_LINE_ROT ? ORLA_LINE_ROT : ORLA_LINE_OTHER;
}

std::string Orla_SceneModelPath(const char* sceneFileName, const char* file)
{
    struct stat info;
    if (file[0] == '/' || stat(file, &info) == 0 || sceneFileName == nullptr)
        return file;
    std::string scene = sceneFileName;
    size_t slash = scene.rfind('/');
    if (slash == std::string::npos)
        return file;
    std::string beside = scene.substr(0, slash + 1) + file;
    return stat(beside.c_str(), &info) == 0 ? beside : std::string(file);
}

int Orla_Scene::Fail(const char* message)
{
    return Fail(message, lineNumber);
}

int Orla_Scene::Fail(const char* message, int line)
{
    std::string where = std::string("Scene file '") +
                        (sceneFileName != nullptr ? sceneFileName : "") + "', line " +
                        std::to_string(line);
    std::string reason = message;
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    return Fail(message, line, where + ": " + reason);
}

int Orla_Scene::Fail(const char* message, int line, const std::string& reason)
{
    std::string text = std::string(message) + "Scene file '" +
                       (sceneFileName != nullptr ? sceneFileName : "") + "', line " +
                       std::to_string(line) + "\n";
    failed = true;
    Orla_FatalBecause(1, 0, text.c_str(), reason);
    return ORLA_SCENE_FAILED;
}

void Orla_Scene::Warn(int line, const char* format, ...)
{
    char text[2 * ORLA_SCENE_LINE_SIZE + 200];
    va_list values;
    va_start(values, format);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    Orla_Print(ORLA_STREAM_OUT, "%s:%d: warning: %s\n",
               sceneFileName != nullptr ? sceneFileName : "", line, text);
}

// Of the line's first `values` words after its keyword, the first that is not
// a number: reading stops there and leaves it and the later values as they
// were, which used to pass in silence.
void Orla_Scene::WarnOfWordsNotNumbers(const char* line, int values)
{
    char key[ORLA_SCENE_LINE_SIZE];
    int used = 0;
    if (sscanf(line, "%999s%n", key, &used) < 1)
        return;
    const char* at = line + used;
    for (int i = 0; i < values; i++)
    {
        char word[ORLA_SCENE_LINE_SIZE];
        if (sscanf(at, "%999s%n", word, &used) < 1)
            return;
        at += used;
        char* end = nullptr;
        strtof(word, &end);
        if (end == word || *end != '\0')
        {
            Warn(lineNumber,
                 "%s value '%s' is not a number; it and the values after it are left "
                 "as they were",
                 key, word);
            return;
        }
    }
}

Orla_Scene::Orla_Scene(const char* fileName, Orla_CGeometricObject* parent)
    : sceneFileName(nullptr), sceneFile(nullptr), lineNumber(0), lineEnded(true), failed(false),
      entryLine(0), fileLine(0)
{
    // What fails inside (a model, a texture) is the cause of the scene's one fatal error.
    Orla_FailureScope scope;
    if (fileName == nullptr || !OpenSceneFile(fileName))
    {
        if (failed)
            return;
        int reason = errno;
        std::string text = "Scene file does not exists !\n";
        if (fileName != nullptr)
            text += std::string("Scene file '") + fileName + "': " + strerror(reason) + "\n";
        failed = true;
        Orla_Fatal(1, 0, text.c_str());
        return;
    }
    Orla_Print(ORLA_STREAM_OUT, "Parsing '%s' scene file...\n", sceneFileName);
    ReadFamily(parent);
    // A read that stopped at a fault (under a handler that returns) is not done.
    if (!failed)
        Orla_Print(ORLA_STREAM_OUT, "Done !\n");
}

// The offset of the first NUL byte, or -1: such a file is not text, and its
// NULs would read as empty lines without end.
static long long FirstNulByte(FILE* file)
{
    char block[65536];
    long long at = 0;
    size_t count;
    while ((count = fread(block, 1, sizeof block, file)) > 0)
    {
        const void* nul = memchr(block, '\0', count);
        if (nul != nullptr)
            return at + ((const char*)nul - block);
        at += (long long)count;
    }
    return -1;
}

int Orla_Scene::OpenSceneFile(const char* fileName)
{
    std::string refusal;
    FILE* file = OpenCheckedFile(fileName, FILE_CAP_SCENE, &refusal);
    if (file == nullptr && !refusal.empty())
    {
        PrintFileRefusal("Scene file", fileName, refusal);
        failed = true;
        Orla_Fatal(1, 0, "");
        return 0;
    }
    if (file == nullptr)
    {
        int reason = errno;
        Orla_Refused("Scene file '%s': %s", fileName, strerror(reason));
        errno = reason;
        return 0;
    }
    long long nul = FirstNulByte(file);
    if (nul >= 0)
    {
        fclose(file);
        PrintFileRefusal("Scene file", fileName,
                         "it holds a NUL byte at byte " + std::to_string(nul) +
                             ", so it is not a text file");
        failed = true;
        Orla_Fatal(1, 0, "");
        return 0;
    }
    rewind(file);
    if (sceneFile != nullptr)
        fclose(sceneFile);
    free(sceneFileName);
    sceneFileName = strdup(fileName);
    sceneFile = file;
    lineNumber = 0;
    lineEnded = true;
    return 1;
}

char* Orla_Scene::ReadLine(char* buffer)
{
    char piece[ORLA_SCENE_LINE_SIZE];
    if (sceneFile == nullptr)
        return nullptr;
    if (fgets(piece, sizeof piece, sceneFile) == nullptr)
    {
        // A file that cannot be read (a directory, an I/O error) must not pass for an empty one.
        if (ferror(sceneFile))
        {
            std::string text = std::string("Scene file '") + sceneFileName +
                               "' could not be read: " + strerror(errno) + "\n";
            failed = true;
            Orla_Fatal(1, 0, text.c_str());
            return nullptr;
        }
        return nullptr;
    }
    // A piece of a long line keeps that line's number.
    if (lineEnded)
        lineNumber++;
    size_t length = strlen(piece);
    bool ended = length > 0 && piece[length - 1] == '\n';
    if (ended)
        piece[--length] = '\0';
    else if (length == sizeof piece - 1)
    {
        // A line of exactly 999 characters: its line end belongs to it, not to a next line.
        // (A lone carriage return met there is dropped: only one character can go back.)
        int next = getc(sceneFile);
        if (next == '\r')
        {
            int after = getc(sceneFile);
            ended = after == '\n';
            if (!ended && after != EOF)
                ungetc(after, sceneFile);
        }
        else
        {
            ended = next == '\n';
            if (!ended && next != EOF)
                ungetc(next, sceneFile);
        }
    }
    lineEnded = ended;
    if (ended && length > 0 && piece[length - 1] == '\r')
        piece[--length] = '\0';
    strcpy(buffer, piece + strspn(piece, " \t"));
    return buffer;
}

// An entry that the end of the file cuts short is left out, as stored files may expect.
int Orla_Scene::CutShort(const char* name)
{
    Warn(entryLine, "entry '%s' is cut short by the end of the file and left out", name);
    return ORLA_SCENE_END_OF_FILE;
}

int Orla_Scene::GetNextObject(char* name, char* file, Orla_CPoint* position, Orla_CPoint* scale,
                              Orla_CPoint* axis, float* angle)
{
    char line[ORLA_SCENE_LINE_SIZE];
    do
    {
        if (ReadLine(line) == nullptr)
            return failed ? ORLA_SCENE_FAILED : ORLA_SCENE_END_OF_FILE;
    } while (line[0] == '\0' || line[0] == '#');
    if (line[0] == '{')
        return ORLA_SCENE_OPEN_FAMILY;
    if (line[0] == '}')
        return ORLA_SCENE_CLOSE_FAMILY;

    name[0] = '\0';
    if (ParseLineOfNAME(line, name) != ORLA_LINE_NAME)
        return Fail("Object NAME Expected !\n");
    if (name[0] == '\0')
        return Fail("Object NAME without a name !\n");
    entryLine = lineNumber;
    // At the end of the file the line still holds NAME, which is no FILE line.
    if (ReadLine(line) == nullptr && failed)
        return ORLA_SCENE_FAILED;
    file[0] = '\0';
    if (ParseLineOfNAME(line, file) != ORLA_LINE_FILE)
        return Fail("Object FILE Expected !\n");
    if (file[0] == '\0')
        return Fail("Object FILE without a file name !\n");
    fileLine = lineNumber;
    if (ReadLine(line) == nullptr)
        return failed ? ORLA_SCENE_FAILED : CutShort(name);
    if (ParseLineOfXYZ(line, position) != ORLA_LINE_POS)
        return Fail("Position Expected !\n");
    WarnOfWordsNotNumbers(line, 3);
    if (ReadLine(line) == nullptr)
        return failed ? ORLA_SCENE_FAILED : CutShort(name);
    if (ParseLineOfRXYZ(line, angle, axis) != ORLA_LINE_ROT)
        return Fail("Rotation Expected !\n");
    WarnOfWordsNotNumbers(line, 4);
    if (ReadLine(line) == nullptr)
        return failed ? ORLA_SCENE_FAILED : CutShort(name);
    if (ParseLineOfXYZ(line, scale) != ORLA_LINE_ESC)
        return Fail("Scale Expected !\n");
    WarnOfWordsNotNumbers(line, 3);
    return ORLA_SCENE_ENTRY;
}

int Orla_Scene::ReadObject(Orla_CGeometricObject* parent, Orla_CPoint* position, Orla_CPoint* scale,
                           Orla_CPoint* axis, float* angle)
{
    // A null parent is refused once the entry has been read, as before.
    float world[4][4];
    Orla_SetIdentityMatrix(world);
    if (parent != nullptr)
        parent->GetGlobalTransformationMatrix(world);
    return ReadObjectAt(parent, world, position, scale, axis, angle);
}

int Orla_Scene::ReadObjectAt(Orla_CGeometricObject* parent, const float (*parentWorld)[4],
                             Orla_CPoint* position, Orla_CPoint* scale, Orla_CPoint* axis,
                             float* angle)
{
    char name[ORLA_SCENE_LINE_SIZE];
    char file[ORLA_SCENE_LINE_SIZE];
    int result = GetNextObject(name, file, position, scale, axis, angle);
    if (result != ORLA_SCENE_ENTRY)
        return result;
    // A family opened under no object ends here, as attaching to a null parent
    // would, before a model is loaded for an object that could hang nowhere.
    if (!Orla_CGeometricObject::CheckNullSceneGraph(parent))
    {
        failed = true;
        Orla_SetLastError("Scene file '%s', line %d: entry '%s' is in a family under no object "
                          "(NULL object being manipulated)",
                          sceneFileName, entryLine, name);
        return ORLA_SCENE_FAILED;
    }
    std::string path = Orla_SceneModelPath(sceneFileName, file);
    Orla_CObjFromFile*& model = models[path];
    if (model == nullptr)
    {
        model = Orla_NewModel(path.c_str());
        if (!model->Load(&path[0]))
        {
            Orla_Print(ORLA_STREAM_ERR, "Orla SCENE - Error reading file '%s'\n", file);
            // Given back: a later entry of the file must not share a model that failed.
            delete model;
            models.erase(path);
            std::string cause = Orla_GetLastError();
            std::string reason = std::string("Scene file '") + sceneFileName + "', line " +
                                 std::to_string(fileLine) + ": model '" + file +
                                 "' cannot be loaded" + (cause.empty() ? "" : ": " + cause);
            return Fail("Program Aborted.\n", fileLine, reason);
        }
    }
    parent->AddNewChild(new Orla_CGeometricObject(name, model), parentWorld);
    return ORLA_SCENE_ENTRY;
}

void Orla_Scene::ReadFamily(Orla_CGeometricObject* parent)
{
    // A null parent is refused once its first entry has been read, as in ReadObject.
    float world[4][4];
    Orla_SetIdentityMatrix(world);
    if (parent != nullptr)
        parent->GetGlobalTransformationMatrix(world);
    ReadFamilyAt(parent, world, 0);
}

// Each family knows its parent's world matrix, so attaching costs the same at
// any depth and a scene builds in time linear in its entries.
void Orla_Scene::ReadFamilyAt(Orla_CGeometricObject* parent, const float (*parentWorld)[4],
                              int depth)
{
    Orla_CPoint position;
    Orla_CPoint scale;
    Orla_CPoint axis;
    float angle = 0.0f;
    // A fault below (in a nested family) ends every family above it too.
    while (!failed)
    {
        int result = ReadObjectAt(parent, parentWorld, &position, &scale, &axis, &angle);
        if (result == ORLA_SCENE_CLOSE_FAMILY && depth == 0)
            Warn(lineNumber, "'}' closes no family; the rest of the file is not read");
        if (result == ORLA_SCENE_END_OF_FILE || result == ORLA_SCENE_CLOSE_FAMILY ||
            result == ORLA_SCENE_FAILED || failed)
            return;
        if (!Orla_CGeometricObject::CheckNullSceneGraph(parent))
        {
            failed = true;
            return;
        }
        // After an entry this is the object just attached.
        Orla_CGeometricObject* child = parent->GetFirstChild();
        if (result == ORLA_SCENE_OPEN_FAMILY)
        {
            if (depth >= ORLA_SCENE_MAX_NESTING)
            {
                Fail("Families nested more than 1024 deep !\n");
                return;
            }
            // A family under no object is refused when its first entry is attached.
            float childWorld[4][4];
            Orla_SetIdentityMatrix(childWorld);
            if (child != nullptr)
                Orla_MultMatrix2(child->LocalTransformationMatrix, parentWorld, childWorld);
            ReadFamilyAt(child, childWorld, depth + 1);
        }
        else
        {
            child->TranslateBy(position);
            child->RotateBy(angle, axis);
            child->ScaleBy(scale);
        }
    }
}
