// A small program that drives the toolkit into one of its fatal paths, so that
// tests can watch the real process print its lines and end.
#include "GlContext.h"
#include "Orla_CGeometricObject.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "no-root") == 0)
    {
        new Orla_CGeometricObject("Early");
        return 0;
    }
    EnsureGlContext();
    Orla_CGeometricObject* root = Orla_Init(nullptr);
    printf("--\n"); // what follows the banner is what the tests watch
    Orla_CGeometricObject* target = new Orla_CGeometricObject("Target");
    root->AddChild(target);
    if (strcmp(what, "null-object") == 0)
        Orla_CGeometricObject::TestNullSceneGraph(nullptr);
    if (strcmp(what, "move-root") == 0)
        root->TranslateByOnOBJCS(1, 0, 0, target);
    return 0;
}
