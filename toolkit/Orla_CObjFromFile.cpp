// Base model operations: each prints its line and does nothing else.
#include "Orla_CObjFromFile.h"

#include <cstdio>

// Runs last in every model's destruction; only a base-class object says so.
Orla_CObjFromFile::~Orla_CObjFromFile()
{
    if (BaseClassObject)
        printf("'Destructor' from base (virtual) class.\n");
}

int Orla_CObjFromFile::Load(char*)
{
    printf("'Load' method from base (virtual) class.\n");
    return 1;
}

void Orla_CObjFromFile::Render()
{
    printf("'Render' method from base (virtual) class....\n");
}

void Orla_CObjFromFile::GetBoundaries(Orla_CPoint*, Orla_CPoint*)
{
    printf("'GetBoundaries' from base (virtual) class.\n");
}
