// The start-up sequence: logger, configuration, the shared components, the
// remote-control services, the media-server client and the window.
#pragma once

#include "core/result.hpp"

namespace quillet {

Status async_main();

// Process entry: SIGPIPE ignored, stop signals watched, runtime built, async_main run,
// then the exit sequence; never returns.
int process_main();

}  // namespace quillet
