#!/usr/bin/env bash
# Installs every Debian 12 package Lumvex needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
# --tests also sets up what the tests need beyond that: the small VM that
# gives the V4L2 tests a real camera driver (vivid).
set -euo pipefail
cd "$(dirname "$0")/.."
with_tests=0
[ "${1:-}" = "--tests" ] && with_tests=1

packages=(
    g++ cmake make pkg-config libgtest-dev
    qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-multimedia-dev
    libopencv-core-dev libopencv-imgproc-dev opencv-data libjpeg62-turbo-dev
    # The program reads no picture or video through OpenCV; the tests and the
    # benchmark read recordings and pictures back with these.
    libopencv-imgcodecs-dev libopencv-videoio-dev
    # FFmpeg's libraries are built from Debian's source (fetched below, built
    # by build.sh): its assembler, the two libraries it links, and dpkg-source
    # to unpack it, patch for our own changes to it. Debian's shared ones stay
    # for -DLUMVEX_SYSTEM_FFMPEG=ON.
    nasm zlib1g-dev libssl-dev dpkg-dev patch
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools gstreamer1.0-libav
    libcurl4-openssl-dev
    fonts-noto-cjk qt6-translations-l10n
    # Qt's Linguist tools: the build makes the English translation with them,
    # and the translation test reads the sources with lupdate.
    qt6-l10n-tools qt6-tools-dev
    xdg-utils
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# The tests also start real network cameras (an RTSP server, a TCP MJPEG
# server) and fill a small loop-mounted disk; the benchmark compares with ffmpeg.
# The RTSP camera codes H.264 with x264enc (-ugly), H.265 with x265enc (-bad)
# and AAC with avenc_aac (gstreamer1.0-libav, above); the recordings are
# checked with ffmpeg and ffprobe.
# The face search is tested on a real photograph that matplotlib's data ships.
# The alerts are tested against a notification service on a bus of their own.
if [ "$with_tests" = 1 ]; then
    packages+=(python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
               e2fsprogs mount ffmpeg python-matplotlib-data dbus-daemon)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

./scripts/fetch-ffmpeg.sh

if [ "$with_tests" = 1 ]; then
    vivid_vm=${LUMVEX_VIVID_VM:-../shared/tools/vivid-vm}
    if [ -x "$vivid_vm/setup.sh" ]; then
        "${sudo_cmd[@]}" "$vivid_vm/setup.sh"
    else
        echo "note: $vivid_vm not found; the V4L2 tests that need the vivid VM will be skipped"
    fi
fi
