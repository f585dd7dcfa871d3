// The scene-graph node of the Orla toolkit and the toolkit start-up.
// One tree hangs under ORLA_ROOT_GRAPH; matrices are computed through OpenGL,
// so a context must be current before objects are attached or transformed.
#ifndef ORLA_CGEOMETRICOBJECT_H
#define ORLA_CGEOMETRICOBJECT_H

#include "Orla_CObjFromFile.h"
#include "Orla_Matrix.h"

class Orla_CGeometricObject;

extern Orla_CGeometricObject* ORLA_ROOT_GRAPH;

// Prints the banner, creates the root and, given a scene file, builds it.
Orla_CGeometricObject* Orla_Init(const char* sceneFileName);

class Orla_CGeometricObject
{
  public:
    explicit Orla_CGeometricObject(const char* name);
    Orla_CGeometricObject(const char* name, int (*renderFunction)(void*));
    Orla_CGeometricObject(const char* name, Orla_CObjFromFile* model);

    void Init(const char* name);
    static void TestNullSceneGraph(Orla_CGeometricObject* obj);

    // Hierarchy
    int AddChild(Orla_CGeometricObject* child);
    // AddChild in constant time for a child just created (standing under the
    // root, in no list, the parent of none), given this object's world matrix,
    // where AddChild follows both chains of parents; other children go through
    // AddChild. The scene reader builds deep families with it.
    int AddNewChild(Orla_CGeometricObject* child, float (*world)[4]);
    int Remove(Orla_CGeometricObject* newParentForChildren);
    Orla_CGeometricObject* FindChildObject(const char* name);
    Orla_CGeometricObject* FindObjectAux(const char* name);
    Orla_CGeometricObject* GetParent();
    Orla_CGeometricObject* GetFirstChild();
    Orla_CGeometricObject* GetBrother();
    Orla_CGeometricObject* GetPreviousBrother();
    const char* GetName() const { return Name; }
    void Print();

    // Drawing
    void Render();
    void SetRenderFunction(int (*renderFunction)(void*));
    int (*GetRenderFunction())(void*);
    void SetRenderFunctionData(void* data);
    int GetRenderFunctionReturnValue();
    void CopyRenderFunctionFromObject(Orla_CGeometricObject* other);
    void SetVisibility(int visible);
    int IsVisible();
    Orla_CObjFromFile* GetObjFromFile() const { return ObjFromFile; }

    // Transformations in the parent's axes (translate) and the object's own (scale, rotate)
    void TranslateBy(float x, float y, float z);
    void TranslateBy(Orla_CPoint d);
    void ScaleBy(float x, float y, float z);
    void ScaleBy(Orla_CPoint s);
    void RotateBy(float angle, float x, float y, float z);
    void RotateBy(float angle, Orla_CPoint axis);

    // Transformations in the axes of another object
    void TranslateToOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj);
    void TranslateToOnOBJCS(Orla_CPoint p, Orla_CGeometricObject* obj);
    void TranslateByOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj);
    void TranslateByOnOBJCS(Orla_CPoint d, Orla_CGeometricObject* obj);
    void ScaleByOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj);
    void ScaleByOnOBJCS(Orla_CPoint s, Orla_CGeometricObject* obj);
    void RotateByOnOBJCS(float angle, float x, float y, float z, Orla_CGeometricObject* obj);
    void RotateByOnOBJCS(float angle, Orla_CPoint axis, Orla_CGeometricObject* obj);

    // Matrices
    void SetLocalTransformationMatrixToIdentity();
    void SetRotationMatrixToIdent();
    void GetLocalTransformationMatrix(float (*m)[4]);
    void GetGlobalTransformationMatrix(float (*m)[4]);
    void CalculateGlobalTransformationMatrix();
    void UpdateAllMatrices();
    void UpdateAllGlobalTransformationMatrix();
    void GetPointInOCS(Orla_CPoint p, Orla_CPoint* result, Orla_CGeometricObject* other);

    char* Name;
    Orla_CGeometricObject* Parent;
    Orla_CGeometricObject* FirstChild;
    Orla_CGeometricObject* Brother;
    Orla_CGeometricObject* PreviousBrother;
    float LocalTransformationMatrix[4][4];
    float GlobalTransformationMatrix[4][4];
    int (*RenderFunction)(void*);
    void* RenderFunctionData;
    int RenderFunctionReturnValue;
    unsigned int Reserved[2];
    Orla_CObjFromFile* ObjFromFile;
    int Visible;

  private:
    void Unlink();
    void Dismantle();
    void LinkKeepingPose(Orla_CGeometricObject* child, float (*childWorld)[4],
                         float (*parentWorld)[4]);
    int ChainOfParentsMeets(Orla_CGeometricObject* top);
    int HasChildOnChainOf(Orla_CGeometricObject* other);
    void RenderTree();
    void UpdateTreeMatrices();
    void ChangeInFrameOf(Orla_CGeometricObject* obj, int kind, float angle, float x, float y,
                         float z);
};

#endif
