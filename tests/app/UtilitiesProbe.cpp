// A small GLUT program that runs the utilities in the order its arguments give, so
// that tests can read its console output and inspect its window and screen from
// outside. "sync" prints "--" and waits for a line on standard input.
//   window | resolution N | border | title TEXT | sync
#include "Utilities.h"

#include <GL/freeglut.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

static bool drawn = false;

static void Display()
{
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
    drawn = true;
}

// Opens a window and waits for its first frame, so that it is mapped when tests look.
static bool OpenWindow(char* program)
{
    int argc = 1;
    char* argv[] = {program, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(200, 150);
    glutCreateWindow("probe");
    glutDisplayFunc(Display);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!drawn && std::chrono::steady_clock::now() < deadline)
    {
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return drawn;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; i++)
    {
        const char* step = argv[i];
        if (strcmp(step, "window") == 0)
        {
            if (!OpenWindow(argv[0]))
            {
                fprintf(stderr, "probe: the window was never drawn\n");
                return 2;
            }
        }
        else if (strcmp(step, "resolution") == 0 && i + 1 < argc)
            changeResolution(atoi(argv[++i]));
        else if (strcmp(step, "border") == 0)
            removeBorder();
        else if (strcmp(step, "title") == 0 && i + 1 < argc)
            setWindowTitles(argv[++i]);
        else if (strcmp(step, "sync") == 0)
        {
            printf("--\n");
            char line[16];
            if (fgets(line, sizeof line, stdin) == nullptr)
                return 3;
        }
        else
        {
            fprintf(stderr, "probe: unknown step %s\n", step);
            return 2;
        }
    }
    fflush(stdout);
    return 0;
}
