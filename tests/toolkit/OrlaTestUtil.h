// Helpers shared by the toolkit's tests: a fresh toolkit per test process,
// world positions, and running code in a child process to watch it end.
#ifndef ORLA_TEST_UTIL_H
#define ORLA_TEST_UTIL_H

#include "GlContext.h"
#include "Orla_CGeometricObject.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Objects live until the process ends, as in the toolkit's programs; keeping
// them here keeps them reachable for the leak checker of sanitizer builds.
// The list itself is never destroyed, so it still holds them when that check runs.
extern std::vector<Orla_CGeometricObject*>* const KeptObjects;
inline Orla_CGeometricObject* Kept(Orla_CGeometricObject* o)
{
    KeptObjects->push_back(o);
    return o;
}

class OrlaTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureGlContext();
        // A program starts the toolkit once: the previous test's root must not
        // become the parent of this one's when the tests share a process.
        ORLA_ROOT_GRAPH = nullptr;
        testing::internal::CaptureStdout();
        root = Kept(Orla_Init(nullptr));
        banner = testing::internal::GetCapturedStdout();
    }

    Orla_CGeometricObject* Attached(const char* name, Orla_CGeometricObject* parent)
    {
        Orla_CGeometricObject* o = Kept(new Orla_CGeometricObject(name));
        parent->AddChild(o);
        return o;
    }

    Orla_CPoint World(Orla_CGeometricObject* o, Orla_CPoint p = Orla_CPoint())
    {
        Orla_CPoint r;
        o->GetPointInOCS(p, &r, root);
        return r;
    }

    Orla_CGeometricObject* root = nullptr;
    std::string banner;
};

#define EXPECT_POINT_NEAR(p, x, y, z)                                                              \
    do                                                                                             \
    {                                                                                              \
        Orla_CPoint q_ = (p);                                                                      \
        EXPECT_NEAR(q_.X, (x), 1e-4);                                                              \
        EXPECT_NEAR(q_.Y, (y), 1e-4);                                                              \
        EXPECT_NEAR(q_.Z, (z), 1e-4);                                                              \
    } while (0)

// Runs the exit probe with one of its cases and returns what it printed on
// standard output after the banner; its standard error goes to *err, the exit
// code to *code (-1 unless it exited normally).
std::string RunExitProbe(const char* what, int* code, std::string* err);

// The names of a parent's children in list order, checking the links both ways.
std::string ChildNames(Orla_CGeometricObject* parent);

#endif
