// Matrix routines checked against hand-computed values and against each other.
#include "GlContext.h"
#include "Orla_Matrix.h"

#include <GL/gl.h>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace
{

// Checks the toolkit's matrix routines on 4x4 float arrays with translation in the last row, the
// memory layout OpenGL uses. The helpers build known matrices, compare two within a tolerance and
// map a point as a row vector, which makes the first factor of a product the first one applied.
// The variants of multiplication and inversion are run on the same input and must agree.
// Elsewhere, destinations are filled with a marker pattern first, so that an element left
// unwritten, or written when it should not be, shows up.
typedef float Mat[4][4];

void Translation(Mat m, float x, float y, float z)
{
    Orla_SetIdentityMatrix(m);
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
}

void RotationZ90(Mat m)
{
    Orla_SetIdentityMatrix(m);
    m[0][0] = 0;
    m[0][1] = 1; // x axis goes to y
    m[1][0] = -1;
    m[1][1] = 0;
}

// A general affine matrix: rotation, scale and translation mixed.
void Affine(Mat m)
{
    // The upper 3x3 part has determinant 6.17, so the inversion tests can rely on this matrix
    // having an inverse. The last column is 0, 0, 0, 1, as the affine routines assume.
    const float v[4][4] = {{0.8f, 0.6f, 0.0f, 0.0f},
                           {-1.2f, 1.6f, 0.5f, 0.0f},
                           {0.3f, -0.2f, 3.0f, 0.0f},
                           {4.0f, -5.0f, 6.0f, 1.0f}};
    memcpy(m, v, sizeof v);
}

void ExpectNear(Mat a, Mat b, float tol = 1e-5f)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(a[i][j], b[i][j], tol) << "element [" << i << "][" << j << "]";
}

void MapPoint(Mat m, float x, float y, float z, float out[3])
{
    // Takes the point's fourth coordinate as 1 and does not divide by a resulting one, so it suits
    // affine matrices only.
    for (int j = 0; j < 3; j++)
        out[j] = x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j];
}

class MatrixGl : public ::testing::Test
{
  protected:
    // Tests that read the GL stacks or call Orla_MultMatrix use this fixture; the plain Matrix
    // tests run without it.
    void SetUp() override { EnsureGlContext(); }
};

} // namespace

TEST(Matrix, PointDefaultsToOriginAndIdentityHasOnesOnDiagonal)
{
    Orla_CPoint p;
    EXPECT_EQ(p.X, 0.0f);
    EXPECT_EQ(p.Y, 0.0f);
    EXPECT_EQ(p.Z, 0.0f);
    Orla_CPoint q(1, 2, 3);
    EXPECT_EQ(q.Z, 3.0f);

    Mat m, c;
    // Fills the matrix with a non-zero pattern, so that an element the identity routine skips
    // cannot pass as 0 or 1.
    memset(m, 0x7f, sizeof m);
    Orla_SetIdentityMatrix(m);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(m[i][j], i == j ? 1.0f : 0.0f);
    Affine(m);
    Orla_CopyMatrix(c, m);
    EXPECT_EQ(memcmp(c, m, sizeof m), 0);
}

TEST_F(MatrixGl, MultiplyByIdentityInEveryModeLeavesStackUnchanged)
{
    for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE})
    {
        SCOPED_TRACE(mode);
        glMatrixMode(mode);
        glLoadIdentity();
        glTranslatef(7, 8, 9); // something on the stack to be preserved
        Mat before, after, m, id, r;
        GLenum query = mode == GL_MODELVIEW    ? GL_MODELVIEW_MATRIX
                       : mode == GL_PROJECTION ? GL_PROJECTION_MATRIX
                                               : GL_TEXTURE_MATRIX;
        glGetFloatv(query, &before[0][0]);
        Affine(m);
        Orla_SetIdentityMatrix(id);
        Orla_MultMatrix(m, id, r);
        ExpectNear(r, m);
        Orla_MultMatrix(id, m, r);
        ExpectNear(r, m);
        glGetFloatv(query, &after[0][0]);
        // Zero tolerance: the stack must come back exactly, not just closely.
        ExpectNear(after, before, 0.0f);
        glLoadIdentity();
    }
    // Later tests find the model-view mode current again.
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(MatrixGl, ProductAppliesFirstOperandFirst)
{
    Mat a, b, r;
    Translation(a, 1, 0, 0);
    RotationZ90(b);
    // The origin goes to (1, 0, 0) by a and then to (0, 1, 0) by b. In the opposite order it would
    // end at (1, 0, 0).
    Orla_MultMatrix(a, b, r);
    float p[3];
    MapPoint(r, 0, 0, 0, p);
    EXPECT_NEAR(p[0], 0.0f, 1e-6);
    EXPECT_NEAR(p[1], 1.0f, 1e-6);
    EXPECT_NEAR(p[2], 0.0f, 1e-6);
}

TEST_F(MatrixGl, ThreeProductsAgreeAndResultMayAliasOperand)
{
    Mat a, b, r1, r2, r3;
    Affine(a);
    Mat rot, tr;
    RotationZ90(rot);
    Translation(tr, -2, 3, 0.5f);
    Orla_MultMatrix3(rot, tr, b);

    Orla_MultMatrix(a, b, r1);
    Orla_MultMatrix2(a, b, r2);
    Orla_MultMatrix3(a, b, r3);
    ExpectNear(r1, r2);
    ExpectNear(r2, r3);
    Mat aff;
    Orla_MultMatrix21(a, b, aff);
    ExpectNear(aff, r2);

    Mat alias;
    Orla_CopyMatrix(alias, a);
    // The result overwrites the first operand, so the routine must not write an element while it
    // still needs the old values.
    Orla_MultMatrix(alias, b, alias);
    ExpectNear(alias, r1);
}

TEST(Matrix, AffineProductForcesLastColumn)
{
    Mat a, b, r;
    Affine(a);
    Affine(b);
    // Puts values into the last columns that a full product would carry along: r[0][3] would be
    // 0.8 * 9 + 0.6 * 9 + 5 * 2 = 22.6. The affine product must give 0 there.
    a[0][3] = 5;
    a[1][3] = 6;
    a[2][3] = 7;
    b[0][3] = b[1][3] = b[2][3] = 9;
    b[3][3] = 2;
    Orla_MultMatrix21(a, b, r);
    EXPECT_EQ(r[0][3], 0.0f);
    EXPECT_EQ(r[1][3], 0.0f);
    EXPECT_EQ(r[2][3], 0.0f);
    EXPECT_EQ(r[3][3], 1.0f);
}

TEST_F(MatrixGl, ThreeInversesAgreeAndUndoTheMatrix)
{
    Mat m, inv1, inv2, inv3, product, id;
    Affine(m);
    Orla_InvertMatrix(&m[0][0], &inv1[0][0]);
    Orla_InvertMatrix2(m, inv2);
    ASSERT_EQ(Orla_InvertMatrix3(m, inv3), 1);
    ExpectNear(inv1, inv2, 1e-4f);
    ExpectNear(inv2, inv3, 1e-4f);
    Orla_MultMatrix(m, inv3, product);
    Orla_SetIdentityMatrix(id);
    ExpectNear(product, id, 1e-5f);

    // Both general inverses may work in place.
    Mat inPlace;
    Orla_CopyMatrix(inPlace, m);
    Orla_InvertMatrix(&inPlace[0][0], &inPlace[0][0]);
    // The input is the same as for the separate destination, so the results must match exactly.
    ExpectNear(inPlace, inv1, 0.0f);
    Orla_CopyMatrix(inPlace, m);
    Orla_InvertMatrix2(inPlace, inPlace);
    ExpectNear(inPlace, inv2, 0.0f);
}

TEST(Matrix, AffineInverseOfTinyUniformScaleSucceeds)
{
    Mat m, inv;
    Orla_SetIdentityMatrix(m);
    // The determinant is about 1e-18, yet the matrix is invertible. A fixed cut-off on the
    // determinant's size would wrongly call it singular.
    m[0][0] = m[1][1] = m[2][2] = 1e-6f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Orla_InvertMatrix3(m, inv), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NEAR(inv[0][0], 1e6f, 1.0f);
}

TEST(Matrix, AffineInverseReportsSingularAndLeavesDestination)
{
    // The third row is the sum of the first two, so the determinant is zero although no element of
    // the 3x3 part is.
    const float rows[3][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {5, 7, 9, 0}};
    Mat m, inv, zero, untouched;
    Orla_SetIdentityMatrix(m);
    memcpy(m, rows, sizeof rows);
    memset(zero, 0, sizeof zero);
    for (Mat* src : {&m, &zero})
    {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                inv[i][j] = untouched[i][j] = (float)(i * 4 + j);
        // inv and untouched hold the same numbers 0 to 15, so a partial write before the singular
        // case is noticed would fail the byte comparison.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Orla_InvertMatrix3(*src, inv), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "affine_matrix4_inverse: singular matrix\n");
        EXPECT_EQ(memcmp(inv, untouched, sizeof inv), 0);
    }
}

TEST(Matrix, AffineInverseWritesLastColumnWhateverTheSource)
{
    Mat m, inv;
    Affine(m);
    m[0][3] = 3;
    m[2][3] = -1;
    m[3][3] = 8;
    // The pattern is neither 0 nor 1, so the last column passes only if the routine really writes
    // it.
    memset(inv, 0x55, sizeof inv);
    ASSERT_EQ(Orla_InvertMatrix3(m, inv), 1);
    EXPECT_EQ(inv[0][3], 0.0f);
    EXPECT_EQ(inv[1][3], 0.0f);
    EXPECT_EQ(inv[2][3], 0.0f);
    EXPECT_EQ(inv[3][3], 1.0f);
}

TEST(Matrix, GeneralInversesOfSingularMatricesStaySilent)
{
    Mat zero, out;
    memset(zero, 0, sizeof zero);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();

    Mat singular;
    Orla_SetIdentityMatrix(singular);
    singular[2][2] = 0;
    Orla_InvertMatrix(&singular[0][0], &out[0][0]);
    // Orla_InvertMatrix gives no status, so a singular input shows only as infinities or NaNs in
    // the result; one such element is enough.
    bool anyNonFinite = false;
    for (int k = 0; k < 16; k++)
        anyNonFinite = anyNonFinite || !std::isfinite((&out[0][0])[k]);
    EXPECT_TRUE(anyNonFinite);

    memset(out, 0x11, sizeof out);
    Orla_InvertMatrix2(zero, out);
    EXPECT_EQ(memcmp(out, zero, sizeof out), 0) << "the copy is made, then the first step stops";

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
