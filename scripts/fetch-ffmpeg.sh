#!/usr/bin/env bash
# Fetches Debian's own FFmpeg source package (the version Debian ships now for
# bookworm, with Debian's patches applied) into third_party/ffmpeg/, which the
# build configures with only what the recorder uses. apt does the download and
# checks it: the Release files are verified against Debian's archive key and
# every file against the hashes they list. apt's state here is a private one
# under third_party/ffmpeg/apt/, so the system's sources and lists stay as they are.
# Our own changes to it (cmake/ffmpeg-patches/, in the order of their names)
# are applied on top. Does nothing when the source there is the one Debian
# ships now with those changes; a newer one (a security update) replaces it,
# and the build builds it again. Without the network, the source already
# there is kept (with the changes made again if they changed).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD/third_party/ffmpeg
state=$top/apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
cat > "$state/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_options=(
    -o "Dir::Etc::SourceList=$state/sources.list"
    -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$state/lists"
    -o "Dir::Cache=$state/cache"
    -o "Debug::NoLocking=true"
)
mapfile -t patches < <(find "$PWD/cmake/ffmpeg-patches" -name '*.patch' | LC_ALL=C sort)
# The same sum cmake/FFmpeg.cmake makes, so that it sees a source without them.
patched="patches $(cat /dev/null "${patches[@]}" | sha256sum | cut -c1-16)"
have=$(sed -n 1p "$top/source/.lumvex-complete" 2>/dev/null || true)
have_patched=$(sed -n 2p "$top/source/.lumvex-complete" 2>/dev/null || true)

# Unpacks the fetched source afresh: dpkg-source checks the files against the
# .dsc and applies debian/patches in the order of their series; ours follow.
unpack() {
    local dsc
    dsc=$(ls "$top/download"/ffmpeg_*.dsc)
    rm -rf "$top/source"
    dpkg-source -x "$dsc" "$top/source"
    for patch in "${patches[@]}"; do
        patch -d "$top/source" -p1 --forward --batch --quiet < "$patch"
    done
    { basename "$dsc" .dsc; echo "$patched"; } > "$top/source/.lumvex-complete"
    echo "FFmpeg source: $(head -1 "$top/source/.lumvex-complete") in third_party/ffmpeg/source, with ${#patches[@]} change(s) of ours"
}

if ! apt-get "${apt_options[@]}" update -q >"$state/update.log" 2>&1; then
    if [ -n "$have" ]; then
        echo "note: Debian's source lists could not be read (see $state/update.log); building $have as it is"
        if [ "$have_patched" != "$patched" ]; then
            unpack
        fi
        exit 0
    fi
    cat "$state/update.log" >&2
    exit 1
fi
# The newest version the lists name: the one Debian supports for bookworm now.
newest=
for version in $(apt-cache "${apt_options[@]}" showsrc ffmpeg | sed -n 's/^Version: //p'); do
    if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then
        newest=$version
    fi
done
if [ -n "$have" ] && [ "ffmpeg_${newest#*:}" = "$have" ]; then
    if [ "$have_patched" != "$patched" ]; then
        unpack
    fi
    exit 0
fi
echo "Fetching Debian's FFmpeg source ${newest}"
rm -rf "$top/download" "$top/source"
mkdir -p "$top/download"
(cd "$top/download" && apt-get "${apt_options[@]}" source --download-only -q "ffmpeg=$newest")
unpack
