# Shared by the README's commands: package installation and the build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libimgui-dev libsdl2-dev libstb-dev libfreetype-dev libx11-dev libgl-dev libegl-dev libgl1-mesa-dri
  libasio-dev nlohmann-json3-dev libyaml-cpp-dev libfmt-dev libcurl4-openssl-dev libssl-dev
  libcpp-httplib-dev libicu-dev libturbojpeg0-dev libspng-dev zlib1g-dev
  fonts-dejavu-core fonts-noto-color-emoji ca-certificates)
RUN_PACKAGES=(mpv ffmpeg avahi-utils)
TEST_PACKAGES=(mpv ffmpeg avahi-daemon avahi-utils dbus iproute2 kodi-eventclients-kodi-send
  xvfb xdotool imagemagick x11-apps socat wrk clang procps psmisc curl)

# Installs the Debian packages that are missing; nothing when all are there.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build() {
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}
