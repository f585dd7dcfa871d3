// The model interface: an object loaded from a file that draws itself.
// The base operations only announce that they were reached.
#ifndef ORLA_COBJFROMFILE_H
#define ORLA_COBJFROMFILE_H

#include "Orla_Export.h"
#include "Orla_Matrix.h"

// Whether a model is an object of the base class itself. A virtual base is
// initialised by the most-derived class alone: the base class's constructor
// says true, and a derived model, which says nothing, gets false.
class ORLA_API Orla_CModelKind
{
  protected:
    explicit Orla_CModelKind(bool baseClassObject = false) : BaseClassObject(baseClassObject) {}
    bool BaseClassObject;
};

class ORLA_API Orla_CObjFromFile : protected virtual Orla_CModelKind
{
  public:
    Orla_CObjFromFile() : Orla_CModelKind(true) {}
    virtual ~Orla_CObjFromFile();
    virtual int Load(char* fileName);
    // The same for a name the caller cannot lend for writing (a literal, a
    // std::string's text): calls the model's own Load with a copy.
    int Load(const char* fileName);
    virtual void Render();
    virtual void GetBoundaries(Orla_CPoint* min, Orla_CPoint* max);
};

#endif
