#!/usr/bin/env bash
# Installs the Debian packages the station needs to build, test and run (when root); sourced
# by test.sh and demo.sh. Usage: ensure_packages pkg...
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake make g++ pkg-config qt6-base-dev qt6-svg-dev libcurl4-openssl-dev libjpeg62-turbo-dev libbenchmark-dev
    libavcodec-dev libavformat-dev libswscale-dev libavutil-dev ffmpeg
    libmosquitto-dev mosquitto mosquitto-clients openssl
    python3 python3-pyftpdlib python3-pil fonts-ipafont-gothic
    dpkg-dev fakeroot file gzip groff-base desktop-file-utils appstream lintian dbus-daemon)

# scripts/fuzz.sh: clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
