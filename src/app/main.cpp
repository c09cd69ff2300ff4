// Program entry of the window: everything happens in run(), which ends every part of the
// program before it returns.
#include "app/app.h"

int main() { return pelko::app::run(); }
