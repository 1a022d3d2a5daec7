// The start-up sequence: logger, configuration, the shared components, the
// remote-control services, the media-server client and the window.
#pragma once

#include "core/result.hpp"

namespace quillet {

Status async_main();

// Process entry: SIGPIPE ignored, runtime built, async_main run; returns the exit status.
int process_main();

}  // namespace quillet
