// Kolm's main module: start-up, the world's objects and the user rig, camera,
// lights, render functions, the frame loop and the keyboard. The collaboration
// steps (connection, partner avatar, pose exchange) run at fixed points here.
#include "Kolm.h"
#include "Kolm_CommFuncs.h"
#include "Kolm_Hands.h"
#include "KolmVersion.h"
#include "Kolm_SharedObjects.h"
#include "Kolm_World.h"
#include "Orla_Pick.h"
#include "Orla_View.h"
#include "X11Window.h"

#include <GL/freeglut.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <initializer_list>
#include <string>
#include <time.h>
#include <vector>

Orla_CGeometricObject* RootObject = nullptr;
Orla_CGeometricObject* CubeObject = nullptr;
Orla_CGeometricObject* FloorObject = nullptr;
Orla_CGeometricObject* UserObject = nullptr;
Orla_CGeometricObject* TargetObject = nullptr;
Orla_CGeometricObject* HandObject = nullptr;
Orla_CGeometricObject* PointerObject = nullptr;
Orla_CGeometricObject* PartnerObject = nullptr;
int MyID = 0;
double PartnerRotY = 0.0;
double UserRotY = 0.0;
float WindowRatio = 0.0f;

float Vermelho[3] = {1.0f, 0.0f, 0.0f};
float Azul[3] = {0.0f, 0.0f, 1.0f};
float Verde[3] = {0.0f, 1.0f, 0.0f};
float Amarelo[3] = {1.0f, 1.0f, 0.0f};
float Marron[3] = {0.6f, 0.4f, 0.12f};
float Laranja[3] = {0.98f, 0.625f, 0.12f};
float Rosa[3] = {0.98f, 0.0f, 0.47f};
float Roxo[3] = {0.6f, 0.4f, 0.7f};
float Ciano[3] = {0.0f, 1.0f, 1.0f};
float Lima[3] = {0.5f, 1.0f, 0.0f};
float Turquesa[3] = {0.0f, 1.0f, 0.5f};
float Celeste[3] = {0.0f, 0.5f, 1.0f};

// Every user is drawn in a colour of its own, by number: ONE in pink and TWO
// in green (as each has always seen the other), users 3 to 8 in hues apart
// from those and from the floor, the post and the noses.
static float* const USER_COLOURS[KOLM_MAX_USERS] = {Rosa, Verde, Amarelo,  Ciano,
                                                    Roxo, Lima,  Turquesa, Celeste};

// Where users 3 to 8 start: on the ring through ONE's and TWO's starts (3
// units about (0, 2), with the post inside it), at these angles from +x
// towards +z, so that all eight stand 45 degrees of the ring apart; each
// faces the post.
static const double RING_CENTRE_Z = 2.0;
static const double RING_RADIUS = 3.0;
static const double FURTHER_START_ANGLES[KOLM_MAX_USERS - 2] = {0, 180, 315, 225, 45, 135};

// The avatars of the users besides the partner of a session of two, by number.
static Orla_CGeometricObject* Avatars[KOLM_MAX_USERS];

static const float STEP = 1.0f;
static const double TURN = 10.0;

// Frames are paced by a GLUT timer at this rate; 0 draws as fast as it can.
static const int DEFAULT_FPS = 60;
static const int MAX_FPS = 1000;
static long FramePeriodUs = 1000000L / DEFAULT_FPS;
static long NextFrameUs = 0;

// The window's title names the identity that the handshake settled.
static void SetTitleByIdentity(int id)
{
    int number = IdentityNumber(id);
    if (id == -1)
        SetGlutWindowTitle("Cliente não conectado ao Servidor!!");
    else if (id == 0)
        SetGlutWindowTitle("Identificação não definida !!");
    else if (id == CLIENT_ONE)
        SetGlutWindowTitle("Client ONE - Connected !");
    else if (id == CLIENT_TWO)
        SetGlutWindowTitle("Client TWO - Connected !");
    else if (number > 0)
        SetGlutWindowTitle(("Client " + std::to_string(number) + " - Connected !").c_str());
}

void InitGL()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

// ONE sees TWO in green, TWO sees ONE in pink; without an identity the avatar has no colour.
static void ColourThePartner()
{
    if (MyID == CLIENT_ONE)
        PartnerObject->SetRenderFunctionData(Verde);
    else if (MyID == CLIENT_TWO)
        PartnerObject->SetRenderFunctionData(Rosa);
    else
        PartnerObject->SetRenderFunctionData(nullptr);
}

// Whether the user has walked, stepped or turned: an identity won after the
// first frames then leaves the user where they are.
static bool UserMoved = false;
// Whether the user stands at the start pose of an identity won.
static bool PlacedAtStart = false;

// The start pose of the identity: client TWO facing client ONE, users 3 to 8
// around the post; ONE starts where the rig was built.
static void PlaceAtStart(int id)
{
    int number = IdentityNumber(id);
    if (number <= 0)
        return;
    PlacedAtStart = true;
    if (id == CLIENT_TWO)
    {
        UserObject->TranslateToOnOBJCS(0, 0, -5, TargetObject);
        UserRotY = 180.0;
        UserObject->RotateBy(180, 0, 1, 0);
    }
    else if (number >= 3)
    {
        double angle = FURTHER_START_ANGLES[number - 3] * M_PI / 180.0;
        // Rounded, so that a start on an axis is 0, not a last bit of -0.
        double x = std::round(RING_RADIUS * cos(angle) * 1e6) / 1e6 + 0.0;
        double z = std::round((RING_CENTRE_Z + RING_RADIUS * sin(angle)) * 1e6) / 1e6 + 0.0;
        // A heading h looks along (-sin h, -cos h): towards the post from (x, z).
        double heading = atan2(x, z) * 180.0 / M_PI;
        if (heading < 0)
            heading += 360.0;
        UserObject->SetLocalTransformationMatrixToIdentity();
        UserObject->TranslateBy((float)x, 1.5f, (float)z);
        UserRotY = heading;
        UserObject->RotateBy((float)heading, 0, 1, 0);
    }
}

// Where a user holds the hand, from the eye.
static const float HAND_AT[3] = {0.2f, 0.0f, -0.5f};

// The hand and its blue pointer where a user holds them, unturned.
static void HoldHandAndPointer(Orla_CGeometricObject* hand, Orla_CGeometricObject* pointer)
{
    hand->TranslateBy(HAND_AT[0], HAND_AT[1], HAND_AT[2]);
    pointer->ScaleBy(0.1, 0.1, 1);
    pointer->TranslateBy(0, 0, -0.5);
}

// Every avatar carries a hand with its blue pointer where its user's are,
// turned as its user turned them: the partner's avatar first, then the others by number.
struct AvatarHand
{
    Orla_CGeometricObject* hand = nullptr;
    Orla_CGeometricObject* pointer = nullptr;
    float degrees = 0, axis[3] = {0, 0, 0}; // the turn drawn
};
static AvatarHand AvatarHands[KOLM_MAX_USERS + 1];
// A stick is drawn with the crowd of avatars, in one draw.
static int DrawStick(void* data);

static void GiveAHand(Orla_CGeometricObject* avatar, AvatarHand& h)
{
    std::string name = std::string(avatar->GetName()) + " Hand";
    h.hand = new Orla_CGeometricObject(name.c_str());
    h.pointer = new Orla_CGeometricObject((name + " Pointer").c_str(), DrawStick);
    h.pointer->SetRenderFunctionData(Azul);
    avatar->AddChild(h.hand);
    h.hand->AddChild(h.pointer);
    HoldHandAndPointer(h.hand, h.pointer);
    h.pointer->SetVisibility(0);
}

// Shows the avatar's hand as user number turned it, while the avatar is shown.
static void TurnTheHand(Orla_CGeometricObject* avatar, AvatarHand& h, int number)
{
    int shown = number > 0 && avatar->IsVisible() ? 1 : 0;
    h.pointer->SetVisibility(shown);
    float degrees = 0, axis[3] = {0, 0, 0};
    if (shown == 0 || !HandOfUser(number, &degrees, axis))
        degrees = 0;
    if (degrees == h.degrees && memcmp(axis, h.axis, sizeof axis) == 0)
        return;
    h.degrees = degrees;
    memcpy(h.axis, axis, sizeof axis);
    h.hand->SetLocalTransformationMatrixToIdentity();
    h.hand->TranslateBy(HAND_AT[0], HAND_AT[1], HAND_AT[2]);
    if (degrees != 0)
        h.hand->RotateBy(degrees, axis[0], axis[1], axis[2]);
}

// The partner's avatar, an avatar for each further user, and the start pose
// of the identity settled at start-up.
static void SetupThePartner()
{
    PartnerObject = new Orla_CGeometricObject("Partner Object", DrawAvatar);
    GiveAHand(PartnerObject, AvatarHands[0]);
    ColourThePartner();
    PlaceAtStart(MyID);
    RootObject->AddChild(PartnerObject);
    PartnerObject->SetVisibility(0);
    for (int n = 1; n <= KOLM_MAX_USERS; n++)
    {
        std::string name = "Partner Object " + std::to_string(n);
        Orla_CGeometricObject* avatar = new Orla_CGeometricObject(name.c_str(), DrawAvatar);
        avatar->SetRenderFunctionData(USER_COLOURS[n - 1]);
        RootObject->AddChild(avatar);
        avatar->SetVisibility(0);
        GiveAHand(avatar, AvatarHands[n]);
        Avatars[n - 1] = avatar;
    }
}

void SetupTheUser()
{
    UserObject = new Orla_CGeometricObject("User Object");
    TargetObject = new Orla_CGeometricObject("Target Object");
    HandObject = new Orla_CGeometricObject("Hand Object");
    PointerObject = new Orla_CGeometricObject("Pointer Object", DrawTest);
    PointerObject->SetRenderFunctionData(Azul);

    RootObject->AddChild(UserObject);
    UserObject->AddChild(TargetObject);
    UserObject->AddChild(HandObject);
    HandObject->AddChild(PointerObject);

    UserObject->TranslateBy(0, 1.5, 5);
    TargetObject->TranslateBy(0, 0, -1);
    HoldHandAndPointer(HandObject, PointerObject);

    SetupThePartner();
}

// An avatar's whole matrix comes from its user's pose, so it is never scaled.
static void PlaceAvatar(Orla_CGeometricObject* avatar, const double* p, double heading)
{
    avatar->SetLocalTransformationMatrixToIdentity();
    avatar->TranslateBy((float)p[0], (float)p[1], (float)p[2]);
    avatar->RotateBy((float)heading, 0, 1, 0);
}

// Formats one console line into room bytes at out: the bytes it took (none
// when it does not fit whole).
static size_t Line(char* out, size_t room, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static size_t Line(char* out, size_t room, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int n = vsnprintf(out, room, format, arguments);
    va_end(arguments);
    return n > 0 && (size_t)n < room ? (size_t)n : 0;
}

void UpdateRemoteData()
{
    RequestPartnerData();
    StepSharedObjects();
    // A lost connection, or a claim after it, changes the identity; the user
    // stays where they are.
    if (CurrentIdentity() != MyID)
    {
        MyID = CurrentIdentity();
        SetTitleByIdentity(MyID);
        ColourThePartner();
        // The first identity of the run, won after the first frames: the user
        // starts where that identity starts, as if started with it.
        if (!PlacedAtStart && !UserMoved)
            PlaceAtStart(MyID);
    }
    int mine = IdentityNumber(MyID);
    int partner = MyID == CLIENT_ONE ? 2 : (MyID == CLIENT_TWO ? 1 : 0);
    // The partners' lines reach the console in one write.
    char lines[KOLM_MAX_USERS * 96];
    size_t used = 0;
    // In identity order: the partner of a session of two (the line it always
    // had), then every further user with its number.
    for (int n = 1; n <= KOLM_MAX_USERS; n++)
    {
        if (n == partner)
        {
            if (IsPartnerOnLine() == 1)
            {
                double p[3] = {0.0, 0.0, 0.0};
                PartnerObject->SetVisibility(1);
                LeDadosDaMemoriaRemota(p, PartnerRotY);
                used += Line(lines + used, sizeof lines - used,
                             "Posicao do Parceiro: %7.2f, %7.2f, %7.2f\n", p[0], p[1], p[2]);
                PlaceAvatar(PartnerObject, p, PartnerRotY);
            }
            else
                PartnerObject->SetVisibility(0);
            Avatars[n - 1]->SetVisibility(0);
            continue;
        }
        Orla_CGeometricObject* avatar = Avatars[n - 1];
        if (n == mine || IsUserOnLine(n) != 1)
        {
            avatar->SetVisibility(0);
            continue;
        }
        double p[3] = {0.0, 0.0, 0.0};
        double heading = 0.0;
        avatar->SetVisibility(1);
        LeDadosDoUsuario(n, p, heading);
        used += Line(lines + used, sizeof lines - used,
                     "Posicao do Parceiro %d: %7.2f, %7.2f, %7.2f\n", n, p[0], p[1], p[2]);
        PlaceAvatar(avatar, p, heading);
    }
    fwrite(lines, 1, used, stdout);
    if (partner == 0)
        PartnerObject->SetVisibility(0);
    TurnTheHand(PartnerObject, AvatarHands[0], partner);
    for (int n = 1; n <= KOLM_MAX_USERS; n++)
        TurnTheHand(Avatars[n - 1], AvatarHands[n], n);
    Orla_CPoint own;
    UserObject->GetPointInOCS(Orla_CPoint(0, 0, 0), &own, RootObject);
    double position[3] = {own.X, own.Y, own.Z};
    // A copy of a world file shows itself only once the session's world is known to be its own.
    if (SharedWorldAgreed())
    {
        GravaDadosNaMemoriaRemota(position, UserRotY);
        float hand[4][4];
        HandObject->GetLocalTransformationMatrix(hand);
        ShareOwnHand(hand);
    }
}

void PosicUser()
{
    Orla_CPoint eye;
    Orla_CPoint target;
    UserObject->GetPointInOCS(Orla_CPoint(0, 0, 0), &eye, RootObject);
    printf("User: %7.2f, %7.2f, %7.2f\n", eye.X, eye.Y, eye.Z);
    TargetObject->GetPointInOCS(Orla_CPoint(0, 0, 0), &target, RootObject);
    Orla_PlaceCamera(eye, target, WindowRatio);
}

void DefineLight()
{
    static const GLfloat materialSpecular[] = {1.0f, 1.0f, 1.0f, 1.0f};

    Orla_DefineLights(Orla_CPoint(0.0f, 4.0f, 0.0f));
    // The boxes take their colour from glColor; the models of orla-view keep theirs.
    glEnable(GL_COLOR_MATERIAL);
    glMaterialfv(GL_FRONT, GL_SPECULAR, materialSpecular);
    glMaterialf(GL_FRONT, GL_SHININESS, 20.0f);
}

// The unit cube, face by face: each face's normal and its four corners.
static const float CUBE_NORMALS[6][3] = {{0, 0, 1},  {0, 0, -1}, {0, 1, 0},
                                         {0, -1, 0}, {1, 0, 0},  {-1, 0, 0}};
static const float CUBE_CORNERS[6][4][3] = {
    {{-.5f, -.5f, .5f}, {.5f, -.5f, .5f}, {.5f, .5f, .5f}, {-.5f, .5f, .5f}},
    {{-.5f, -.5f, -.5f}, {-.5f, .5f, -.5f}, {.5f, .5f, -.5f}, {.5f, -.5f, -.5f}},
    {{-.5f, .5f, -.5f}, {-.5f, .5f, .5f}, {.5f, .5f, .5f}, {.5f, .5f, -.5f}},
    {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, -.5f, .5f}, {-.5f, -.5f, .5f}},
    {{.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {.5f, .5f, .5f}, {.5f, -.5f, .5f}},
    {{-.5f, -.5f, -.5f}, {-.5f, -.5f, .5f}, {-.5f, .5f, .5f}, {-.5f, .5f, -.5f}}};

void DrawCube()
{
    glBegin(GL_QUADS);
    for (int f = 0; f < 6; f++)
    {
        glNormal3fv(CUBE_NORMALS[f]);
        for (const auto& corner : CUBE_CORNERS[f])
            glVertex3fv(corner);
    }
    glEnd();
}

int DrawTest(void* data)
{
    if (data != nullptr)
        glColor3fv((const GLfloat*)data);
    DrawCube();
    return 1;
}

// A figure of boxes drawn with the crowd: each box as a (centre, size) pair
// in the figure's frame, the box drawn in blue (-1: none), and where its
// vertices can be (what it takes to see whether it is in view).
struct Figure
{
    const float (*boxes)[2][3];
    int count;
    int blueBox;
    float low[3], high[3];
};
// The avatar's three boxes: the head, the body below it, and the nose ahead
// of it, in blue.
static const float AVATAR_BOXES[3][2][3] = {{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
                                            {{0.0f, -0.6f, 0.0f}, {0.5f, 1.0f, 0.5f}},
                                            {{0.0f, 0.0f, -0.6f}, {0.3f, 0.3f, 1.0f}}};
static const Figure AVATAR = {AVATAR_BOXES, 3, 2, {-0.5f, -1.1f, -1.1f}, {0.5f, 0.5f, 0.5f}};
// An avatar's pointer stick: the unit cube in blue, which its object scales.
static const float STICK_BOXES[1][2][3] = {{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}};
static const Figure STICK = {STICK_BOXES, 1, 0, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
static const int MOST_FIGURE_FACES = 3 * 6;

// Whether the figure is wholly outside the view of clip = projection *
// modelview (by columns, as OpenGL keeps them): all eight corners of its box
// beyond one of the planes that bound the view.
static bool OutOfView(const GLfloat* clip, const Figure& figure)
{
    int outside[6] = {0, 0, 0, 0, 0, 0}; // corners beyond -x, +x, -y, +y, -z, +z
    for (int corner = 0; corner < 8; corner++)
    {
        float p[3];
        for (int a = 0; a < 3; a++)
            p[a] = (corner >> a & 1) != 0 ? figure.high[a] : figure.low[a];
        float c[4];
        for (int r = 0; r < 4; r++)
            c[r] = clip[r] * p[0] + clip[4 + r] * p[1] + clip[8 + r] * p[2] + clip[12 + r];
        for (int a = 0; a < 3; a++)
        {
            outside[2 * a] += c[a] < -c[3];
            outside[2 * a + 1] += c[a] > c[3];
        }
    }
    for (int plane = 0; plane < 6; plane++)
        if (outside[plane] == 8)
            return true;
    return false;
}

// The inverse transpose of modelview's linear part (by columns) times its
// determinant, and the eye in modelview's frame: false when the matrix mirrors
// or flattens.
static bool FrameOf(const GLfloat* m, float normals[3][3], float* eye)
{
    float a[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            a[r][c] = m[c * 4 + r];
    // Cofactors: the inverse is their transpose over the determinant.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
        {
            int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            normals[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        }
    float det = a[0][0] * normals[0][0] + a[0][1] * normals[0][1] + a[0][2] * normals[0][2];
    if (!(det > 1e-12f))
        return false;
    for (int i = 0; i < 3; i++)
    {
        float sum = 0;
        for (int r = 0; r < 3; r++)
            sum += normals[r][i] * m[12 + r];
        eye[i] = -sum / det;
    }
    return true;
}

// The faces of the frame's avatars and their sticks wait here, in eye
// coordinates, until the scene has been walked: the whole crowd is one draw.
static const int AVATAR_FACES = 3 * 6;
static const int CROWD_FACES = (KOLM_MAX_USERS + 1) * (AVATAR_FACES + 6);
struct WaitingFaces
{
    GLfloat vertices[CROWD_FACES * 4][3], normals[CROWD_FACES * 4][3], colours[CROWD_FACES * 4][3];
    int count = 0; // vertices
};
static WaitingFaces Crowd;

// Draws the faces waiting, given in the frame of the present model-view matrix.
static void DrawFaces(WaitingFaces& faces)
{
    if (faces.count == 0)
        return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, faces.vertices);
    glNormalPointer(GL_FLOAT, 0, faces.normals);
    glColorPointer(3, GL_FLOAT, 0, faces.colours);
    glDrawArrays(GL_QUADS, 0, faces.count);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    faces.count = 0;
    glColor3fv(Azul); // as drawing an avatar's blue nose last always left it
}

void DrawTheCrowd()
{
    if (Crowd.count == 0)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    DrawFaces(Crowd);
    glPopMatrix();
}

static int DrawFigure(const Figure& figure, void* data)
{
    GLfloat modelview[16], projection[16], clip[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++)
        {
            float sum = 0;
            for (int k = 0; k < 4; k++)
                sum += projection[k * 4 + r] * modelview[c * 4 + k];
            clip[c * 4 + r] = sum;
        }
    if (OutOfView(clip, figure))
    {
        glColor3fv(Azul);
        return 1;
    }
    GLfloat body[4];
    if (data != nullptr)
        memcpy(body, data, 3 * sizeof(GLfloat));
    else
        glGetFloatv(GL_CURRENT_COLOR, body);
    // Only the faces turned to the eye: OpenGL would cull the others, but only
    // after lighting them. Under a matrix that mirrors, every face is drawn
    // now and OpenGL chooses.
    float normalMatrix[3][3], eye[3];
    bool waits = FrameOf(modelview, normalMatrix, eye);
    WaitingFaces now;
    WaitingFaces& to = waits ? Crowd : now;
    int faces = figure.count * 6;
    if (waits && to.count + faces * 4 > CROWD_FACES * 4)
        DrawTheCrowd(); // more avatars than users: the waiting ones go first
    for (int face = 0; face < faces && face < MOST_FIGURE_FACES; face++)
    {
        const float(*box)[3] = figure.boxes[face / 6];
        const GLfloat* n = CUBE_NORMALS[face % 6];
        GLfloat corners[4][3];
        for (int k = 0; k < 4; k++)
            for (int a = 0; a < 3; a++)
                corners[k][a] = box[0][a] + box[1][a] * CUBE_CORNERS[face % 6][k][a];
        const GLfloat* on = corners[0];
        if (waits &&
            n[0] * (eye[0] - on[0]) + n[1] * (eye[1] - on[1]) + n[2] * (eye[2] - on[2]) <= 0)
            continue;
        const GLfloat* colour = face / 6 == figure.blueBox ? Azul : body;
        for (int k = 0; k < 4; k++, to.count++)
        {
            const GLfloat* p = corners[k];
            for (int r = 0; r < 3; r++)
            {
                if (waits)
                {
                    to.vertices[to.count][r] = modelview[r] * p[0] + modelview[4 + r] * p[1] +
                                               modelview[8 + r] * p[2] + modelview[12 + r];
                    to.normals[to.count][r] = normalMatrix[r][0] * n[0] +
                                              normalMatrix[r][1] * n[1] + normalMatrix[r][2] * n[2];
                }
                else
                {
                    to.vertices[to.count][r] = p[r];
                    to.normals[to.count][r] = n[r];
                }
                to.colours[to.count][r] = colour[r];
            }
        }
    }
    if (!waits)
        DrawFaces(now);
    glColor3fv(Azul);
    return 1;
}

int DrawAvatar(void* data)
{
    return DrawFigure(AVATAR, data);
}

static int DrawStick(void* data)
{
    return DrawFigure(STICK, data);
}

void display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    UpdateRemoteData();
    PosicUser();
    glMatrixMode(GL_MODELVIEW);
    DefineLight();
    RootObject->Render();
    DrawTheCrowd();
    glutSwapBuffers();
}

void reshape(int width, int height)
{
    if (height == 0)
        height = 1;
    WindowRatio = (float)width / (float)height;
    glViewport(0, 0, width, height);
    PosicUser();
}

// Rebuilds the user's matrix as its position turned by UserRotY, nothing else.
static void TurnUser(double degrees)
{
    UserMoved = true;
    UserRotY += degrees;
    Orla_CPoint position;
    UserObject->GetPointInOCS(Orla_CPoint(0, 0, 0), &position, RootObject);
    UserObject->SetLocalTransformationMatrixToIdentity();
    UserObject->TranslateBy(position);
    UserObject->RotateBy((float)UserRotY, 0, 1, 0);
}

// The world's shared objects, in the order every copy of the world builds them.
static std::vector<Orla_CGeometricObject*> WorldObjects;
static bool WorldFromFile = false;
// "p" in a world file reaches this far along the pointer.
static const float PICK_REACH = 20.0f;

// "p": the post of the default world, from wherever the user stands; in a
// world file, the nearest object whose box the pointer's line meets.
static void PickUp()
{
    if (!WorldFromFile)
    {
        PickUpSharedObject(0);
        return;
    }
    Orla_CPoint origin, ahead;
    HandObject->GetPointInOCS(Orla_CPoint(0, 0, 0), &origin, RootObject);
    HandObject->GetPointInOCS(Orla_CPoint(0, 0, -1), &ahead, RootObject);
    Orla_CPoint direction(ahead.X - origin.X, ahead.Y - origin.Y, ahead.Z - origin.Z);
    std::vector<Orla_PickHit> hits;
    Orla_Pick(RootObject, origin, direction, PICK_REACH, ORLA_PICK_SUBTREES, &hits);
    for (const Orla_PickHit& hit : hits)
        for (size_t i = 0; i < WorldObjects.size(); i++)
            if (WorldObjects[i] == hit.object && !CarriesSharedObject((int)i))
            {
                PickUpSharedObject((int)i);
                return;
            }
    printf("Nothing to pick up: the pointer meets no object within %.0f units.\n", PICK_REACH);
}

void keyboard(unsigned char key, int, int)
{
    switch (key)
    {
    case 27:
        LeaveTheServer();
        exit(0);
    case 'A':
    case 'a':
        UserMoved = true;
        UserObject->TranslateByOnOBJCS(-STEP, 0, 0, TargetObject);
        break;
    case 'S':
    case 's':
        UserMoved = true;
        UserObject->TranslateByOnOBJCS(STEP, 0, 0, TargetObject);
        break;
    case 'c':
        HandObject->RotateBy(TURN, 0, 1, 0);
        break;
    case 'C':
        HandObject->RotateBy(-TURN, 0, 1, 0);
        break;
    case 'x':
        HandObject->RotateBy(TURN, 1, 0, 0);
        break;
    case 'X':
        HandObject->RotateBy(-TURN, 1, 0, 0);
        break;
    case 'p':
        PickUp();
        break;
    case 'l':
        DropSharedObjects();
        break;
    default:
        break;
    }
}

void specialFunc(int key, int, int)
{
    switch (key)
    {
    case GLUT_KEY_LEFT:
        TurnUser(TURN);
        break;
    case GLUT_KEY_UP:
        UserMoved = true;
        UserObject->TranslateByOnOBJCS(0, 0, -STEP, TargetObject);
        break;
    case GLUT_KEY_RIGHT:
        TurnUser(-TURN);
        break;
    case GLUT_KEY_DOWN:
        UserMoved = true;
        UserObject->TranslateByOnOBJCS(0, 0, STEP, TargetObject);
        break;
    default:
        break;
    }
}

// The text of --help, which is also the man page (help2man reads it).
static const char* const USAGE = "Usage: kolm [--world FILE] [GLUT options]\n";

static const char* const HELP_TEXT =
    "Usage: kolm [--world FILE] [GLUT options]\n"
    "Collaborative virtual environment for up to eight users: a window on a small\n"
    "3D world that other copies of Kolm share through a Memory Server\n"
    "(kolm-memory-server).\n"
    "The first copy to connect becomes client ONE, the second client TWO,\n"
    "further copies clients 3 to 8.\n"
    "\n"
    "Keys:\n"
    "  Up, Down          walk one unit forward, back along the heading\n"
    "  Left, Right       turn 10 degrees left, right\n"
    "  a or A, s or S    step one unit left, right\n"
    "  c, C              turn the hand (and the pointer) 10 degrees left, right\n"
    "  x, X              tilt the hand 10 degrees up, down\n"
    "  p                 pick up the post (in a world file: the object the pointer\n"
    "                    points at, within 20 units): it hangs on the pointer; while\n"
    "                    another user carries it, a line says who\n"
    "  l                 drop the post (or what you carry) where it is\n"
    "  Escape            end the program (exit status 0); Ctrl-C, a SIGTERM and the\n"
    "                    window's close button give the identity back the same way\n"
    "\n"
    "Options:\n"
    "  -h, --help        show this text and exit\n"
    "  -V, --version     show the version and exit\n"
    "  --world FILE      build the world from the scene FILE (models of every format\n"
    "                    Orla reads) in place of the floor and the post; each of its\n"
    "                    top-level objects is shared; every copy of a session must\n"
    "                    show the same world (the files, by content)\n"
    "GLUT options:\n"
    "  -display DISPLAY    the X display to open the window on\n"
    "  -geometry WxH+X+Y   the window's size and place\n"
    "  -iconic             start as an icon\n"
    "  -direct, -indirect  ask for a direct or an indirect OpenGL context\n"
    "  -gldebug, -sync     report OpenGL errors; make X calls synchronous\n"
    "\n"
    "Environment:\n"
    "  KOLM_SERVER       the Memory Server as host, host:port, [IPv6]:port or an IPv6\n"
    "                    address (default 127.0.0.1:1001)\n"
    "  KOLM_WORLD        the scene file of --world (the command line wins)\n"
    "  KOLM_FPS          frames-per-second cap (default 60; 0 = as fast as it can)\n"
    "  KOLM_TIMEOUT      seconds of a silent link before Kolm reconnects (default 4)\n"
    "  KOLM_PSK_FILE     the session's shared key (the server's --psk-file): the link\n"
    "                    is then TLS 1.3, and only a server with the same key is met\n"
    "  KOLM_TLS_CA       CA certificates that must have signed the server's certificate\n"
    "                    for the name in KOLM_SERVER (a server run with --tls-cert)\n"
    "  KOLM_TLS_CERT     the certificate Kolm shows a server run with --tls-client-ca\n"
    "  KOLM_TLS_KEY      the private key of KOLM_TLS_CERT (both PEM files)\n";

// Reads the command line before GLUT does: -h and -V are answered here
// (status 0), GLUT's own options are left for GLUT, anything else is a
// usage error (status 2). -1 when the program goes on.
static const char* WorldFile = nullptr;

static int ReadCommandLine(int argc, char** argv)
{
    static const char* const GLUT_WITH_VALUE[] = {"-display", "-geometry"};
    static const char* const GLUT_FLAGS[] = {"-iconic", "-direct", "-indirect", "-gldebug",
                                             "-sync"};
    for (int i = 1; i < argc; i++)
    {
        const char* a = argv[i];
        bool known = false;
        if (KolmIsHelpOption(a))
        {
            printf("%s", HELP_TEXT);
            return 0;
        }
        if (KolmIsVersionOption(a))
        {
            KolmPrintVersion("kolm");
            return 0;
        }
        if (strcmp(a, "--world") == 0 || strncmp(a, "--world=", 8) == 0)
        {
            if (a[7] == '=')
                WorldFile = a + 8;
            else if (i + 1 >= argc)
            {
                KolmPrintUsageError("kolm", "missing value after --world", USAGE);
                return 2;
            }
            else
                WorldFile = argv[++i];
            if (*WorldFile == '\0')
            {
                KolmPrintUsageError("kolm", "--world needs a scene file", USAGE);
                return 2;
            }
            continue;
        }
        for (const char* option : GLUT_WITH_VALUE)
            if (strcmp(a, option) == 0)
            {
                if (i + 1 >= argc)
                {
                    std::string reason = std::string("missing value after ") + a;
                    KolmPrintUsageError("kolm", reason.c_str(), USAGE);
                    return 2;
                }
                known = true;
                i++;
            }
        for (const char* option : GLUT_FLAGS)
            known = known || strcmp(a, option) == 0;
        if (!known)
        {
            std::string reason =
                std::string(a[0] == '-' ? "unknown option: " : "unexpected argument: ") + a;
            KolmPrintUsageError("kolm", reason.c_str(), USAGE);
            return 2;
        }
    }
    return -1;
}

// SIGINT and SIGTERM are only noted here; the timer below leaves the server
// and then ends the process as the signal would have.
static volatile sig_atomic_t PendingSignal = 0;

static void NoteSignal(int signal)
{
    PendingSignal = signal;
}

static void CatchEndingSignals()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Looked at more often than a frame at 60 frames/s, whatever the frame rate.
static const unsigned SIGNAL_LOOK_MS = 10;

static void LookForSignals(int)
{
    int signal = PendingSignal;
    if (signal != 0)
    {
        LeaveTheServer();
        fflush(stdout);
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        raise(signal);
        _exit(128 + signal);
    }
    glutTimerFunc(SIGNAL_LOOK_MS, LookForSignals, 0);
}

// The window's close button ends the program as Escape does.
static void CloseWindow()
{
    LeaveTheServer();
    exit(0);
}

static long MicrosecondsNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000L;
}

// Draws a frame and sets the timer for the next, on a fixed schedule so that
// the rate does not drift with the time a frame takes. The frame is drawn
// directly, not posted: GLUT skips posted frames of a covered window, and the
// pose exchange must go on behind other windows too.
static void PaceFrames(int)
{
    display();
    long now = MicrosecondsNow();
    NextFrameUs += FramePeriodUs;
    if (NextFrameUs < now - FramePeriodUs)
        NextFrameUs = now;
    long wait = NextFrameUs - now;
    glutTimerFunc(wait > 0 ? (unsigned)((wait + 999) / 1000) : 0, PaceFrames, 0);
}

// KOLM_FPS is a whole number of frames per second from 0 to MAX_FPS.
static void ReadFrameRate()
{
    const char* setting = getenv("KOLM_FPS");
    if (setting == nullptr)
        return;
    size_t digits = strspn(setting, "0123456789");
    long fps =
        digits > 0 && digits <= 4 && setting[digits] == '\0' ? strtol(setting, nullptr, 10) : -1;
    if (fps < 0 || fps > MAX_FPS)
    {
        printf("KOLM_FPS='%s' is not a whole number of frames per second from 0 to %d.\n", setting,
               MAX_FPS);
        exit(1);
    }
    FramePeriodUs = fps == 0 ? 0 : 1000000L / fps;
}

int main(int argc, char** argv)
{
    // Console lines must reach a reader (a pipe, a test) as they happen.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Before glutInit, so that neither needs a display.
    int status = ReadCommandLine(argc, argv);
    if (status >= 0)
        return status;
    ReadFrameRate();
    if (WorldFile == nullptr)
    {
        const char* setting = getenv("KOLM_WORLD");
        if (setting != nullptr && *setting != '\0')
            WorldFile = setting;
    }
    // The world's digest before anything is shown: a world that cannot be
    // read ends the program here.
    unsigned char digest[WORLD_DIGEST_BYTES] = {0};
    if (WorldFile != nullptr)
    {
        std::string problem;
        if (!WorldDigest(WorldFile, digest, &problem))
        {
            printf("The world '%s' cannot be read: %s\n", WorldFile, problem.c_str());
            return 1;
        }
        WorldFromFile = true;
    }
    // GLUT sees only its own options.
    int kept = 1;
    for (int i = 1; i < argc; i++)
    {
        if (strcmp(argv[i], "--world") == 0)
            i++;
        else if (strncmp(argv[i], "--world=", 8) != 0)
            argv[kept++] = argv[i];
    }
    argc = kept;
    CatchEndingSignals();

    glutInit(&argc, argv);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(350, 250);
    glutCreateWindow("Kolm");
    InitGL();

    std::vector<std::string> names;
    if (WorldFromFile)
    {
        RootObject = Orla_Init(WorldFile);
        // Every top-level object of the file, in the file's order.
        for (Orla_CGeometricObject* o = RootObject->GetFirstChild(); o != nullptr;
             o = o->GetBrother())
            WorldObjects.insert(WorldObjects.begin(), o);
        for (Orla_CGeometricObject* o : WorldObjects)
            names.push_back(o->GetName());
        if ((int)WorldObjects.size() > KolmLayout::MAX_SHARED_OBJECTS)
        {
            printf("The world '%s' has %d top-level objects; the shared memory has room for %d.\n",
                   WorldFile, (int)WorldObjects.size(), KolmLayout::MAX_SHARED_OBJECTS);
            return 1;
        }
    }
    else
    {
        RootObject = Orla_Init(nullptr);

        CubeObject = new Orla_CGeometricObject("Cube Object", DrawTest);
        CubeObject->SetRenderFunctionData(Vermelho);
        RootObject->AddChild(CubeObject);
        CubeObject->ScaleBy(0.2, 3, 0.2);

        FloorObject = new Orla_CGeometricObject("Floor Object", DrawTest);
        FloorObject->SetRenderFunctionData(Marron);
        RootObject->AddChild(FloorObject);
        FloorObject->TranslateBy(0, -1, 0);
        FloorObject->ScaleBy(10, 0.1, 10);
        WorldObjects.push_back(CubeObject);
        names.push_back("the post");
    }

    // Known before the claim: a copy of another world claims nothing.
    DeclareSharedWorld(digest, (int)WorldObjects.size(), !WorldFromFile);
    ConnectToTheServer(MyID);
    SetTitleByIdentity(MyID);

    SetupTheUser();
    std::vector<const char*> namePointers;
    for (const std::string& n : names)
        namePointers.push_back(n.c_str());
    SetupSharedObjects(RootObject, PointerObject, WorldObjects.data(), namePointers.data(),
                       (int)WorldObjects.size(), digest, !WorldFromFile);

    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutSpecialFunc(specialFunc);
    glutCloseFunc(CloseWindow);
    glutTimerFunc(SIGNAL_LOOK_MS, LookForSignals, 0);
    if (FramePeriodUs == 0)
        glutIdleFunc(display);
    else
    {
        NextFrameUs = MicrosecondsNow();
        glutTimerFunc(0, PaceFrames, 0);
    }
    glutMainLoop();
    return 0;
}
