// What the consumer checks share: a line per check, a count of failures, and
// a GLUT window whose OpenGL context is current.
#ifndef ORLA_CONSUMER_CHECK_H
#define ORLA_CONSUMER_CHECK_H

#include <GL/glut.h>
#include <cstdio>

struct CheckCount
{
    const char* program;
    int failed = 0;
};

inline void Check(CheckCount& count, bool ok, const char* what)
{
    printf("%s: %s %s\n", count.program, ok ? "ok  " : "FAIL", what);
    if (!ok)
        count.failed++;
}

// Ends the program: status 0 when every check passed.
inline int Finish(const CheckCount& count)
{
    printf("%s: %s\n", count.program, count.failed == 0 ? "all checks passed" : "checks failed");
    return count.failed == 0 ? 0 : 1;
}

inline void OpenWindow(int* argc, char** argv, const char* title)
{
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    glutCreateWindow(title);
}

#endif
