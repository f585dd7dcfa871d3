#include "GlContext.h"
#include "Orla_Matrix.h"
#include <gtest/gtest.h>
TEST(Matrix, Placeholder) { EnsureGlContext(); float m[4][4]; Orla_SetIdentityMatrix(m); EXPECT_EQ(m[0][0], 1.0f); }
