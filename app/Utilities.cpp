// Placeholder until the window and display utilities land.
#include "Utilities.h"

void setWindowTitles(const char*) {}
