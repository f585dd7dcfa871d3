// Child-process runner and tree helpers for the toolkit's tests.
#include "OrlaTestUtil.h"
#include "Process.h"

std::vector<Orla_CGeometricObject*>* const KeptObjects = new std::vector<Orla_CGeometricObject*>;

// A back link that disagrees fails the running test but does not stop the walk, so the names are
// still returned for comparison.
std::string ChildNames(Orla_CGeometricObject* parent)
{
    std::string names;
    Orla_CGeometricObject* previous = nullptr;
    for (Orla_CGeometricObject* c = parent->FirstChild; c != nullptr; c = c->Brother)
    {
        EXPECT_EQ(c->Parent, parent) << c->Name;
        EXPECT_EQ(c->PreviousBrother, previous) << c->Name;
        if (!names.empty())
            names += ",";
        names += c->Name;
        previous = c;
    }
    return names;
}

// An empty result is ambiguous: a failed start or a timeout gives it too, and then *code stays -1,
// so callers must check the code.
std::string RunExitProbe(const char* what, int* code, std::string* err)
{
    TestProcess probe;
    *code = -1;
    err->clear();
    if (!probe.Start({ORLA_EXIT_PROBE, what}))
        return "";
    probe.WriteStdin("\n"); // the Enter that a null object waits for
    if (!probe.Wait(30))
        return "";
    *code = probe.ExitCode();
    *err = probe.Err();
    std::string out = probe.Out();
    size_t mark = out.find("--\n");
    // Skips the marker's three characters; a probe that ended before printing it gives its whole
    // output.
    return mark == std::string::npos ? out : out.substr(mark + 3);
}
