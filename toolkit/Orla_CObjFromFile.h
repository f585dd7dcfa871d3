// The model interface: an object loaded from a file that draws itself.
// The base operations only announce that they were reached.
#ifndef ORLA_COBJFROMFILE_H
#define ORLA_COBJFROMFILE_H

#include "Orla_Matrix.h"

class Orla_CObjFromFile
{
  public:
    Orla_CObjFromFile() {}
    virtual ~Orla_CObjFromFile();
    virtual int Load(char* fileName);
    virtual void Render();
    virtual void GetBoundaries(Orla_CPoint* min, Orla_CPoint* max);
};

#endif
