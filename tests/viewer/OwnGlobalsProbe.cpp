// A program whose own globals bear the names of the 3DS module's state links
// with the toolkit (the build is the first half of the test) and keeps both
// apart: loading a model changes the toolkit's, never the program's.
#include "3dsLib-Orla.h"
#include "Orla_C3DSLoader3.h"

#include <cstdio>
#include <cstring>

char* path = (char*)"the program's own path";
int Textures[2] = {3, 4};
int QtdTextures = 7;
const char* File3DS = "the program's own file";

int main()
{
    // Loading reaches the 3DS module, so that its objects are linked in.
    Orla_C3DSLoader3 model;
    char name[] = "no/such/model.3ds";
    int loaded = model.Load(name);
    bool apart = loaded == 0 && strcmp(path, "the program's own path") == 0 && Textures[1] == 4 &&
                 QtdTextures == 7 && strcmp(File3DS, "the program's own file") == 0;
#ifndef ORLA_SHARED
    // Linked statically, the toolkit's own state is in reach too; a shared
    // toolkit keeps it hidden, which is the point.
    apart = apart && Orla3DS::QtdTextures == 0 && (void*)&Orla3DS::path != (void*)&path;
#endif
    printf("%s\n", apart ? "apart" : "mixed up");
    return apart ? 0 : 1;
}
