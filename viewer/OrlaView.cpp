// orla-view: opens a model (3DS, glTF, OBJ, PLY, STL, COLLADA, FBX), or a
// scene file of them, and shows it fitted in its window, lit as Kolm lights
// its world (the camera and lights are the toolkit's, shared with Kolm). The
// mouse orbits, zooms and pans; Kolm's keys walk and turn; --screenshot
// writes one frame as a PNG file. It draws only when something changed.
#include "KolmVersion.h"
#include "Orla_CGeometricObject.h"
#include "Orla_CAssimpLoader.h"
#include "Orla_ModelFormats.h"
#include "Orla_View.h"
#include "PngFile.h"
#include "X11Window.h"

#include <GL/glu.h>
#include <GL/glut.h>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char* const USAGE = "Usage: orla-view [--size WxH] [--screenshot FILE.png] "
                                 "[--animation N] [--time T] FILE\n";

static const char* const HELP =
    "Shows a model (3DS, glTF 2.0, OBJ, PLY, STL, COLLADA or FBX) or a scene file of\n"
    "models, fitted in the window.\n"
    "\n"
    "Options:\n"
    "  --size WxH             window size in pixels (default 800x600)\n"
    "  --screenshot FILE.png  draw one frame, write it as a PNG file and exit\n"
    "  --animation N          play the model's animation N (from 0; default 0)\n"
    "  --time T               start it at T seconds (the screenshot's moment)\n"
    "  -h, --help             show this text and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Relative FILE paths in a scene file are taken from the working directory,\n"
    "or from the scene file's directory when no such file is in the working one.\n";

static const char* const KEYS =
    "Mouse: left-drag orbits around the centre, the wheel or right-drag\n"
    "zooms, middle-drag pans.\n"
    "Keys: Up/Down walk, Left/Right turn, comma/period step sideways,\n"
    "a pauses the animation and, pressed again, plays the next one,\n"
    "r resets the view, w toggles wireframe, t toggles textures,\n"
    "h prints these keys, Escape quits.\n";

static const double FIELD_OF_VIEW = 45.0; // degrees, vertical
static const double TURN = 10.0;          // degrees per key press, as in Kolm
static const double ORBIT_PER_PIXEL = 0.5;
static const int MAX_SIDE = 16384;

struct Options
{
    const char* file = nullptr;
    const char* screenshot = nullptr;
    int width = 800;
    int height = 600;
    int animation = 0;
    double time = 0;
};

// The eye looks at centre from distance, turned yaw degrees about y (0: along
// -z, as Kolm's user starts) and tilted pitch degrees up.
struct View
{
    Orla_CPoint centre;
    double yaw = 0, pitch = 0, distance = 1;
};

static Options Given;
static View Fitted;
static View Now;
static float Radius = 1.0f; // of the sphere around what is shown
static unsigned long Triangles = 0;
static std::string ShownName;
static int WindowWidth = 1, WindowHeight = 1;
static bool Touched = false; // the user has moved the view since it was fitted
static bool Wireframe = false;
static bool Textured = true;

// The model's animation that plays, from when (on the steady clock) its
// time 0 was; paused, it stays at PausedAt. Without animations, nothing plays.
struct Animation
{
    Orla_CAssimpLoader* model = nullptr;
    int index = 0;
    bool playing = false;
    double startedAt = 0, pausedAt = 0;
};
static Animation Playing;
static const int FRAME_MS = 33;

static int DragButton = -1;
static int DragX = 0, DragY = 0;

static int FramesThisSecond = 0;
static std::chrono::steady_clock::time_point SecondStart;

// --- arguments ----------------------------------------------------------------------------

static bool ParseSize(const char* text, int* width, int* height)
{
    char tail = '\0';
    return sscanf(text, "%dx%d%c", width, height, &tail) == 2 && *width > 0 && *height > 0 &&
           *width <= MAX_SIDE && *height <= MAX_SIDE;
}

static bool EndsWith(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    for (size_t i = 0; i < end.size(); i++)
        if (tolower((unsigned char)text[text.size() - end.size() + i]) != end[i])
            return false;
    return true;
}

static void UsageError(const char* why, const char* what)
{
    std::string reason = std::string(why) + (what ? ": " : "") + (what ? what : "");
    KolmPrintUsageError("orla-view", reason.c_str(), USAGE);
    exit(2);
}

// Reads the whole command line before anything needs a display.
static Options ParseArguments(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++)
    {
        const char* a = argv[i];
        if (KolmIsHelpOption(a))
        {
            printf("%s\n%s\n%s", USAGE, HELP, KEYS);
            exit(0);
        }
        else if (KolmIsVersionOption(a))
        {
            KolmPrintVersion("orla-view");
            exit(0);
        }
        else if (strcmp(a, "--animation") == 0 || strcmp(a, "--time") == 0)
        {
            if (i + 1 >= argc)
                UsageError("missing value after", a);
            const char* value = argv[++i];
            char* end = nullptr;
            if (strcmp(a, "--animation") == 0)
            {
                long n = strtol(value, &end, 10);
                if (end == value || *end != '\0' || n < 0 || n > 1000000)
                    UsageError("an animation is a number from 0", value);
                o.animation = int(n);
            }
            else
            {
                o.time = strtod(value, &end);
                if (end == value || *end != '\0' || !std::isfinite(o.time))
                    UsageError("a time is a number of seconds", value);
            }
        }
        else if (strcmp(a, "--size") == 0 || strcmp(a, "--screenshot") == 0)
        {
            if (i + 1 >= argc)
                UsageError("missing value after", a);
            const char* value = argv[++i];
            if (strcmp(a, "--size") == 0)
            {
                if (!ParseSize(value, &o.width, &o.height))
                    UsageError("a size is WIDTHxHEIGHT, each 1 to 16384", value);
            }
            else if (!EndsWith(value, ".png"))
                UsageError("a screenshot is a .png file", value);
            else
                o.screenshot = value;
        }
        else if (a[0] == '-' && a[1] != '\0')
            UsageError("unknown option", a);
        else if (o.file != nullptr)
            UsageError("more than one file", a);
        else
            o.file = a;
    }
    if (o.file == nullptr)
        UsageError("no file to show", nullptr);
    return o;
}

// A screenshot that could not be written is refused before anything is
// loaded, with the reason the write would fail for.
static void CheckScreenshotPath(const char* path)
{
    int reason = 0;
    struct stat info;
    if (stat(path, &info) == 0)
        reason = S_ISDIR(info.st_mode) ? EISDIR : access(path, W_OK) != 0 ? errno : 0;
    else if (errno != ENOENT)
        reason = errno;
    else
    {
        std::string directory = path;
        size_t slash = directory.rfind('/');
        directory = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : directory.substr(0, slash);
        if (access(directory.c_str(), W_OK | X_OK) != 0)
            reason = errno;
    }
    if (reason != 0)
    {
        fprintf(stderr, "orla-view: cannot write '%s': %s\n", path, strerror(reason));
        exit(1);
    }
}

// --- what is shown ------------------------------------------------------------------------

struct Bounds
{
    bool any = false;
    Orla_CPoint min, max;
    void Add(const Orla_CPoint& p)
    {
        if (!any)
            min = max = p;
        min = Orla_CPoint(fminf(min.X, p.X), fminf(min.Y, p.Y), fminf(min.Z, p.Z));
        max = Orla_CPoint(fmaxf(max.X, p.X), fmaxf(max.Y, p.Y), fmaxf(max.Z, p.Z));
        any = true;
    }
};

// The world box of what is shown, measured once after loading.
static Bounds Shown;

// The world box of every visible model below object, and their triangles.
static void Measure(Orla_CGeometricObject* object, Bounds* bounds, unsigned long* triangles)
{
    for (; object != nullptr; object = object->GetBrother())
    {
        if (!object->IsVisible())
            continue;
        Orla_CObjFromFile* model = object->GetObjFromFile();
        // A model that shows nothing (it has said why) counts as none.
        unsigned long count = model != nullptr && model->NothingToDraw() == nullptr
                                  ? Orla_ModelTriangleCount(model)
                                  : 0;
        if (count > 0)
        {
            *triangles += count;
            Orla_CPoint low, high;
            model->GetBoundaries(&low, &high);
            for (int corner = 0; corner < 8; corner++)
            {
                Orla_CPoint p((corner & 1) ? high.X : low.X, (corner & 2) ? high.Y : low.Y,
                              (corner & 4) ? high.Z : low.Z);
                Orla_CPoint world;
                object->GetPointInOCS(p, &world, ORLA_ROOT_GRAPH);
                bounds->Add(world);
            }
        }
        Measure(object->GetFirstChild(), bounds, triangles);
    }
}

// Share of the window's half-width or half-height that the fitted box fills,
// whichever it reaches first, leaving a thin margin.
static const double FILL = 0.92;

static Orla_CPoint Direction(const View& v);

// The view's right and up axes.
static void ViewAxes(const View& v, double right[3], double up[3])
{
    double yaw = v.yaw * M_PI / 180, pitch = v.pitch * M_PI / 180;
    right[0] = cos(yaw), right[1] = 0, right[2] = -sin(yaw);
    up[0] = -sin(pitch) * sin(yaw), up[1] = cos(pitch), up[2] = -sin(pitch) * cos(yaw);
}

// From v's direction, the distance and centre at which the box's corners
// fill FILL of the window in its tighter direction, their picture centred.
// The perspective makes the picture lopsided, so the centre is moved across
// the view a few times until the picture's middle is the window's.
static void FitBox(const Bounds& bounds, View& v)
{
    double tanY = tan(FIELD_OF_VIEW / 2 * M_PI / 180);
    double tanX = tanY * WindowWidth / WindowHeight;
    double r[3], u[3];
    ViewAxes(v, r, u);
    Orla_CPoint d = Direction(v);
    double toEye[3] = {d.X, d.Y, d.Z};
    for (int round = 0; round < 6; round++)
    {
        double x[8], y[8], z[8];
        double distance = 0;
        for (int corner = 0; corner < 8; corner++)
        {
            double q[3] = {((corner & 1) ? bounds.max.X : bounds.min.X) - v.centre.X,
                           ((corner & 2) ? bounds.max.Y : bounds.min.Y) - v.centre.Y,
                           ((corner & 4) ? bounds.max.Z : bounds.min.Z) - v.centre.Z};
            x[corner] = q[0] * r[0] + q[1] * r[1] + q[2] * r[2];
            y[corner] = q[0] * u[0] + q[1] * u[1] + q[2] * u[2];
            z[corner] = q[0] * toEye[0] + q[1] * toEye[1] + q[2] * toEye[2];
            double needed =
                z[corner] + fmax(fabs(x[corner]) / (FILL * tanX), fabs(y[corner]) / (FILL * tanY));
            distance = fmax(distance, needed);
        }
        v.distance = distance;
        // Where the corners land, as shares of the half-width and half-height.
        double lowX = 1e30, highX = -1e30, lowY = 1e30, highY = -1e30;
        for (int corner = 0; corner < 8; corner++)
        {
            // A corner at the eye (a box of no size) says nothing of where the picture lies.
            double depth = distance - z[corner];
            if (!(depth > 1e-9 * (1 + distance)))
                continue;
            lowX = fmin(lowX, x[corner] / depth / tanX);
            highX = fmax(highX, x[corner] / depth / tanX);
            lowY = fmin(lowY, y[corner] / depth / tanY);
            highY = fmax(highY, y[corner] / depth / tanY);
        }
        if (lowX > highX)
            return;
        double acrossX = (lowX + highX) / 2 * tanX * distance;
        double acrossY = (lowY + highY) / 2 * tanY * distance;
        v.centre.X += (float)(acrossX * r[0] + acrossY * u[0]);
        v.centre.Y += (float)(acrossX * r[1] + acrossY * u[1]);
        v.centre.Z += (float)(acrossX * r[2] + acrossY * u[2]);
    }
}

// The fitted view of what was measured, for the window's present shape.
static void Refit()
{
    Fitted = View();
    // A three-quarter view from the front, a little above.
    Fitted.yaw = 30;
    Fitted.pitch = 20;
    if (Shown.any)
    {
        Fitted.centre =
            Orla_CPoint((Shown.min.X + Shown.max.X) / 2, (Shown.min.Y + Shown.max.Y) / 2,
                        (Shown.min.Z + Shown.max.Z) / 2);
        FitBox(Shown, Fitted);
    }
    if (!(Fitted.distance > Radius * 1e-3))
        Fitted.distance = 3 * Radius;
}

static void FitView()
{
    Shown = Bounds();
    Triangles = 0;
    Measure(ORLA_ROOT_GRAPH, &Shown, &Triangles);
    Radius = 1.0f;
    if (Shown.any)
    {
        float dx = Shown.max.X - Shown.min.X, dy = Shown.max.Y - Shown.min.Y,
              dz = Shown.max.Z - Shown.min.Z;
        Radius = sqrtf(dx * dx + dy * dy + dz * dz) / 2;
    }
    if (!(Radius > 1e-6f))
        Radius = 1.0f;
    Refit();
    Now = Fitted;
}

static Orla_CPoint Direction(const View& v) // from the centre towards the eye
{
    double yaw = v.yaw * M_PI / 180, pitch = v.pitch * M_PI / 180;
    return Orla_CPoint((float)(cos(pitch) * sin(yaw)), (float)sin(pitch),
                       (float)(cos(pitch) * cos(yaw)));
}

static Orla_CPoint Eye(const View& v)
{
    Orla_CPoint d = Direction(v);
    return Orla_CPoint(v.centre.X + (float)v.distance * d.X, v.centre.Y + (float)v.distance * d.Y,
                       v.centre.Z + (float)v.distance * d.Z);
}

static void Move(View& v, double right, double up, double forward)
{
    double yaw = v.yaw * M_PI / 180;
    // The view's axes: right, up and forward (towards the centre).
    double r[3], u[3];
    ViewAxes(v, r, u);
    double f[3] = {-sin(yaw), 0, -cos(yaw)}; // walking stays level, as in Kolm
    v.centre.X += (float)(right * r[0] + up * u[0] + forward * f[0]);
    v.centre.Y += (float)(right * r[1] + up * u[1] + forward * f[1]);
    v.centre.Z += (float)(right * r[2] + up * u[2] + forward * f[2]);
}

// Turns the eye in place, as Kolm's user turns: the centre swings around the eye.
static void TurnInPlace(View& v, double degrees)
{
    Orla_CPoint eye = Eye(v);
    v.yaw += degrees;
    Orla_CPoint d = Direction(v);
    v.centre = Orla_CPoint(eye.X - (float)v.distance * d.X, eye.Y - (float)v.distance * d.Y,
                           eye.Z - (float)v.distance * d.Z);
}

// --- drawing ------------------------------------------------------------------------------

static void ApplyTextureSwitch()
{
    // Display lists enable texturing themselves; with textures off the texture
    // unit passes the lit colour through unchanged instead.
    if (Textured)
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    else
    {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    }
}

static void UpdateTitle(double framesPerSecond)
{
    char title[512];
    snprintf(title, sizeof title, "%s - %.0f frames/s - %lu triangles", ShownName.c_str(),
             framesPerSecond, Triangles);
    SetGlutWindowTitle(title);
}

static void WriteScreenshot()
{
    std::vector<unsigned char> bottomUp(3 * (size_t)WindowWidth * WindowHeight);
    std::vector<unsigned char> topDown(bottomUp.size());
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, WindowWidth, WindowHeight, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    size_t row = 3 * (size_t)WindowWidth;
    for (int y = 0; y < WindowHeight; y++)
        memcpy(&topDown[(size_t)y * row], &bottomUp[(size_t)(WindowHeight - 1 - y) * row], row);
    std::string error;
    if (!WritePngFile(Given.screenshot, WindowWidth, WindowHeight, topDown.data(), &error))
    {
        fprintf(stderr, "orla-view: cannot write '%s': %s\n", Given.screenshot, error.c_str());
        exit(1);
    }
    printf("Screenshot written to '%s' (%dx%d)\n", Given.screenshot, WindowWidth, WindowHeight);
    exit(0);
}

static void Display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Orla_CPoint eye = Eye(Now);
    // Near and far planes around the sphere of what is shown, wherever the eye has gone.
    float dx = eye.X - Fitted.centre.X, dy = eye.Y - Fitted.centre.Y, dz = eye.Z - Fitted.centre.Z;
    double away = sqrt(dx * dx + dy * dy + dz * dz);
    double nearPlane = away - 2 * Radius;
    if (nearPlane < Radius * 1e-3)
        nearPlane = Radius * 1e-3;
    double farPlane = away + 2 * Radius;
    Orla_PlaceCamera(eye, Now.centre, (float)WindowWidth / WindowHeight, FIELD_OF_VIEW, nearPlane,
                     farPlane);
    // A light at the eye, so that what the user looks at is lit.
    Orla_DefineLights(eye);
    glPolygonMode(GL_FRONT_AND_BACK, Wireframe ? GL_LINE : GL_FILL);
    ApplyTextureSwitch();
    ORLA_ROOT_GRAPH->Render();
    if (Given.screenshot != nullptr)
        WriteScreenshot();
    glutSwapBuffers();

    FramesThisSecond++;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - SecondStart).count();
    if (elapsed >= 1.0)
    {
        UpdateTitle(FramesThisSecond / elapsed);
        FramesThisSecond = 0;
        SecondStart = now;
    }
}

static void Reshape(int width, int height)
{
    WindowWidth = width > 0 ? width : 1;
    WindowHeight = height > 0 ? height : 1;
    glViewport(0, 0, WindowWidth, WindowHeight);
    Refit();
    if (!Touched)
        Now = Fitted;
    glutPostRedisplay();
}

// --- input --------------------------------------------------------------------------------

static double Step()
{
    return Radius / 4;
}

static double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// While an animation plays, a frame every FRAME_MS; paused, no timer runs.
static void NextFrame(int)
{
    if (!Playing.playing || Playing.model == nullptr)
        return;
    Playing.model->PoseAt(Playing.index, SteadySeconds() - Playing.startedAt);
    glutPostRedisplay();
    glutTimerFunc(FRAME_MS, NextFrame, 0);
}

static void Play(double from)
{
    Playing.playing = true;
    Playing.startedAt = SteadySeconds() - from;
    glutTimerFunc(FRAME_MS, NextFrame, 0);
}

static void PauseOrPlayNext()
{
    if (Playing.model == nullptr || Playing.model->AnimationCount() == 0)
        return;
    if (Playing.playing)
    {
        Playing.playing = false;
        Playing.pausedAt = SteadySeconds() - Playing.startedAt;
        printf("Animation %d paused at %.2f s\n", Playing.index, Playing.pausedAt);
        return;
    }
    Playing.index = (Playing.index + 1) % int(Playing.model->AnimationCount());
    printf("Animation %d of %u playing\n", Playing.index, Playing.model->AnimationCount());
    Play(0);
}

static void Keyboard(unsigned char key, int, int)
{
    switch (key)
    {
    case 27:
        exit(0);
    case ',':
        Move(Now, -Step(), 0, 0);
        break;
    case '.':
        Move(Now, Step(), 0, 0);
        break;
    case 'a':
    case 'A':
        PauseOrPlayNext();
        return;
    case 'r':
        Now = Fitted;
        Touched = false;
        glutPostRedisplay();
        return;
    // These leave the camera where it is: a resize still refits after them.
    case 'w':
        Wireframe = !Wireframe;
        glutPostRedisplay();
        return;
    case 't':
        Textured = !Textured;
        glutPostRedisplay();
        return;
    case 'h':
        printf("%s", KEYS);
        return;
    default:
        return;
    }
    Touched = true;
    glutPostRedisplay();
}

static void SpecialKey(int key, int, int)
{
    switch (key)
    {
    case GLUT_KEY_UP:
        Move(Now, 0, 0, Step());
        break;
    case GLUT_KEY_DOWN:
        Move(Now, 0, 0, -Step());
        break;
    case GLUT_KEY_LEFT:
        TurnInPlace(Now, TURN);
        break;
    case GLUT_KEY_RIGHT:
        TurnInPlace(Now, -TURN);
        break;
    default:
        return;
    }
    Touched = true;
    glutPostRedisplay();
}

static void Zoom(double factor)
{
    Touched = true;
    Now.distance *= factor;
    double least = Radius * 1e-3;
    if (Now.distance < least)
        Now.distance = least;
    glutPostRedisplay();
}

static void Mouse(int button, int state, int x, int y)
{
    // GLUT reports the wheel as buttons 3 (away from the user) and 4.
    if ((button == 3 || button == 4) && state == GLUT_DOWN)
    {
        Zoom(button == 3 ? 0.9 : 1 / 0.9);
        return;
    }
    if (state == GLUT_DOWN && DragButton < 0)
    {
        DragButton = button;
        DragX = x;
        DragY = y;
    }
    else if (state == GLUT_UP && button == DragButton)
        DragButton = -1;
}

static void Motion(int x, int y)
{
    int dx = x - DragX, dy = y - DragY;
    DragX = x;
    DragY = y;
    if (DragButton == GLUT_LEFT_BUTTON)
    {
        // The model follows the hand: dragging right turns its front to the right.
        Now.yaw -= dx * ORBIT_PER_PIXEL;
        Now.pitch += dy * ORBIT_PER_PIXEL;
        if (Now.pitch > 89)
            Now.pitch = 89;
        if (Now.pitch < -89)
            Now.pitch = -89;
    }
    else if (DragButton == GLUT_RIGHT_BUTTON)
        Zoom(exp(dy * 0.01));
    else if (DragButton == GLUT_MIDDLE_BUTTON)
    {
        // The point under the pointer stays under it.
        double perPixel = 2 * Now.distance * tan(FIELD_OF_VIEW / 2 * M_PI / 180) / WindowHeight;
        Move(Now, -dx * perPixel, dy * perPixel, 0);
    }
    else
        return;
    Touched = true;
    glutPostRedisplay();
}

// --- start-up -----------------------------------------------------------------------------

static std::string BaseName(const char* file)
{
    const char* slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

// Opens the file; true when it is a model (which says itself when it has
// nothing to draw), false for a scene file.
static bool Open(const char* file)
{
    // A model by its first bytes or its extension; anything else is a scene file.
    const Orla_ModelFormat* format = Orla_FindModelFormat(file);
    if (format != nullptr)
    {
        Orla_Init(nullptr);
        Orla_CObjFromFile* model = format->create();
        std::string name = file;
        if (!model->Load(&name[0]))
        {
            fprintf(stderr, "orla-view: cannot show '%s'\n", file);
            exit(1);
        }
        ORLA_ROOT_GRAPH->AddChild(new Orla_CGeometricObject(BaseName(file).c_str(), model));
        // A model that moves is posed at the moment asked for before it is fitted.
        Orla_CAssimpLoader* moving = dynamic_cast<Orla_CAssimpLoader*>(model);
        if (moving != nullptr && moving->AnimationCount() > 0)
        {
            if (unsigned(Given.animation) >= moving->AnimationCount())
            {
                fprintf(stderr,
                        "orla-view: '%s' has no animation %d (its animations are 0 to %u)\n", file,
                        Given.animation, moving->AnimationCount() - 1);
                exit(1);
            }
            Playing.model = moving;
            Playing.index = Given.animation;
            moving->PoseAt(Given.animation, Given.time);
        }
        return true;
    }
    std::string name = file;
    Orla_Init(&name[0]);
    return false;
}

// A window of nothing is no answer: what has nothing to draw (no triangles,
// or a box that is not finite) ends orla-view with status 1.
static void EndWhenNothingToDraw(const char* file, bool model)
{
    bool finite = std::isfinite(Shown.min.X) && std::isfinite(Shown.min.Y) &&
                  std::isfinite(Shown.min.Z) && std::isfinite(Shown.max.X) &&
                  std::isfinite(Shown.max.Y) && std::isfinite(Shown.max.Z);
    if (Triangles > 0 && finite)
        return;
    // A model has said why itself.
    if (!model)
        fprintf(stderr, "orla-view: '%s' has nothing to draw\n", file);
    exit(1);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Given = ParseArguments(argc, argv);
    if (Given.screenshot != nullptr)
        CheckScreenshotPath(Given.screenshot);
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
    {
        fprintf(stderr, "orla-view: no display to open a window on (DISPLAY is not set)\n");
        return 1;
    }
    // GLUT gets no arguments of ours to interpret.
    int glutArgc = 1;
    glutInit(&glutArgc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    // Without a window manager the window would otherwise start off the screen's edge.
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(Given.width, Given.height);
    ShownName = BaseName(Given.file);
    glutCreateWindow(ShownName.c_str());
    WindowWidth = Given.width;
    WindowHeight = Given.height;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);

    bool model = Open(Given.file);
    ORLA_ROOT_GRAPH->Print();
    FitView();
    EndWhenNothingToDraw(Given.file, model);
    UpdateTitle(0);
    SecondStart = std::chrono::steady_clock::now();

    // Drawn only when something changed: input, a resize, an exposed window.
    glutDisplayFunc(Display);
    glutReshapeFunc(Reshape);
    glutKeyboardFunc(Keyboard);
    glutSpecialFunc(SpecialKey);
    glutMouseFunc(Mouse);
    glutMotionFunc(Motion);
    if (Playing.model != nullptr && Given.screenshot == nullptr)
        Play(Given.time);
    glutMainLoop();
    return 0;
}
