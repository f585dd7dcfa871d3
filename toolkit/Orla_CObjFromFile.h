/// @file
/// The model interface: an object loaded from a file that draws itself.
/// The base operations only announce that they were reached.
#ifndef ORLA_COBJFROMFILE_H
#define ORLA_COBJFROMFILE_H

#include "Orla_Export.h"
#include "Orla_Matrix.h"

/// Whether a model is an object of the base class itself. A virtual base is
/// initialised by the most-derived class alone: the base class's constructor
/// says true, and a derived model, which says nothing, gets false.
class ORLA_API Orla_CModelKind
{
  protected:
    /// Records whether the object is of the base class itself; a derived model
    /// takes the default, false.
    explicit Orla_CModelKind(bool baseClassObject = false) : BaseClassObject(baseClassObject) {}
    /// True for an object of Orla_CObjFromFile itself, whose operations only announce themselves.
    bool BaseClassObject;
};

/// What a node can carry instead of a render function: a model that loads
/// from a file and draws itself in the current model-view frame. A derived
/// model overrides the three operations; the program owns its models.
class ORLA_API Orla_CObjFromFile : protected virtual Orla_CModelKind
{
  public:
    Orla_CObjFromFile() : Orla_CModelKind(true) {}
    /// A base-class object says so ("'Destructor' from base (virtual) class.").
    virtual ~Orla_CObjFromFile();
    /// Reads the model; 1 when read, 0 when not (the reason in Orla_GetLastError).
    /// The base class only announces that it was reached and returns 1.
    virtual int Load(char* fileName);
    /// The same for a name the caller cannot lend for writing (a literal, a
    /// std::string's text): calls the model's own Load with a copy.
    int Load(const char* fileName);
    /// Draws the model in the current model-view frame; needs a current context.
    virtual void Render();
    /// The box around what Render draws, in the same frame.
    virtual void GetBoundaries(Orla_CPoint* min, Orla_CPoint* max);
    /// Triangles that Render draws; the base class draws none.
    virtual unsigned long TriangleCount() const;
    /// Why the loaded model shows nothing (no triangles, a box that is not
    /// finite, only fully transparent faces), or null when it shows something
    /// or says nothing of it (the base class).
    virtual const char* NothingToDraw() const;
};

#endif
