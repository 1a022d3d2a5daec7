// Tests look at windows that the program may destroy meanwhile (SDL makes and drops
// helper windows). Xlib's default handler ends the whole test process on the first
// stale window id; a failed request here simply reads as nothing found.
#pragma once

#include <X11/Xlib.h>

namespace quillet::testing {

inline void ignore_x_errors() {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

}  // namespace quillet::testing
