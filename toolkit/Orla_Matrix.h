/// @file
/// Orla's point type and its 4x4 matrix routines.
/// Matrices are float[4][4] in OpenGL's element order: points are row vectors,
/// row 3 holds the translation, and a x b applies a first, then b.
#ifndef ORLA_MATRIX_H
#define ORLA_MATRIX_H

#include "Orla_Export.h"
/// A point, a displacement, three scale factors or an axis, as a call says.
class ORLA_API Orla_CPoint
{
  public:
    /// (0, 0, 0).
    Orla_CPoint() : X(0.0f), Y(0.0f), Z(0.0f) {}
    /// (x, y, z).
    Orla_CPoint(float x, float y, float z) : X(x), Y(y), Z(z) {}

    /// The three coordinates (or factors, or the axis's components).
    ///@{
    float X;
    float Y;
    float Z;
    ///@}
};

/// m becomes the identity.
ORLA_API void Orla_SetIdentityMatrix(float (*m)[4]);
/// dst becomes a copy of src.
ORLA_API void Orla_CopyMatrix(float (*dst)[4], const float (*src)[4]);

/// r = a x b on OpenGL's current matrix stack; r may be a or b.
/// Needs a current context and one free level on the current mode's stack.
ORLA_API void Orla_MultMatrix(const float (*a)[4], const float (*b)[4], float (*r)[4]);
/// r = a x b in plain arithmetic; r must differ from a and b. The two give
/// the same result; both are kept for the programs that call either.
///@{
ORLA_API void Orla_MultMatrix2(const float (*a)[4], const float (*b)[4], float (*r)[4]);
ORLA_API void Orla_MultMatrix3(const float (*a)[4], const float (*b)[4], float (*r)[4]);
///@}
/// Product of two affine matrices, reading only their affine parts.
ORLA_API void Orla_MultMatrix21(const float (*a)[4], const float (*b)[4], float (*r)[4]);

/// Cofactor inverse of any matrix; dst may be src. A singular matrix gives
/// what the arithmetic gives, and the last error says it was singular.
ORLA_API void Orla_InvertMatrix(const float* src, float* dst);
/// Gauss-Jordan inverse with full pivoting; stops without a line when
/// singular, the last error saying so.
ORLA_API void Orla_InvertMatrix2(const float (*src)[4], float (*dst)[4]);
/// Affine inverse; reports a singular matrix on stderr (and as the last
/// error) and leaves dst alone. Returns 1 when dst was written, 0 when the
/// matrix was singular.
ORLA_API int Orla_InvertMatrix3(const float (*src)[4], float (*dst)[4]);

#endif
