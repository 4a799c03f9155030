#pragma once
// The GLX queries of the current context for tests, without the X headers'
// macros (None, Bool, Status, ...), which clash with other headers: include
// it last.
#include <GL/glx.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#undef Always
