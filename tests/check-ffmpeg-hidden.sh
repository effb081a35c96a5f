#!/usr/bin/env bash
# Our FFmpeg is linked into the program and the tests, and Debian's shared one
# may be loaded beside it (GStreamer's libav plug-in, OpenCV's video reader).
# Neither may bind to the other: fails on any FFmpeg symbol one of the given
# files exports, or imports from a shared FFmpeg, and prints it. The files
# before "--" must hold our copy; those after it (the window module) borrow
# the program's code and must hold none and ask for none.
# Usage: check-ffmpeg-hidden.sh HOLDER... [-- BORROWER...]
set -euo pipefail
status=0
holds=1
for file in "$@"; do
    if [ "$file" = "--" ]; then
        holds=0
        continue
    fi
    if nm -D "$file" | grep -E ' [A-Za-z] (av|avio|avformat|avcodec|avpriv|avutil|ff|sws|swscale|swr)_[A-Za-z0-9_]*(@.*)?$'; then
        echo "$file: the FFmpeg symbols above are exported or imported" >&2
        status=1
    fi
    own=$(nm "$file" | grep -cE ' t avcodec_open2$' || true)
    if [ "$holds" = 1 ] && [ "$own" = 0 ]; then
        echo "$file: holds no FFmpeg of its own" >&2
        status=1
    fi
done
exit $status
