// Every X header the capture layer uses, in one place: Xlib defines Status as a macro, which would
// rename the core's own Status type in whatever is read after it, so it is taken back here.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#undef Status
