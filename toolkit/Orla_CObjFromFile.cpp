// Base model operations: each prints its line and does nothing else.
#include "Orla_CObjFromFile.h"
#include "Orla_Error.h"

#include <cstdio>
#include <string>

// Runs last in every model's destruction; only a base-class object says so.
Orla_CObjFromFile::~Orla_CObjFromFile()
{
    if (BaseClassObject)
        Orla_Print(ORLA_STREAM_OUT, "'Destructor' from base (virtual) class.\n");
}

int Orla_CObjFromFile::Load(char*)
{
    Orla_Print(ORLA_STREAM_OUT, "'Load' method from base (virtual) class.\n");
    return 1;
}

void Orla_CObjFromFile::Render()
{
    Orla_Print(ORLA_STREAM_OUT, "'Render' method from base (virtual) class....\n");
}

void Orla_CObjFromFile::GetBoundaries(Orla_CPoint*, Orla_CPoint*)
{
    Orla_Print(ORLA_STREAM_OUT, "'GetBoundaries' from base (virtual) class.\n");
}

unsigned long Orla_CObjFromFile::TriangleCount() const
{
    return 0;
}

const char* Orla_CObjFromFile::NothingToDraw() const
{
    return nullptr;
}

int Orla_CObjFromFile::Load(const char* fileName)
{
    if (fileName == nullptr)
        return Load(static_cast<char*>(nullptr));
    std::string copy = fileName;
    return Load(&copy[0]);
}
