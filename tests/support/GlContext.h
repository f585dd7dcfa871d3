// A real OpenGL context for tests: one small GLUT window per test process.
#ifndef KOLM_TEST_GLCONTEXT_H
#define KOLM_TEST_GLCONTEXT_H

// Creates the window on first call (needs an X display); later calls do nothing.
void EnsureGlContext(int width = 64, int height = 64);

#endif
