// Scene files: five-line entries (NAME, FILE, POS, ROT, ESC), families in
// braces, comments and empty lines between items. Each entry becomes a 3DS
// model in a new object, attached to its family's parent and then moved,
// turned and scaled.
#include "Orla_Scene.h"
#include "Orla_C3DSLoader3.h"
#include "FileCheck.h"
#include "Orla_Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

Orla_Scene* ORLA_SCENE = nullptr;

// The sscanf widths below keep every word within a line's room.
static_assert(ORLA_SCENE_LINE_SIZE == 1000, "the word widths are written as 999");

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

// A relative model path is taken from the working directory first and, when no
// file is there, from the scene file's directory.
static std::string ModelPath(const char* sceneFileName, const char* file)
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
    std::string text = std::string(message) + "Scene file '" +
                       (sceneFileName != nullptr ? sceneFileName : "") + "', line " +
                       std::to_string(lineNumber) + "\n";
    failed = true;
    Orla_Fatal(1, 0, text.c_str());
    return ORLA_SCENE_FAILED;
}

Orla_Scene::Orla_Scene(const char* fileName, Orla_CGeometricObject* parent)
    : sceneFileName(nullptr), sceneFile(nullptr), lineNumber(0), lineEnded(true), failed(false)
{
    if (fileName == nullptr || !OpenSceneFile(fileName))
    {
        if (failed)
            return;
        std::string text = "Scene file does not exists !\n";
        if (fileName != nullptr)
            text += std::string("Scene file '") + fileName + "': " + strerror(errno) + "\n";
        failed = true;
        Orla_Fatal(1, 0, text.c_str());
        return;
    }
    Orla_Print(ORLA_STREAM_OUT, "Parsing '%s' scene file...\n", sceneFileName);
    ReadFamily(parent);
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
        return 0;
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
    // At the end of the file the line still holds NAME, which is no FILE line.
    if (ReadLine(line) == nullptr && failed)
        return ORLA_SCENE_FAILED;
    file[0] = '\0';
    if (ParseLineOfNAME(line, file) != ORLA_LINE_FILE)
        return Fail("Object FILE Expected !\n");
    if (file[0] == '\0')
        return Fail("Object FILE without a file name !\n");
    if (ReadLine(line) == nullptr)
        return failed ? ORLA_SCENE_FAILED : ORLA_SCENE_END_OF_FILE;
    if (ParseLineOfXYZ(line, position) != ORLA_LINE_POS)
        return Fail("Position Expected !\n");
    if (ReadLine(line) == nullptr)
        return failed ? ORLA_SCENE_FAILED : ORLA_SCENE_END_OF_FILE;
    if (ParseLineOfRXYZ(line, angle, axis) != ORLA_LINE_ROT)
        return Fail("Rotation Expected !\n");
    if (ReadLine(line) == nullptr)
        return failed ? ORLA_SCENE_FAILED : ORLA_SCENE_END_OF_FILE;
    if (ParseLineOfXYZ(line, scale) != ORLA_LINE_ESC)
        return Fail("Scale Expected !\n");
    return ORLA_SCENE_ENTRY;
}

int Orla_Scene::ReadObject(Orla_CGeometricObject* parent, Orla_CPoint* position, Orla_CPoint* scale,
                           Orla_CPoint* axis, float* angle)
{
    char name[ORLA_SCENE_LINE_SIZE];
    char file[ORLA_SCENE_LINE_SIZE];
    int result = GetNextObject(name, file, position, scale, axis, angle);
    if (result != ORLA_SCENE_ENTRY)
        return result;
    Orla_C3DSLoader3* model = new Orla_C3DSLoader3();
    std::string path = ModelPath(sceneFileName, file);
    if (!model->Load(&path[0]))
    {
        Orla_Print(ORLA_STREAM_OUT, "Orla SCENE - Error reading file '%s'\n", file);
        delete model;
        return Fail("Program Aborted.\n");
    }
    // A family opened under no object ends here, as attaching to a null parent would.
    if (!Orla_CGeometricObject::CheckNullSceneGraph(parent))
    {
        delete model;
        failed = true;
        return ORLA_SCENE_FAILED;
    }
    parent->AddChild(new Orla_CGeometricObject(name, model));
    return ORLA_SCENE_ENTRY;
}

void Orla_Scene::ReadFamily(Orla_CGeometricObject* parent)
{
    Orla_CPoint position;
    Orla_CPoint scale;
    Orla_CPoint axis;
    float angle = 0.0f;
    // A fault below (in a nested family) ends every family above it too.
    while (!failed)
    {
        int result = ReadObject(parent, &position, &scale, &axis, &angle);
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
            ReadFamily(child);
        else
        {
            child->TranslateBy(position);
            child->RotateBy(angle, axis);
            child->ScaleBy(scale);
        }
    }
}
