#!/usr/bin/env bash
# Builds and runs the whole-program benchmark (a private Xvfb, the sample media server
# with 2000 films); prints the figures.
source "$(dirname "$0")/../scripts/lib.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target e2e_bench fake_jellyfin
exec "$BUILD_DIR/bench/e2e_bench" "$@"
