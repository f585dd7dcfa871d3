// Scene files read into a real scene graph: the families they build, where
// their objects stand in the world, the layouts they may have, and every
// fault, which ends orla-view with its message and exit status 1.
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_Error.h"
#include "Orla_Scene.h"
#include "Process.h"
#include "ViewerTestFiles.h"

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// Lamp stands in the braces after Table and so becomes its child, while Chair, after the closing
// brace, is Table's brother. ExpectExampleTree holds the poses that follow from these numbers, and
// the layout test edits this text by matching "ESC 1 1 1\n", "{\n", "}\n" and single blanks, so a
// change here has to be carried over to both.
const char* const EXAMPLE = "# living room\n"
                            "NAME Table\n"
                            "FILE models/table.3ds\n"
                            "POS 0 0 -5\n"
                            "ROT 0 0 1 0\n"
                            "ESC 1 1 1\n"
                            "{\n"
                            "NAME Lamp\n"
                            "FILE models/lamp.3ds\n"
                            "POS 0.5 0.8 0\n"
                            "ROT 90 0 1 0\n"
                            "ESC 0.5 0.5 0.5\n"
                            "}\n"
                            "NAME Chair\n"
                            "FILE models/chair.3ds\n"
                            "POS 1 0 -4\n"
                            "ROT 180 0 1 0\n"
                            "ESC 1 1 1\n";

// Works from left to right on its own copy of s. The text from must not be empty: find would then
// match at every position and the loop would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    // Stepping over the inserted text keeps it from being searched again. With "\n" replaced by
    // "\r\n", a search from the same place would find the new "\n" and go on for ever.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

std::string Entry(const std::string& name, const std::string& pos = "0 0 0",
                  const std::string& rot = "0 0 1 0", const std::string& esc = "1 1 1")
{
    return "NAME " + name + "\nFILE models/box.3ds\nPOS " + pos + "\nROT " + rot + "\nESC " + esc +
           "\n";
}

// Writes the same one-triangle model under four names, so that the FILE lines of EXAMPLE and Entry
// find something to load. The paths are relative to the working directory.
void WriteModels()
{
    std::filesystem::create_directories("models");
    for (const char* name :
         {"models/box.3ds", "models/table.3ds", "models/lamp.3ds", "models/chair.3ds"})
    {
        ModelWriter w;
        w.AddMesh("Box", {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 2, ""}});
        w.AddNode("Box", 0);
        // A failed ASSERT returns from this helper only; SetUp and the test after it still run,
        // with the failure recorded.
        ASSERT_TRUE(w.Save(name));
    }
}

// Takes p in the object's own coordinates and gives it in those of the root. Without p it gives
// where the object's origin stands; with (1, 0, 0) it also shows the turn and the size, which the
// origin alone cannot.
Orla_CPoint World(Orla_CGeometricObject* object, Orla_CPoint p = Orla_CPoint())
{
    Orla_CPoint w;
    object->GetPointInOCS(p, &w, ORLA_ROOT_GRAPH);
    return w;
}

// Turns go through float sines and cosines, so a coordinate that should be 0 may come out slightly
// off; hence the tolerance in place of equality.
void ExpectPoint(Orla_CPoint expected, Orla_CPoint actual)
{
    EXPECT_NEAR(expected.X, actual.X, 1e-5);
    EXPECT_NEAR(expected.Y, actual.Y, 1e-5);
    EXPECT_NEAR(expected.Z, actual.Z, 1e-5);
}

// Follows the brother links from the first child. A newly read object comes first among its
// brothers, so the names appear in the reverse of the file's order.
std::vector<std::string> ChildNames(Orla_CGeometricObject* parent)
{
    std::vector<std::string> names;
    for (Orla_CGeometricObject* c = parent->GetFirstChild(); c != nullptr; c = c->GetBrother())
        names.push_back(c->GetName());
    return names;
}

// The tree and the poses that the example gives under parent (standing at the origin).
void ExpectExampleTree(Orla_CGeometricObject* parent)
{
    // Checked with ASSERT before the pointers are followed: once the names match, the first child
    // and its brother are known to exist. The extra parentheses keep the macro from splitting its
    // arguments at the comma inside the braces.
    ASSERT_EQ((std::vector<std::string>{"Chair", "Table"}), ChildNames(parent));
    Orla_CGeometricObject* chair = parent->GetFirstChild();
    Orla_CGeometricObject* table = chair->GetBrother();
    ASSERT_EQ(std::vector<std::string>{"Lamp"}, ChildNames(table));
    Orla_CGeometricObject* lamp = table->GetFirstChild();
    EXPECT_TRUE(ChildNames(chair).empty());
    EXPECT_TRUE(ChildNames(lamp).empty());

    ExpectPoint(Orla_CPoint(0, 0, -5), World(table));
    ExpectPoint(Orla_CPoint(1, 0, -4), World(chair));
    // A half turn about y takes (1, 0, 0) to (-1, 0, 0), and adding the chair's place (1, 0, -4)
    // gives (0, 0, -4).
    ExpectPoint(Orla_CPoint(0, 0, -4), World(chair, Orla_CPoint(1, 0, 0)));
    // Attached at the origin, then moved along the table's axes: not moved with the table.
    ExpectPoint(Orla_CPoint(0.5f, 0.8f, 0), World(lamp));
    // The lamp's size halves (1, 0, 0) to (0.5, 0, 0), its 90 degrees about y turn that to (0, 0,
    // -0.5), and its place (0.5, 0.8, 0) is then added.
    ExpectPoint(Orla_CPoint(0.5f, 0.8f, -0.5f), World(lamp, Orla_CPoint(1, 0, 0)));

    for (Orla_CGeometricObject* o : {chair, table, lamp})
    {
        // The cast gives null if the object has no model or one of another type, so the check on
        // the next line covers both before modelFile is read.
        Orla_C3DSLoader3* model = dynamic_cast<Orla_C3DSLoader3*>(o->GetObjFromFile());
        ASSERT_NE(nullptr, model);
        EXPECT_NE(nullptr, model->modelFile);
    }
}

// GoogleTest makes a new fixture for each test, so dir and scenes start afresh. The toolkit's
// globals, such as ORLA_ROOT_GRAPH and ORLA_SCENE, belong to the process and outlive a test, so a
// test must not count on finding them unset.
class SceneFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureGlContext(16, 16);
        WriteModels();
    }

    // Reads text as a scene under a new object at the origin; the console output in out.
    Orla_CGeometricObject* Read(const std::string& text, std::string* out = nullptr)
    {
        // An earlier test in the same process may have left a root, which is then used again.
        // Results stay apart because every scene read here gets a parent of its own.
        if (ORLA_ROOT_GRAPH == nullptr)
            Orla_Init(nullptr);
        dir.Write("scene.txt", text);
        Orla_CGeometricObject* parent =
            new Orla_CGeometricObject(("Scene " + std::to_string(scenes++)).c_str());
        // The parent joins the graph before the reading starts, so that World can express the new
        // objects' points in the root's coordinates.
        ORLA_ROOT_GRAPH->AddChild(parent);
        // The capture starts after Orla_Init, so the toolkit's banner stays out of it and the
        // tests can compare the reader's output as a whole.
        StdoutCapture capture;
        // Kept reachable, like ORLA_SCENE, for sanitizer builds' leak check.
        static std::vector<Orla_Scene*>* const readers = new std::vector<Orla_Scene*>;
        readers->push_back(new Orla_Scene("scene.txt", parent));
        // Finish is called even when the caller wants no output, so that the capture ends here.
        std::string text2 = capture.Finish();
        if (out != nullptr)
            *out = text2;
        return parent;
    }

    ScratchDirectory dir;
    // Numbers the parents' names within one test. The count starts at 0 again in the next test, so
    // these names are not unique under a root that several tests share; look objects up from the
    // parent that Read returns.
    int scenes = 0;
};

TEST_F(SceneFile, OrlaInitBuildsTheExampleUnderTheRoot)
{
    dir.Write("room.scene", EXAMPLE);
    char name[] = "room.scene";
    StdoutCapture out;
    // This is the path a program takes, with Orla_Init creating the reader itself, whereas Read
    // constructs one under a parent of its choice.
    Orla_CGeometricObject* root = Orla_Init(name);
    std::string text = out.Finish();
    EXPECT_EQ(root, ORLA_ROOT_GRAPH);
    ASSERT_NE(nullptr, ORLA_SCENE);
    EXPECT_STREQ("room.scene", ORLA_SCENE->sceneFileName);
    // Searched for rather than compared, as the banner is printed first. The "*\n" in front pins
    // the message to the banner's last line, with nothing between them.
    EXPECT_NE(std::string::npos, text.find("*\nParsing 'room.scene' scene file...\nDone !\n"));
    // The helper compares the full list of children, so the root must hold the example's two top
    // objects and nothing left from an earlier test.
    ExpectExampleTree(root);

    // From then on the lamp moves with its table.
    Orla_CGeometricObject* table = root->FindChildObject("Table");
    // The table is neither turned nor scaled, so one unit along its x axis is one world unit: the
    // lamp goes from x = 0.5 to 1.5.
    table->TranslateBy(1, 0, 0);
    ExpectPoint(Orla_CPoint(1.5f, 0.8f, 0), World(table->GetFirstChild()));
}

TEST_F(SceneFile, WithoutAFileOrlaInitMakesNoReader)
{
    Orla_Init(nullptr);
    // This has to hold as well when an earlier test in the process gave Orla_Init a scene file.
    EXPECT_EQ(nullptr, ORLA_SCENE);
}

TEST_F(SceneFile, LayoutsOfTheSameSceneGiveTheSameTree)
{
    const std::string example = EXAMPLE;
    const std::string crlf = ReplaceAll(example, "\n", "\r\n");
    // Every row must give the tree and poses of the example. In the comments row, lines are put
    // between Table's ESC and its opening brace too, so a family still belongs to the entry before
    // it across comments and empty lines.
    struct Case
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"as written", example},
        {"comments and empty lines between items",
         ReplaceAll(ReplaceAll(example, "ESC 1 1 1\n", "ESC 1 1 1\n\n# note\n   \n"), "{\n",
                    "{\n#inside\n\n")},
        {"spaces and tabs before lines", ReplaceAll(example, "\n", "\n \t ")},
        {"blanks between words", ReplaceAll(example, " ", " \t  ")},
        {"CRLF line ends", crlf},
        {"no line end after the last line", example.substr(0, example.size() - 1)},
        {"CRLF and no end on the last line", crlf.substr(0, crlf.size() - 2)},
        {"text after the braces",
         ReplaceAll(ReplaceAll(example, "{\n", "{ lamp on top\n"), "}\n", "} end of table\n")},
    };
    for (const Case& c : cases)
    {
        // The checks below and in the helpers are shared by the rows, so a failure's own line does
        // not tell the row; the trace adds its name.
        SCOPED_TRACE(c.name);
        std::string out;
        ExpectExampleTree(Read(c.text, &out));
        // Comparing the whole output also proves that no layout causes a warning.
        EXPECT_EQ("Parsing 'scene.txt' scene file...\nDone !\n", out);
    }
}

TEST_F(SceneFile, FamiliesEndAtTheirBraceOrAtTheEndOfTheFile)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> top; // the parent's children, first first
        std::string nested;           // "A/B" : B is the only child of A
        // Rows without a warning may leave this out. The whole output is compared, so the empty
        // default demands that nothing is printed between the two lines.
        std::string warning = "";     // the line between "Parsing" and "Done"
    } cases[] = {
        {"a closing brace in the outermost family ends the reading",
         Entry("A") + "}\n" + Entry("B"),
         {"A"},
         "",
         "scene.txt:6: warning: '}' closes no family; the rest of the file is not read\n"},
        {"an entry cut after FILE is dropped",
         Entry("A") + "NAME B\nFILE models/box.3ds\n",
         {"A"},
         "",
         "scene.txt:6: warning: entry 'B' is cut short by the end of the file and left out\n"},
        {"an entry cut after POS is dropped",
         Entry("A") + "\n# c\nNAME B\nFILE models/box.3ds\nPOS 1 1 1",
         {"A"},
         "",
         "scene.txt:8: warning: entry 'B' is cut short by the end of the file and left out\n"},
        {"an entry cut after ROT is dropped",
         Entry("A") + "NAME B\nFILE models/box.3ds\nPOS 1 1 1\nROT 0 0 1 0\n",
         {"A"},
         "",
         "scene.txt:6: warning: entry 'B' is cut short by the end of the file and left out\n"},
        {"an empty family before any entry", "{\n}\n" + Entry("A"), {"A"}, ""},
        {"a family belongs to the latest entry",
         Entry("A") + Entry("B") + "{\n" + Entry("C") + "}\n",
         {"B", "A"},
         "B/C"},
        {"families in families",
         Entry("A") + "{\n" + Entry("B") + "{\n" + Entry("C") + "}\n}\n",
         {"A"},
         "B/C"},
        {"a family left open by the end of the file",
         Entry("A") + "{\n" + Entry("B"),
         {"A"},
         "A/B"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        Orla_CGeometricObject* parent = Read(c.text, &out);
        EXPECT_EQ(c.top, ChildNames(parent));
        if (!c.nested.empty())
        {
            std::string outer = c.nested.substr(0, c.nested.find('/'));
            // The search has to go below the direct children: in the row with "B/C" under A, B is
            // a grandchild of parent.
            Orla_CGeometricObject* o = parent->FindChildObject(outer.c_str());
            ASSERT_NE(nullptr, o);
            // For "B/C", outer is "B", and the text from index 2 on is "C".
            EXPECT_EQ(std::vector<std::string>{c.nested.substr(outer.size() + 1)}, ChildNames(o));
        }
        EXPECT_EQ("Parsing 'scene.txt' scene file...\n" + c.warning + "Done !\n", out);
    }
}

TEST_F(SceneFile, MissingValuesKeepThoseOfTheFamilysPreviousEntry)
{
    // A's ROT has no angle (0 for a family's first entry); B lacks POS z, C all but POS x
    // and the angle.
    Orla_CGeometricObject* parent =
        Read(Entry("A", "1 2 3", "") + Entry("B", "4 5", "90 0 1 0", "2 2 2") +
             Entry("C", "7", "45", "1 1 1"));
    Orla_CGeometricObject* a = parent->FindChildObject("A");
    Orla_CGeometricObject* b = parent->FindChildObject("B");
    Orla_CGeometricObject* c = parent->FindChildObject("C");
    ExpectPoint(Orla_CPoint(1, 2, 3), World(a));
    ExpectPoint(Orla_CPoint(2, 2, 3), World(a, Orla_CPoint(1, 0, 0)));
    ExpectPoint(Orla_CPoint(4, 5, 3), World(b));
    // B doubles (1, 0, 0) to (2, 0, 0) and turns it by 90 degrees about y to (0, 0, -2), so z = 3
    // becomes 1.
    ExpectPoint(Orla_CPoint(4, 5, 1), World(b, Orla_CPoint(1, 0, 0)));
    // The sine and cosine of 45 degrees: C's unit x axis becomes (h, 0, -h).
    float h = std::sqrt(0.5f);
    ExpectPoint(Orla_CPoint(7, 5, 3), World(c));
    ExpectPoint(Orla_CPoint(7 + h, 5, 3 - h), World(c, Orla_CPoint(1, 0, 0)));
}

TEST_F(SceneFile, WordsThatAreNotNumbersAreWarnedOfAtTheirLineAndReadAsBefore)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string warning;
        Orla_CPoint position; // of A in the world
    } cases[] = {
        {"POS", Entry("A", "1 two 3"),
         "scene.txt:3: warning: POS value 'two' is not a number; it and the values after it are "
         "left as they were\n",
         Orla_CPoint(1, 0, 0)},
        {"a number with a tail", "\n" + Entry("A", "1 2 3x"),
         "scene.txt:4: warning: POS value '3x' is not a number; it and the values after it are "
         "left as they were\n",
         Orla_CPoint(1, 2, 3)},
        {"ROT", Entry("A", "1 2 3", "0 0 y 0"),
         "scene.txt:4: warning: ROT value 'y' is not a number; it and the values after it are "
         "left as they were\n",
         Orla_CPoint(1, 2, 3)},
        {"ESC", Entry("A", "1 2 3", "0 0 1 0", "1 , 1"),
         "scene.txt:5: warning: ESC value ',' is not a number; it and the values after it are "
         "left as they were\n",
         Orla_CPoint(1, 2, 3)},
        {"numbers in every form", Entry("A", "-1.5 +2e0 .5"), "", Orla_CPoint(-1.5f, 2, 0.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        Orla_CGeometricObject* parent = Read(c.text, &out);
        // The "Done !" after the warning shows that such a word does not stop the reading; the
        // entry is still built, as the next check asks.
        EXPECT_EQ("Parsing 'scene.txt' scene file...\n" + c.warning + "Done !\n", out);
        ASSERT_NE(nullptr, parent->FindChildObject("A"));
        ExpectPoint(c.position, World(parent->FindChildObject("A")));
    }
}

// Even levels turn 90 degrees about y, odd ones double their size, and each
// stands one unit along its parent's x axis: attached at the world's origin
// with the world's axes, it lands where its parent's world matrix turns or
// stretches that unit, through a thousand levels of families.
TEST_F(SceneFile, AThousandNestedFamiliesBuildWithTheirPoses)
{
    // Has to stay within the reader's bound of 1024 nested families; beyond that the reading ends
    // in a fault instead.
    const int levels = 1000;
    std::string text;
    // The families are never closed: the end of the file ends them, which is allowed, as the last
    // row of the families test shows.
    for (int level = 0; level < levels; level++)
        text += Entry("L" + std::to_string(level), "1 0 0", level % 2 ? "0 0 1 0" : "90 0 1 0",
                      level % 2 ? "2 2 2" : "1 1 1") +
                "{\n";
    std::string out;
    Orla_CGeometricObject* parent = Read(text, &out);
    EXPECT_EQ("Parsing 'scene.txt' scene file...\nDone !\n", out);
    Orla_CGeometricObject* object = parent;
    for (int level = 0; level < levels; level++)
    {
        object = object->GetFirstChild();
        ASSERT_NE(nullptr, object);
        ASSERT_EQ("L" + std::to_string(level), object->GetName());
        // 97 is odd, so its multiples are odd and even in turn and both kinds of level get
        // checked, along with the last one, 999.
        if (level % 97 == 0 || level == levels - 1)
        {
            SCOPED_TRACE(level);
            // Only the direct parent counts. Level 1 stands under a turned parent, which takes (1,
            // 0, 0) to (0, 0, -1); level 2 stands under a doubled one and lands at (2, 0, 0). If
            // sizes built up from level to level, 500 doublings would overflow a float.
            Orla_CPoint expected = level == 0       ? Orla_CPoint(1, 0, 0)
                                   : level % 2 == 1 ? Orla_CPoint(0, 0, -1)
                                                    : Orla_CPoint(2, 0, 0);
            ExpectPoint(expected, World(object));
        }
    }
    EXPECT_EQ(nullptr, object->GetFirstChild());
}

void WriteTriangle(const std::string& name, float size);

// A flat scene that fills the size cap: reading, printing, measuring and
// drawing it take no call per brother (a Debug build's stack once ran out).
TEST_F(SceneFile, AFlatSceneOfThreeHundredThousandEntriesIsShown)
{
    const int entries = 300000;
    std::string text;
    // An entry takes at most 53 characters with a name of four, so this reserve is enough and the
    // text is built without being moved as it grows.
    text.reserve(size_t(entries) * 54);
    for (int i = 0; i < entries; i++)
    {
        // Names in base 36 keep the file within the cap.
        std::string name;
        // The test for an empty name makes the loop run once for i = 0, which gives "0" and not a
        // NAME line without a name.
        for (int n = i; name.empty() || n > 0; n /= 36)
            name.insert(name.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        text += "NAME " + name + "\nFILE t.3ds\nPOS " + std::to_string(i % 10) +
                " 0 0\nROT 0 0 1 0\nESC 1 1 1\n";
    }
    // 300000 entries of at most 53 characters come to less than 15.9 million, below the 16777216
    // of the cap. A longer entry or a higher count may break this, and the test would then meet
    // the cap and not the flat scene.
    ASSERT_LT(text.size(), size_t(16) << 20);
    dir.Write("flat.scene", text);
    WriteTriangle("t.3ds", 1);
    TestProcess p;
    ASSERT_TRUE(p.Start({ORLA_VIEW, "--size", "32x24", "--screenshot", "flat.png", "flat.scene"}));
    if (!p.Wait(600))
    {
        // The child is killed and waited for before FAIL leaves the test, so that it does not run
        // on after it.
        p.Kill(SIGKILL);
        p.Wait(5);
        FAIL() << "orla-view did not end";
    }
    EXPECT_EQ(0, p.ExitCode()) << p.Err();
    std::string out = p.Out();
    EXPECT_NE(std::string::npos, out.find("Name: 0\n\tParent: ORLA_ROOT_GRAPH\n"));
    // 299999 = 6 * 46656 + 15 * 1296 + 17 * 36 + 11, and the digits 6, 15, 17 and 11 are written
    // 6, f, h and b.
    EXPECT_NE(std::string::npos, out.find("Name: 6fhb\n")) << "the last entry, 299999";
    EXPECT_NE(std::string::npos, out.find("Screenshot written to 'flat.png' (32x24)\n"));
}

TEST_F(SceneFile, AFileOfCommentsAndEmptyLinesAddsNothing)
{
    std::string out;
    // Covers a comment after a tab, one with a CRLF end, and a lone "#" as the last character with
    // no line end.
    Orla_CGeometricObject* parent = Read("# nothing here\n\n   \n\t# still nothing\r\n#", &out);
    EXPECT_EQ(nullptr, parent->GetFirstChild());
    EXPECT_EQ("Parsing 'scene.txt' scene file...\nDone !\n", out);
}

TEST_F(SceneFile, AWordFillingAWholeLineIsKept)
{
    // "NAME " and 994 letters make a line of 999 characters, the most a line holds.
    const std::string name(994, 'n');
    for (const char* end : {"\n", "\r\n"})
    {
        SCOPED_TRACE(end == std::string("\n") ? "LF" : "CRLF");
        // The name must come back whole with both line ends, so neither the "\r" nor the "\n" may
        // count towards the 999 characters.
        Orla_CGeometricObject* parent = Read(ReplaceAll(Entry(name), "\n", end));
        ASSERT_NE(nullptr, parent->GetFirstChild());
        EXPECT_EQ(name, parent->GetFirstChild()->GetName());
    }
}

TEST_F(SceneFile, TheLineParsersGiveKindsAndKeepMissingValues)
{
    // As large as a line, so that any word of a line fits. The starting text "kept" would show
    // through if the first call wrote nothing.
    char word[ORLA_SCENE_LINE_SIZE] = "kept";
    EXPECT_EQ(ORLA_LINE_NAME, ParseLineOfNAME("NAME Table", word));
    EXPECT_STREQ("Table", word);
    EXPECT_EQ(ORLA_LINE_FILE, ParseLineOfNAME("FILE\ta/b.3ds  extra", word));
    EXPECT_STREQ("a/b.3ds", word);
    EXPECT_EQ(ORLA_LINE_OTHER, ParseLineOfNAME("POS 1 2 3", word));
    EXPECT_EQ(ORLA_LINE_OTHER, ParseLineOfNAME("", word));
    EXPECT_EQ(ORLA_LINE_NAME, ParseLineOfNAME("NAME", word));
    EXPECT_STREQ("1", word) << "the POS line's second word stays";

    Orla_CPoint p(7, 8, 9);
    // The point starts as (7, 8, 9), and the line has no third value, so z stays 9.
    EXPECT_EQ(ORLA_LINE_POS, ParseLineOfXYZ("POS 1 2", &p));
    ExpectPoint(Orla_CPoint(1, 2, 9), p);
    EXPECT_EQ(ORLA_LINE_ROT, ParseLineOfXYZ("ROT -1.5e1", &p));
    EXPECT_EQ(ORLA_LINE_ESC, ParseLineOfXYZ("ESC 4 5 6", &p));
    ExpectPoint(Orla_CPoint(4, 5, 6), p);
    // Keywords are matched by case, so "esc" is not ESC.
    EXPECT_EQ(ORLA_LINE_OTHER, ParseLineOfXYZ("esc 1 1 1", &p));
    ExpectPoint(Orla_CPoint(1, 1, 1), p); // values are read whatever the keyword

    float angle = 3;
    EXPECT_EQ(ORLA_LINE_ROT, ParseLineOfRXYZ("ROT 90 0 1 0", &angle, &p));
    EXPECT_FLOAT_EQ(90, angle);
    ExpectPoint(Orla_CPoint(0, 1, 0), p);
    // With no values on the line the angle keeps the 90 read just before, not the 3 it started
    // with.
    EXPECT_EQ(ORLA_LINE_ROT, ParseLineOfRXYZ("ROT", &angle, &p));
    EXPECT_FLOAT_EQ(90, angle);
    EXPECT_EQ(ORLA_LINE_OTHER, ParseLineOfRXYZ("POS 1 2 3 4", &angle, &p));
}

// What orla-view prints after the toolkit banner, and how it ends, for one scene.
struct ViewerRun
{
    std::string afterBanner;
    int exitCode;
    std::string err;
};

// A model of one triangle reaching size along 3DS x and z.
void WriteTriangle(const std::string& name, float size)
{
    // A bare name such as "t.3ds" has no folder to make, so the call is made only when the name
    // contains one.
    if (std::filesystem::path(name).has_parent_path())
        std::filesystem::create_directories(std::filesystem::path(name).parent_path());
    ModelWriter w;
    // The triangle spans 0 to size along x, so ModelWidth gives size back. Tests use different
    // sizes to tell which file was loaded.
    w.AddMesh("T", {{0, 0, 0}, {size, 0, 0}, {size, 0, size}}, {{0, 1, 2, ""}});
    w.AddNode("T", 0);
    ASSERT_TRUE(w.Save(name.c_str()));
}

float ModelWidth(Orla_CGeometricObject* object)
{
    Orla_CPoint low, high;
    object->GetObjFromFile()->GetBoundaries(&low, &high);
    return high.X - low.X;
}

TEST_F(SceneFile, RelativeModelPathsAreTakenFromTheWorkingDirectoryThenFromTheScenes)
{
    // The sizes mark the files: the same relative name leads to width 1 from the working directory
    // and to width 2 from the scene's folder. Both must come out as 1, which shows that the
    // working directory is tried first; Beside, with no such file there, falls back to the scene's
    // folder and gives 3.
    WriteTriangle("models/both.3ds", 1);
    WriteTriangle("far/models/both.3ds", 2);
    WriteTriangle("far/models/beside.3ds", 3);
    std::string root = dir.Path() + "/far/models/root.3ds";
    WriteTriangle(root, 4);
    dir.Write("far/room.scene",
              "NAME Both\nFILE models/both.3ds\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n"
              "NAME Beside\nFILE models/beside.3ds\nPOS 0 0 0\nROT 0 0 1 0\n"
              "ESC 1 1 1\nNAME Root\nFILE " +
                  root + "\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n");
    if (ORLA_ROOT_GRAPH == nullptr)
        Orla_Init(nullptr);
    Orla_CGeometricObject* parent = new Orla_CGeometricObject("Far");
    ORLA_ROOT_GRAPH->AddChild(parent);
    StdoutCapture capture;
    static Orla_Scene* const reader = new Orla_Scene("far/room.scene", parent);
    EXPECT_EQ("Parsing 'far/room.scene' scene file...\nDone !\n", capture.Finish());
    EXPECT_NE(nullptr, reader);
    ASSERT_EQ((std::vector<std::string>{"Root", "Beside", "Both"}), ChildNames(parent));
    Orla_CGeometricObject* rooted = parent->GetFirstChild();
    EXPECT_FLOAT_EQ(4, ModelWidth(rooted));
    EXPECT_FLOAT_EQ(3, ModelWidth(rooted->GetBrother())) << "only beside the scene file";
    EXPECT_FLOAT_EQ(1, ModelWidth(rooted->GetBrother()->GetBrother())) << "the working directory's";
}

// The line that follows every fault of scene.txt.
std::string At(int line)
{
    return "Scene file 'scene.txt', line " + std::to_string(line) + "\n";
}

// The fatal errors a program's handler gets, which returns control, and the
// lines the message channel carries meanwhile.
struct Reported
{
    int errors = 0;
    int waitForEnter = 0;
    std::string text, lines, errorLines; // lines: standard output's
};

void TakeError(const Orla_Error* error, void* data)
{
    // data is the pointer given to Orla_SetErrorHandler. Texts are appended and errors counted, so
    // a second fatal error would show up in both and not replace the first.
    Reported* r = static_cast<Reported*>(data);
    r->errors++;
    r->waitForEnter = error->waitForEnter;
    r->text += error->text;
}

// Appends to one of two strings by stream, so a message that arrives in several calls is put
// together again before the tests search it.
void TakeLines(int stream, const char* text, void* data)
{
    Reported* r = static_cast<Reported*>(data);
    (stream == ORLA_STREAM_ERR ? r->errorLines : r->lines) += text;
}

// Under a handler that returns, each fault (the nesting bound, a model that
// cannot be read, a family under no object, a fault deep in a family) is one
// fatal error, after which nothing more is read and Failed() says so; the
// fault's lines pass through the message channel as standard error's, the
// warnings and the reader's other lines as standard output's.
TEST_F(SceneFile, UnderAHandlerThatReturnsReadingStopsAtTheFirstFault)
{
    std::string nested5000;
    for (int level = 0; level < 5000; level++)
        nested5000 += Entry("L" + std::to_string(level)) + "{\n";
    struct Case
    {
        const char* name;
        std::string scene;
        std::string error; // the end of the handler's text
        int waitForEnter;
        std::string tree;    // names, newest first, a family in brackets; "" for a chain
        int chain;           // for the nesting bound: the levels of the chain of first children
        std::string warning; // a line the channel carries, or ""
    } cases[] = {
        {"the nesting bound", nested5000, "Families nested more than 1024 deep !\n" + At(6 * 1025),
         0, "", 1025, ""},
        {"a model that cannot be read, at its FILE line",
         Entry("A", "1 x 0") + "NAME B\nFILE missing.3ds\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n" +
             Entry("C"),
         "Program Aborted.\n" + At(7), 0, "A", 0,
         "scene.txt:3: warning: POS value 'x' is not a number"},
        {"a family under no object", "{\n" + Entry("A") + Entry("B"),
         "NULL object being manipulated.\nPress ENTER to finish.\n", 1, "", 0, ""},
        {"a fault in a family ends the families above it",
         Entry("A") + "{\n" + Entry("B") + "{\nNAME C\nFILE models/box.3ds\nESC 1 1 1\n}\n}\n" +
             Entry("D"),
         "Position Expected !\n" + At(15), 0, "A[B]", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (ORLA_ROOT_GRAPH == nullptr)
            Orla_Init(nullptr);
        dir.Write("scene.txt", c.scene);
        Orla_CGeometricObject* parent = new Orla_CGeometricObject("Scene");
        ORLA_ROOT_GRAPH->AddChild(parent);
        Reported seen;
        // Both handlers are in place before the reader is made, since the constructor does the
        // reading.
        Orla_SetErrorHandler(TakeError, &seen);
        Orla_SetMessageHandler(TakeLines, &seen);
        static std::vector<Orla_Scene*>* const readers = new std::vector<Orla_Scene*>;
        readers->push_back(new Orla_Scene("scene.txt", parent));
        // Taken away again before the checks: seen lives for one turn of the loop only, and a
        // failing ASSERT below leaves the test at once. A handler left set would then point to a
        // dead object.
        Orla_SetMessageHandler(nullptr, nullptr);
        Orla_SetErrorHandler(nullptr, nullptr);

        EXPECT_EQ(1, seen.errors);
        // Guards the subtraction on the next line, which would wrap round for a shorter text and
        // make substr throw.
        ASSERT_GE(seen.text.size(), c.error.size());
        // Only the end is compared, as the text may begin with other lines about the same fault.
        EXPECT_EQ(c.error, seen.text.substr(seen.text.size() - c.error.size()));
        EXPECT_EQ(c.waitForEnter, seen.waitForEnter);
        EXPECT_EQ(1, readers->back()->Failed());
        EXPECT_NE(std::string::npos, seen.lines.find("Parsing 'scene.txt' scene file...\n"));
        EXPECT_EQ(std::string::npos, seen.lines.find("Done !")) << "a failed read is not done";
        ASSERT_GE(seen.errorLines.size(), c.error.size()) << seen.errorLines;
        EXPECT_EQ(c.error, seen.errorLines.substr(seen.errorLines.size() - c.error.size()));
        EXPECT_EQ(std::string::npos, seen.lines.find(c.error)) << seen.lines;
        if (!c.warning.empty())
        {
            EXPECT_NE(std::string::npos, seen.lines.find(c.warning)) << seen.lines;
        }
        if (c.chain == 0)
        {
            // The tree that was read before the fault.
            std::function<std::string(Orla_CGeometricObject*)> names = [&](Orla_CGeometricObject* o)
            {
                std::string t;
                for (Orla_CGeometricObject* k = o->GetFirstChild(); k != nullptr;
                     k = k->GetBrother())
                {
                    t += k->GetName();
                    if (k->GetFirstChild() != nullptr)
                        t += "[" + names(k) + "]";
                }
                return t;
            };
            EXPECT_EQ(c.tree, names(parent));
        }
        else
        {
            // Walks down the first children in a loop, one per level; each level here has a single
            // object, so this is the depth of the whole tree.
            int depth = 0;
            for (Orla_CGeometricObject* o = parent->GetFirstChild(); o != nullptr;
                 o = o->GetFirstChild())
                depth++;
            EXPECT_EQ(c.chain, depth) << "every level up to the bound, none past it";
        }
    }
}

// Runs the real program, because without a handler of the test's own a fault ends the process. The
// input is for faults that wait for ENTER, where the program would otherwise not get its key.
ViewerRun RunViewer(const std::string& scene, const std::string& input = "")
{
    TestProcess p;
    // EXPECT and not ASSERT, because ASSERT contains a plain return, which does not compile in a
    // function that returns a value. ADD_FAILURE stands in for FAIL below for the same reason.
    EXPECT_TRUE(p.Start({ORLA_VIEW, scene}));
    if (!input.empty())
        p.WriteStdin(input);
    if (!p.Wait(30))
    {
        p.Kill(SIGKILL);
        p.Wait(5);
        ADD_FAILURE() << "orla-view did not end; output:\n" << p.Out();
    }
    std::string out = p.Out();
    size_t banner = 0;
    // Each turn moves banner just past the next line end, so after four turns it is at the first
    // character after the banner's four lines.
    for (int line = 0; line < 4 && banner != std::string::npos; line++)
        banner = out.find('\n', banner) + 1;
    return ViewerRun{banner == std::string::npos ? out : out.substr(banner), p.ExitCode(), p.Err()};
}

TEST_F(SceneFile, EachFaultEndsTheProgramWithItsMessage)
{
    // The file's first two bytes are "n" (6E) and "o" (6F). Read as a number with the low byte
    // first, they give the 6F6E in the message expected below.
    dir.Write("bad.3ds", "not a model");
    std::filesystem::create_directory("folder.scene");
    const std::string parsing = "Parsing 'scene.txt' scene file...\n";
    const std::string entryStart = "NAME T\nFILE models/box.3ds\n";
    std::string nested5000;
    for (int level = 0; level < 5000; level++)
        nested5000 += Entry("L" + std::to_string(level)) + "{\n";
    struct Case
    {
        const char* name;
        std::string scene; // the text of scene.txt, or a file name after "@"
        std::string input;
        std::string output; // after the banner: "Parsing" on standard output, the rest on error
    } cases[] = {
        {"no such scene file", "@missing.scene", "",
         "Scene file does not exists !\nScene file 'missing.scene': No such file or directory\n"},
        {"a directory for a scene file", "@folder.scene", "",
         "Scene file 'folder.scene' refused: it is a directory, not a regular file\n"},
        {"an item that is not NAME", "\n# c\nPOS 1 2 3\n", "",
         parsing + "Object NAME Expected !\n" + At(3)},
        {"NAME in lower case", "name T\nFILE models/box.3ds\n", "",
         parsing + "Object NAME Expected !\n" + At(1)},
        {"a line too long is read in pieces, each counted as its line",
         "\n#" + std::string(1200, 'x') + "\n", "", parsing + "Object NAME Expected !\n" + At(2)},
        {"a comment inside an entry", "NAME T\n# c\nFILE models/box.3ds\n", "",
         parsing + "Object FILE Expected !\n" + At(2)},
        {"the file ends after NAME", "NAME T\n", "", parsing + "Object FILE Expected !\n" + At(1)},
        {"no FILE line", "NAME T\nPOS 0 0 0\n", "", parsing + "Object FILE Expected !\n" + At(2)},
        {"no POS line", entryStart + "ROT 0 0 1 0\n", "",
         parsing + "Position Expected !\n" + At(3)},
        {"no ROT line", entryStart + "POS 0 0 0\nESC 1 1 1\n", "",
         parsing + "Rotation Expected !\n" + At(4)},
        {"no ESC line", entryStart + "POS 0 0 0\nROT 0 0 1 0\nPOS 1 1 1\n", "",
         parsing + "Scale Expected !\n" + At(5)},
        {"NAME without its name", "NAME\nFILE models/box.3ds\n", "",
         parsing + "Object NAME without a name !\n" + At(1)},
        {"FILE without its file name", "NAME T\nFILE   \nPOS 0 0 0\n", "",
         parsing + "Object FILE without a file name !\n" + At(2)},
        {"a later entry's fault: no partial scene",
         Entry("A") + "\r\n{\r\nNAME B\nFILE x\nESC 1 1 1\n", "",
         parsing + "Position Expected !\n" + At(10)},
        {"a model that cannot be read",
         Entry("A") + "NAME B\nFILE missing.3ds\nPOS 0 0 0\n"
                      "ROT 0 0 1 0\nESC 1 1 1\n",
         "",
         parsing +
             "3DS file 'missing.3ds' cannot be read: No such file or directory\n"
             "***ERROR*** Loading 3DS file failed.\n\n"
             "Orla SCENE - Error reading file 'missing.3ds'\nProgram Aborted.\n" +
             At(7)},
        {"a malformed model", "NAME B\nFILE bad.3ds\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n", "",
         parsing +
             "3DS file 'bad.3ds' is malformed: its first chunk 6F6E is not that of a "
             "3DS file\n***ERROR*** Loading 3DS file failed.\n\n"
             "Orla SCENE - Error reading file 'bad.3ds'\nProgram Aborted.\n" +
             At(2)},
        {"families nested past the bound end at the first brace too deep", nested5000, "",
         parsing + "Families nested more than 1024 deep !\n" + At(6 * 1025)},
        {"a family under no object", "{\n" + Entry("A"), "\n",
         parsing + "NULL object being manipulated.\nPress ENTER to finish.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string scene = "scene.txt";
        if (c.scene[0] == '@')
            scene = c.scene.substr(1);
        else
            dir.Write(scene, c.scene);
        ViewerRun run = RunViewer(scene, c.input);
        // Splits the expected output. If it starts with the "Parsing" line, that line alone
        // belongs on standard output and the rest on standard error; otherwise, as when the scene
        // file cannot be opened, standard output must end with the banner. "Done !" therefore may
        // not appear after a fault.
        std::string out = c.output.compare(0, parsing.size(), parsing) == 0 ? parsing : "";
        EXPECT_EQ(out, run.afterBanner);
        EXPECT_EQ(c.output.substr(out.size()), run.err);
        EXPECT_EQ(1, run.exitCode);
    }
}

} // namespace
