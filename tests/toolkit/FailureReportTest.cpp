// Every public call that fails returns its failure value, leaves the root
// cause in the last error and tells the program's error handler once, under
// a handler that takes control back. Files are real ones made here: missing,
// cut short, or of another format than their name says.
#include "ModelWriter.h"
#include "OrlaTestUtil.h"
#include "TestImages.h"

#include "GLTexture.h"
#include "Jpegfile.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"
#include "Orla_Error.h"
#include "Orla_ModelFormats.h"
#include "Orla_Scene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One of these is made for each run and handed to both handlers as their data pointer. The
// starting status of -1 matches neither expected status, so a handler that was not called also
// fails the status check.
struct Heard
{
    int calls = 0;
    int status = -1;
    std::string errorLines; // what the toolkit printed on standard error
};

// Returns normally instead of ending the program, which lets the failing call go on to its own
// failure value. If it is called more than once, the last status stays and the count shows the
// repeat.
void CountCall(const Orla_Error* error, void* data)
{
    Heard* heard = static_cast<Heard*>(data);
    heard->calls++;
    heard->status = error->status;
}

void TakeLine(int stream, const char* text, void* data)
{
    if (stream == ORLA_STREAM_ERR)
        static_cast<Heard*>(data)->errorLines += text;
}

// The roots and scene readers that Orla_Init makes live as long as the
// program; kept here, they stay reachable for the leak check.
std::vector<const void*>* const ToolkitState = new std::vector<const void*>;

// Addresses change from run to run, so pointer results are reduced to two words that a row can
// state as its expected value.
std::string Pointer(const void* p)
{
    return p == nullptr ? "null" : "object";
}

// Returns the path so that a file can be written and named in one initialiser. The length comes
// from the string, so zero bytes in the text are written too, as the glTF header below needs.
std::string Text(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
    return path;
}

// A model with one textured triangle whose texture file does not exist.
std::string WriteBox(const std::string& path, const char* texture = "gone.bmp")
{
    // The default "gone.bmp" is also the word the main loop forbids in the last error, so the two
    // must be changed together.
    ModelWriter writer;
    writer.AddMaterial("red", 1, 0, 0, texture);
    writer.AddMesh("box", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, "red"}},
                   {{0, 0}, {1, 0}, {0, 1}});
    writer.Save(path.c_str());
    return path;
}

// Keeps the first half, so the file still opens with its 3DS mark and the chunk lengths written
// for the full size. The loader therefore recognises the format and then runs out of data.
std::string CutShort(const std::string& path)
{
    Bytes bytes = ReadBytes(path);
    bytes.resize(bytes.size() / 2);
    WriteBytes(path, bytes);
    return path;
}

// A model's Load of a name it may write into.
int LoadModel(Orla_CObjFromFile&& model, std::string name)
{
    // The name was taken by value, so a write by Load touches this copy and not the test's
    // constant path. The rvalue parameter lets rows pass a temporary loader.
    return model.Load(&name[0]);
}

// One failing call with all that is expected of it. Results of different types are turned into
// text so that one loop can compare them, and every word in cause must occur in the last error.
struct Row
{
    const char* call;
    std::function<std::string()> run; // the call's failure value, as text
    std::string value;
    std::vector<std::string> cause; // words the last error holds
    int status;                     // 0: a refusal, 1: a fatal error
};

class FailureReport : public OrlaTest
{
  protected:
    // The root is looked up at each call, so a node hangs under whichever root is current when its
    // row runs.
    Orla_CGeometricObject* Node(const char* name) { return Attached(name, ORLA_ROOT_GRAPH); }
    TempDir dir;
};

// Works from a table: the bad files are made first, then each row's call runs under fresh handlers
// and passes the same checks. A last part covers the opposite case, a load that succeeds despite a
// missing texture.
TEST_F(FailureReport, EachFailingCallReturnsItsValueNamesTheCauseAndTellsTheHandlerOnce)
{
    // The paths are locals because the rows' lambdas capture by reference, so they must outlive
    // the table. The scene files below refer to this model by its bare name.
    const std::string box = WriteBox(dir.File("box.3ds"));
    const std::string cut = CutShort(WriteBox(dir.File("cut.3ds")));
    const std::string text3ds = Text(dir.File("text.3ds"), "this is no model at all\n");
    const std::string oddFormat = Text(dir.File("odd.xyz"), "neither a mark nor a known name\n");
    // A binary glTF header promising 1000 bytes, of which the file holds 12.
    const std::string cutGlb = Text(dir.File("cut.glb"), std::string("glTF\2\0\0\0\xe8\3\0\0", 12));
    // A sound model without animations, for the row that asks for animation 3.
    const std::string triangle = Text(dir.File("tri.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const std::string textJpeg = Text(dir.File("text.jpg"), "plain text, not a JPEG image\n");
    // Three bytes, fewer than the 18 of a TGA header.
    const std::string textTga = Text(dir.File("text.tga"), "TGA");
    // Nothing creates this file, and the scenes below name it too.
    const std::string missing = dir.File("missing.3ds");
    const std::string broken = Text(
        dir.File("broken.scene"), "NAME A\nFILE missing.3ds\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n");
    const std::string wrongModel = Text(dir.File("wrong.scene"), "# a model that is text\nNAME A\n"
                                                                 "FILE text.3ds\nPOS 0 0 0\n"
                                                                 "ROT 0 0 1 0\nESC 1 1 1\n");
    const std::string noPos = Text(dir.File("nopos.scene"), "NAME A\nFILE box.3ds\nROT 0 0 1 0\n");
    // The first model goes without its texture; the second is missing.
    const std::string second = Text(
        dir.File("second.scene"), "NAME A\nFILE box.3ds\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n"
                                  "NAME B\nFILE missing.3ds\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n");
    // A single red-green-blue pixel, enough for the row that tries to write a JPEG.
    unsigned char pixel[3] = {1, 2, 3};
    float world[4][4];
    Orla_SetIdentityMatrix(world);
    unsigned w = 0, h = 0;

    // Rows run in the order listed, and that order matters at the end, where the scene rows
    // replace the root.
    const Row rows[] = {
        {"AddChild(null)",
         [&] { return std::to_string(Node("P")->AddChild(nullptr)); },
         "0",
         {"AddChild", "NULL object", "'P'"},
         0},
        {"AddChild(root)",
         [&] { return std::to_string(Node("P")->AddChild(ORLA_ROOT_GRAPH)); },
         "0",
         {"Root object"},
         0},
        {"AddChild(itself)",
         [&]
         {
             // The same object is parent and child, the shortest possible loop.
             Orla_CGeometricObject* p = Node("Self");
             return std::to_string(p->AddChild(p));
         },
         "0",
         {"same", "'Self'"},
         0},
        {"AddChild(a parent)",
         [&]
         {
             // Low already hangs under Top, so taking Top as a child of Low would close a loop in
             // the graph.
             Orla_CGeometricObject* top = Node("Top");
             return std::to_string(Attached("Low", top)->AddChild(top));
         },
         "0",
         {"Circular", "Low", "Top"},
         0},
        {"AddNewChild(null)",
         [&] { return std::to_string(Node("P")->AddNewChild(nullptr, world)); },
         "0",
         {"NULL object"},
         0},
        {"Remove(itself)",
         [&]
         {
             Orla_CGeometricObject* p = Node("Gone");
             return std::to_string(p->Remove(p));
         },
         "0",
         {"Remove", "same", "'Gone'"},
         0},
        {"Remove(a new parent below)",
         [&]
         {
             // Lower hangs under Upper, the object to be removed, so it cannot act as the new
             // parent.
             Orla_CGeometricObject* top = Node("Upper");
             Orla_CGeometricObject* low = Attached("Lower", top);
             return std::to_string(top->Remove(low));
         },
         "0",
         {"Remove", "lies below", "Upper"},
         0},
        {"FindChildObject(null)",
         [&] { return Pointer(Node("P")->FindChildObject(nullptr)); },
         "null",
         {"no name"},
         0},
        {"CheckNullSceneGraph(null)",
         [&] { return std::to_string(Orla_CGeometricObject::CheckNullSceneGraph(nullptr)); },
         "0",
         {"NULL object"},
         1},
        {"TranslateByOnOBJCS(null frame)",
         [&]
         {
             // The call's result is judged by its effect: row 3 of the matrix holds the
             // translation, so a move by 1 along x would show in m[3][0].
             Orla_CGeometricObject* mover = Node("Mover");
             mover->TranslateByOnOBJCS(1, 0, 0, nullptr);
             float m[4][4];
             mover->GetLocalTransformationMatrix(m);
             return std::string(m[3][0] == 0.0f ? "unchanged" : "moved");
         },
         "unchanged",
         {"NULL object"},
         1},
        {"GetLocalTransformationMatrix(null)",
         [&]
         {
             // There is no result or effect to look at, so the text is fixed and the row rests on
             // the error and handler checks.
             Node("Held")->GetLocalTransformationMatrix(nullptr);
             return std::string("nothing");
         },
         "nothing",
         {"GetLocalTransformationMatrix", "'Held'"},
         0},
        {"TranslateByOnOBJCS in a flat frame",
         [&]
         {
             // Scaling by zero leaves the frame's matrix without an inverse, so a move given in
             // that frame cannot be carried over to the mover.
             Orla_CGeometricObject* flat = Node("Flat");
             flat->ScaleBy(0, 0, 0);
             Orla_CGeometricObject* mover = Node("Mover");
             mover->TranslateByOnOBJCS(1, 0, 0, flat);
             float m[4][4];
             mover->GetLocalTransformationMatrix(m);
             return std::string(m[3][0] == 0.0f ? "unchanged" : "moved");
         },
         "unchanged",
         {"TranslateByOnOBJCS", "'Mover'", "'Flat'", "singular"},
         0},
        {"GetPointInOCS into a flat frame",
         [&]
         {
             // One zero factor is enough: the determinant is 1 * 0 * 1 = 0.
             Orla_CGeometricObject* flat = Node("Flat");
             flat->ScaleBy(1, 0, 1);
             // Preset to 7 so that a write to the result shows. The refused call must leave the
             // caller's point as it was.
             Orla_CPoint result(7, 7, 7);
             Node("From")->GetPointInOCS(Orla_CPoint(1, 2, 3), &result, flat);
             return std::string(result.X == 7 && result.Y == 7 ? "unchanged" : "mapped");
         },
         "unchanged",
         {"GetPointInOCS", "'Flat'", "singular"},
         0},
        {"Orla_InvertMatrix3(zero)",
         [&]
         {
             float zero[4][4] = {}, inverse[4][4];
             return std::to_string(Orla_InvertMatrix3(zero, inverse));
         },
         "0",
         {"singular matrix"},
         0},

        {"3DS Load(missing)",
         [&] { return std::to_string(LoadModel(Orla_C3DSLoader3(), missing)); },
         "0",
         {"missing.3ds", "No such file"},
         0},
        {"3DS Load(cut short)",
         [&] { return std::to_string(LoadModel(Orla_C3DSLoader3(), cut)); },
         "0",
         {"cut.3ds", "malformed"},
         0},
        {"3DS Load(text)",
         [&] { return std::to_string(LoadModel(Orla_C3DSLoader3(), text3ds)); },
         "0",
         {"text.3ds", "malformed", "not that of a 3DS file"},
         0},
        {"3DS Load(null)",
         [&] { return std::to_string(Orla_C3DSLoader3().Load(static_cast<char*>(nullptr))); },
         "0",
         {"name missing"},
         0},
        {"Orla_NewModel(unknown format)->Load",
         [&]
         {
             // An unknown format still has to yield an object, since the failure is expected from
             // its Load. The test owns that object, hence the unique_ptr.
             std::unique_ptr<Orla_CObjFromFile> model(Orla_NewModel(oddFormat.c_str()));
             return std::to_string(model->Load(oddFormat.c_str()));
         },
         "0",
         {"odd.xyz", "malformed"},
         0},
        {"Assimp Load(missing)",
         [&] { return std::to_string(LoadModel(Orla_CAssimpLoader(), dir.File("none.obj"))); },
         "0",
         {"none.obj", "No such file"},
         0},
        {"Assimp Load(cut short)",
         [&] { return std::to_string(LoadModel(Orla_CAssimpLoader(), cutGlb)); },
         "0",
         {"cut.glb", "cut short"},
         0},
        {"AnimationSeconds(no such animation)",
         [&]
         {
             // The load is meant to succeed, so the one report counted comes from asking for
             // animation 3. The expected "0.000000" is how std::to_string writes a floating-point
             // zero.
             Orla_CAssimpLoader model;
             model.Load(triangle.c_str());
             return std::to_string(model.AnimationSeconds(3));
         },
         "0.000000",
         {"AnimationSeconds", "no animation 3"},
         0},
        {"PoseAt(nothing loaded)",
         [&]
         {
             // Nothing was loaded, so there is no pose to take. AnimationCount must answer 0
             // without a report of its own, or the handler would have been called twice.
             Orla_CAssimpLoader model;
             model.PoseAt(0, 1.0);
             return std::to_string(model.AnimationCount());
         },
         "0",
         {"PoseAt", "no file"},
         0},

        {"GLTexture::Load(missing BMP)",
         [&]
         {
             // The texture rows return texId, which must still be 0 after a failed load, the
             // number OpenGL reserves for no texture.
             Orla_GLTexture t;
             t.Load(dir.File("missing.bmp").c_str());
             return std::to_string(t.texId);
         },
         "0",
         {"missing.bmp"},
         0},
        {"GLTexture::LoadTGA(cut short)",
         [&]
         {
             Orla_GLTexture t;
             t.LoadTGA(textTga.c_str());
             return std::to_string(t.texId);
         },
         "0",
         {"TGA file", "text.tga"},
         0},
        {"GLTexture::LoadJPG(text)",
         [&]
         {
             Orla_GLTexture t;
             t.LoadJPG(textJpeg.c_str());
             return std::to_string(t.texId);
         },
         "0",
         {"text.jpg", "JPEG Fatal Error"},
         0},
        {"GLTexture::LoadFromResource(GIF)",
         [&]
         {
             // The ending decides here: no picture.gif is made, yet the error must say
             // "unsupported" and not that the file is missing.
             Orla_GLTexture t;
             t.LoadFromResource("picture.gif");
             return std::to_string(t.texId);
         },
         "0",
         {"picture.gif", "unsupported"},
         0},
        {"GLTexture::LoadBMPResource(none)",
         [&]
         {
             Orla_GLTexture t;
             t.LoadBMPResource("nothing");
             return std::to_string(t.texId);
         },
         "0",
         {"'nothing'", "not found"},
         0},
        {"OrlaJpeg::JPEGLoad(missing)",
         [&] { return Pointer(OrlaJpeg::JPEGLoad(dir.File("none.jpg").c_str(), &w, &h)); },
         "null",
         {"none.jpg", "No such file"},
         0},
        {"GetJPGDimensions(null)",
         [&] { return std::to_string(Orla_JpegFile::GetJPGDimensions(nullptr, &w, &h)); },
         "0",
         {"GetJPGDimensions", "file name"},
         0},
        {"RGBToJpegFile(no such folder)",
         [&]
         {
             // The folder no/such does not exist, and opening a file for writing does not create
             // folders.
             return std::to_string(Orla_JpegFile::RGBToJpegFile(dir.File("no/such/a.jpg").c_str(),
                                                                pixel, 1, 1, 1, 75));
         },
         "0",
         {"Can't open", "a.jpg"},
         0},
        {"VertFlipBuf(null)",
         [&] { return std::to_string(Orla_JpegFile::VertFlipBuf(nullptr, 3, 1)); },
         "0",
         {"VertFlipBuf", "no buffer"},
         0},

        // Last: a scene makes a new root.
        {"Orla_Init(a scene naming a missing model)",
         [&] { return Pointer(Orla_Init(broken.c_str())); },
         "null",
         {"Scene file '" + broken + "', line 2", "model 'missing.3ds'", "No such file"},
         1},
        {"Orla_Init(a scene naming a model that is text)",
         [&] { return Pointer(Orla_Init(wrongModel.c_str())); },
         "null",
         {"line 3", "model 'text.3ds'", "malformed"},
         1},
        {"Orla_Init(a scene file that is missing)",
         [&] { return Pointer(Orla_Init(dir.File("none.scene").c_str())); },
         "null",
         {"none.scene", "No such file"},
         1},
        {"Orla_Init(a scene whose second model is missing)",
         [&] { return Pointer(Orla_Init(second.c_str())); },
         "null",
         {"second.scene', line 7", "model 'missing.3ds'", "No such file"},
         1},
        {"Orla_Init(a scene without a POS line)",
         [&] { return Pointer(Orla_Init(noPos.c_str())); },
         "null",
         {"nopos.scene', line 3", "Position Expected"},
         1},
    };

    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.call);
        // New for each row, so the count belongs to this row's call alone.
        Heard heard;
        Orla_SetErrorHandler(CountCall, &heard);
        Orla_SetMessageHandler(TakeLine, &heard);
        // Clears what the row before left behind, which could otherwise pass for this row's cause.
        Orla_ClearLastError();
        std::string value = row.run();
        // Done after the call because the scene rows make a new root. The same pointers are often
        // stored again, which does no harm, as the list merely keeps them reachable.
        ToolkitState->push_back(ORLA_ROOT_GRAPH);
        ToolkitState->push_back(ORLA_SCENE);
        // Both handlers hold a pointer to heard, which goes out of scope at the end of this pass,
        // so they are taken off first.
        Orla_SetMessageHandler(nullptr, nullptr);
        Orla_SetErrorHandler(nullptr, nullptr);

        // These checks are EXPECT and not ASSERT, so one bad row does not hide the results of
        // those after it.
        EXPECT_EQ(value, row.value);
        std::string lastError = Orla_GetLastError();
        EXPECT_FALSE(lastError.empty());
        EXPECT_EQ(lastError.find('\n'), std::string::npos) << lastError;
        for (const std::string& word : row.cause)
            EXPECT_NE(lastError.find(word), std::string::npos) << word << " in: " << lastError;
        // Exactly one call, even where failures are nested, as when a scene fails because its
        // model does.
        EXPECT_EQ(heard.calls, 1);
        EXPECT_EQ(heard.status, row.status);
        // The box model loads without its texture, and that earlier trouble must not stand in for
        // the real cause. In second.scene the first model lacks gone.bmp, but the error has to
        // name missing.3ds.
        EXPECT_EQ(lastError.find("gone.bmp"), std::string::npos)
            << "a cause got over: " << lastError;
    }

    // A texture a model goes without is recorded, and the model's Load is no failure.
    Heard heard;
    Orla_SetErrorHandler(CountCall, &heard);
    Orla_SetMessageHandler(TakeLine, &heard);
    Orla_ClearLastError();
    // Uses another texture name than the default, so the text found below must stem from this
    // load. Load returns 1 and the handler stays silent, yet the last error still names lost.bmp.
    EXPECT_EQ(LoadModel(Orla_C3DSLoader3(), WriteBox(dir.File("lone.3ds"), "lost.bmp")), 1);
    Orla_SetMessageHandler(nullptr, nullptr);
    Orla_SetErrorHandler(nullptr, nullptr);
    EXPECT_EQ(heard.calls, 0);
    EXPECT_NE(std::string(Orla_GetLastError()).find("lost.bmp"), std::string::npos)
        << Orla_GetLastError();
}

} // namespace
