// Matrix routines of the Orla toolkit. Orla_MultMatrix works through OpenGL's
// matrix stack; the others are plain arithmetic.
#include "Orla_Matrix.h"
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdio>

void Orla_SetIdentityMatrix(float (*m)[4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = (i == j) ? 1.0f : 0.0f;
}

// Copying a matrix onto itself changes nothing, so Orla_InvertMatrix2 can begin with this call
// even when its dst is its src.
void Orla_CopyMatrix(float (*dst)[4], const float (*src)[4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            dst[i][j] = src[i][j];
}

// r is written only after OpenGL has taken both a and b, which is why it may be either of them.
void Orla_MultMatrix(const float (*a)[4], const float (*b)[4], float (*r)[4])
{
    // Without a context OpenGL would leave r unwritten: after the report the
    // product is still right, from plain arithmetic.
    if (!Orla_RequireContext("Orla_MultMatrix"))
    {
        // Orla_MultMatrix2 cannot write over its own inputs, and r may be a or b here, so the
        // product is built in a local first.
        float product[4][4];
        Orla_MultMatrix2(a, b, product);
        Orla_CopyMatrix(r, product);
        return;
    }
    // The product is made on whichever stack is current, so the mode decides which matrix is read
    // back below.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    // The push keeps the caller's matrix, which the load would otherwise overwrite; the pop at the
    // end brings it back.
    glPushMatrix();
    // OpenGL puts each new matrix on the right for column vectors, so the one multiplied last acts
    // on a point first. Loading b and then multiplying by a is therefore a x b for row vectors;
    // the other order would give b x a.
    glLoadMatrixf(&b[0][0]);
    glMultMatrixf(&a[0][0]);
    switch (mode)
    {
    case GL_MODELVIEW:
        glGetFloatv(GL_MODELVIEW_MATRIX, &r[0][0]);
        break;
    case GL_PROJECTION:
        glGetFloatv(GL_PROJECTION_MATRIX, &r[0][0]);
        break;
    case GL_TEXTURE:
        glGetFloatv(GL_TEXTURE_MATRIX, &r[0][0]);
        break;
    default:
        break;
    }
    glPopMatrix();
}

// Elements of r are stored while a and b are still being read: with r the same as a, the new
// r[0][0] would already spoil r[0][1].
void Orla_MultMatrix2(const float (*a)[4], const float (*b)[4], float (*r)[4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
}

void Orla_MultMatrix3(const float (*a)[4], const float (*b)[4], float (*r)[4])
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
        {
            // The sum builds up in r itself, so whatever r held before must be cleared first.
            r[i][j] = 0.0f;
            for (int k = 0; k < 4; k++)
                r[i][j] += a[i][k] * b[k][j];
        }
}

// Takes column 3 of both matrices as 0, 0, 0, 1 and writes it so in r, which saves the products
// with it. As in Orla_MultMatrix2, r must be neither a nor b.
void Orla_MultMatrix21(const float (*a)[4], const float (*b)[4], float (*r)[4])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    // The translation of a goes through b's upper 3x3 part and then b's own is added. If a moves
    // by (1, 0, 0) and b scales by 2 without moving, r[3][0] is 1 * 2 = 2.
    for (int j = 0; j < 3; j++)
        r[3][j] = a[3][0] * b[0][j] + a[3][1] * b[1][j] + a[3][2] * b[2][j] + a[3][3] * b[3][j];
    r[0][3] = r[1][3] = r[2][3] = 0.0f;
    r[3][3] = 1.0f;
}

// Builds the matrix of cofactors from a transposed copy, which makes it the adjugate of src, then
// divides by the determinant. Reading only the copy t after the first loop is what lets dst be
// src.
void Orla_InvertMatrix(const float* src, float* dst)
{
    float t[16];
    float p[12];

    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            t[i + 4 * j] = src[4 * i + j];

    // Pairs of the last two rows give the first eight cofactors.
    p[0] = t[10] * t[15];
    p[1] = t[11] * t[14];
    p[2] = t[9] * t[15];
    p[3] = t[11] * t[13];
    p[4] = t[9] * t[14];
    p[5] = t[10] * t[13];
    p[6] = t[8] * t[15];
    p[7] = t[11] * t[12];
    p[8] = t[8] * t[14];
    p[9] = t[10] * t[12];
    p[10] = t[8] * t[13];
    p[11] = t[9] * t[12];

    // Each cofactor is three added products less three subtracted ones, so its sign is already in
    // it. For a scale by 2 (2, 2, 2, 1 on the diagonal), p[0] is 2 * 1 = 2 and dst[0] is 2 * 2 =
    // 4.
    dst[0] = (p[0] * t[5] + p[3] * t[6] + p[4] * t[7]) - (p[1] * t[5] + p[2] * t[6] + p[5] * t[7]);
    dst[1] = (p[1] * t[4] + p[6] * t[6] + p[9] * t[7]) - (p[0] * t[4] + p[7] * t[6] + p[8] * t[7]);
    dst[2] =
        (p[2] * t[4] + p[7] * t[5] + p[10] * t[7]) - (p[3] * t[4] + p[6] * t[5] + p[11] * t[7]);
    dst[3] =
        (p[5] * t[4] + p[8] * t[5] + p[11] * t[6]) - (p[4] * t[4] + p[9] * t[5] + p[10] * t[6]);
    dst[4] = (p[1] * t[1] + p[2] * t[2] + p[5] * t[3]) - (p[0] * t[1] + p[3] * t[2] + p[4] * t[3]);
    dst[5] = (p[0] * t[0] + p[7] * t[2] + p[8] * t[3]) - (p[1] * t[0] + p[6] * t[2] + p[9] * t[3]);
    dst[6] =
        (p[3] * t[0] + p[6] * t[1] + p[11] * t[3]) - (p[2] * t[0] + p[7] * t[1] + p[10] * t[3]);
    dst[7] =
        (p[4] * t[0] + p[9] * t[1] + p[10] * t[2]) - (p[5] * t[0] + p[8] * t[1] + p[11] * t[2]);

    // Pairs of the first two rows give the last eight.
    p[0] = t[2] * t[7];
    p[1] = t[3] * t[6];
    p[2] = t[1] * t[7];
    p[3] = t[3] * t[5];
    p[4] = t[1] * t[6];
    p[5] = t[2] * t[5];
    p[6] = t[0] * t[7];
    p[7] = t[3] * t[4];
    p[8] = t[0] * t[6];
    p[9] = t[2] * t[4];
    p[10] = t[0] * t[5];
    p[11] = t[1] * t[4];

    // The pair products have been replaced by now, so dst[0] to dst[7] must be finished before
    // this point.
    dst[8] =
        (p[0] * t[13] + p[3] * t[14] + p[4] * t[15]) - (p[1] * t[13] + p[2] * t[14] + p[5] * t[15]);
    dst[9] =
        (p[1] * t[12] + p[6] * t[14] + p[9] * t[15]) - (p[0] * t[12] + p[7] * t[14] + p[8] * t[15]);
    dst[10] = (p[2] * t[12] + p[7] * t[13] + p[10] * t[15]) -
              (p[3] * t[12] + p[6] * t[13] + p[11] * t[15]);
    dst[11] = (p[5] * t[12] + p[8] * t[13] + p[11] * t[14]) -
              (p[4] * t[12] + p[9] * t[13] + p[10] * t[14]);
    dst[12] =
        (p[2] * t[10] + p[5] * t[11] + p[1] * t[9]) - (p[4] * t[11] + p[0] * t[9] + p[3] * t[10]);
    dst[13] =
        (p[8] * t[11] + p[0] * t[8] + p[7] * t[10]) - (p[6] * t[10] + p[9] * t[11] + p[1] * t[8]);
    dst[14] =
        (p[6] * t[9] + p[11] * t[11] + p[3] * t[8]) - (p[10] * t[11] + p[2] * t[8] + p[7] * t[9]);
    dst[15] =
        (p[10] * t[10] + p[4] * t[8] + p[9] * t[9]) - (p[8] * t[9] + p[11] * t[10] + p[5] * t[8]);

    // Expanding along the first row of t reuses four cofactors already made. In the scale by 2,
    // det is 2 * 4 = 8, and dst[0] becomes 4 / 8 = 0.5.
    float det = t[0] * dst[0] + t[1] * dst[1] + t[2] * dst[2] + t[3] * dst[3];
    // The arithmetic goes on as it always did; the program may ask why.
    if (det == 0.0f)
        Orla_Refused("Orla_InvertMatrix: singular matrix (determinant 0)");
    float inv = 1.0f / det;
    for (int k = 0; k < 16; k++)
        dst[k] *= inv;
}

// Reduces dst in place: each of four steps clears one column and stores that column of the inverse
// where it stood, so no second matrix is needed.
void Orla_InvertMatrix2(const float (*src)[4], float (*dst)[4])
{
    // One flag serves for both a row and a column, because each pivot is moved onto the diagonal
    // before its row is used.
    int pivoted[4] = {0, 0, 0, 0};
    int pivotRow[4] = {0, 0, 0, 0};
    int pivotCol[4] = {0, 0, 0, 0};
    int p = 0;
    int q = 0;

    Orla_CopyMatrix(dst, src);

    for (int s = 0; s < 4; s++)
    {
        float big = 0.0f;
        for (int j = 0; j < 4; j++)
        {
            if (pivoted[j])
                continue;
            for (int k = 0; k < 4; k++)
            {
                if (pivoted[k])
                    continue;
                // The largest element left is taken as pivot to keep rounding errors small. A NaN
                // never compares greater, so it is never chosen.
                float v = std::fabs(dst[j][k]);
                if (v > big)
                {
                    big = v;
                    p = j;
                    q = k;
                }
            }
        }
        // Nothing but zeros (or NaNs) is left to pivot on. dst keeps its partly reduced values and
        // is no inverse.
        if (!(big > 0.0f))
        {
            Orla_Refused("Orla_InvertMatrix2: singular matrix");
            return;
        }
        pivoted[q] = 1;
        if (p != q)
            for (int n = 0; n < 4; n++)
            {
                float tmp = dst[p][n];
                dst[p][n] = dst[q][n];
                dst[q][n] = tmp;
            }
        // The swap is noted because it must be undone, on columns, once all four steps are
        // through.
        pivotRow[s] = p;
        pivotCol[s] = q;
        if (dst[q][q] == 0.0f)
        {
            Orla_Refused("Orla_InvertMatrix2: singular matrix");
            return;
        }
        float inv = 1.0f / dst[q][q];
        // The pivot's place takes the 1 of an identity column before the row is scaled, so it ends
        // as the reciprocal: a pivot of 4 leaves 0.25.
        dst[q][q] = 1.0f;
        for (int n = 0; n < 4; n++)
            dst[q][n] *= inv;
        for (int l = 0; l < 4; l++)
        {
            if (l == q)
                continue;
            // The factor is saved before its place is cleared; the subtraction then leaves the
            // inverse's element there, minus f times the reciprocal of the pivot.
            float f = dst[l][q];
            dst[l][q] = 0.0f;
            for (int n = 0; n < 4; n++)
                dst[l][n] -= dst[q][n] * f;
        }
    }

    // Rows swapped in the matrix are columns swapped in its inverse. They are undone last swap
    // first, since later swaps moved columns that earlier ones had placed.
    for (int s = 3; s >= 0; s--)
    {
        if (pivotRow[s] == pivotCol[s])
            continue;
        for (int k = 0; k < 4; k++)
        {
            float tmp = dst[k][pivotRow[s]];
            dst[k][pivotRow[s]] = dst[k][pivotCol[s]];
            dst[k][pivotCol[s]] = tmp;
        }
    }
}

// Inverts the upper 3x3 part by cofactors and derives the translation from it; column 3 of src is
// not read. dst must not be src, whose elements are still read while dst fills.
int Orla_InvertMatrix3(const float (*src)[4], float (*dst)[4])
{
    const float(*m)[4] = src;
    double pos = 0.0;
    double neg = 0.0;
    double terms[6] = {
        (double)m[0][0] * m[1][1] * m[2][2],  (double)m[0][1] * m[1][2] * m[2][0],
        (double)m[0][2] * m[1][0] * m[2][1],  -(double)m[0][2] * m[1][1] * m[2][0],
        -(double)m[0][1] * m[1][0] * m[2][2], -(double)m[0][0] * m[1][2] * m[2][1],
    };
    // Positive and negative terms are summed apart so that pos - neg is the total of their sizes,
    // a measure for how far they cancel.
    for (double t : terms)
    {
        if (t >= 0.0)
            pos += t;
        else
            neg += t;
    }
    double det = pos + neg;
    // The ratio does not depend on the matrix's scale: a uniform scale of 0.001 has a tiny
    // determinant but a ratio of 1, and passes. Testing for 0 first avoids 0 / 0 when all terms
    // are zero.
    if (det == 0.0 || std::fabs(det / (pos - neg)) < 1e-15)
    {
        Orla_Refuse(ORLA_STREAM_ERR, "affine_matrix4_inverse: singular matrix\n");
        return 0;
    }

    double d = 1.0 / det;
    dst[0][0] = (float)((m[1][1] * m[2][2] - m[1][2] * m[2][1]) * d);
    dst[1][0] = (float)(-(m[1][0] * m[2][2] - m[1][2] * m[2][0]) * d);
    dst[2][0] = (float)((m[1][0] * m[2][1] - m[1][1] * m[2][0]) * d);
    dst[0][1] = (float)(-(m[0][1] * m[2][2] - m[0][2] * m[2][1]) * d);
    dst[1][1] = (float)((m[0][0] * m[2][2] - m[0][2] * m[2][0]) * d);
    dst[2][1] = (float)(-(m[0][0] * m[2][1] - m[0][1] * m[2][0]) * d);
    dst[0][2] = (float)((m[0][1] * m[1][2] - m[0][2] * m[1][1]) * d);
    dst[1][2] = (float)(-(m[0][0] * m[1][2] - m[0][2] * m[1][0]) * d);
    dst[2][2] = (float)((m[0][0] * m[1][1] - m[0][1] * m[1][0]) * d);

    // The inverse must take the old translation back to the origin, so it is turned through the
    // new 3x3 part and negated. With a scale of 2 and a move of 6 along x, dst[3][0] is -(6 * 0.5)
    // = -3. The 3x3 part must be ready before this.
    for (int j = 0; j < 3; j++)
        dst[3][j] = -(m[3][0] * dst[0][j] + m[3][1] * dst[1][j] + m[3][2] * dst[2][j]);
    dst[0][3] = dst[1][3] = dst[2][3] = 0.0f;
    dst[3][3] = 1.0f;
    return 1;
}
