#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR: installs the build into a temporary
# prefix, builds the host guide's example (docs/examples/minimal_host.cpp)
# against the installed package twice, with pkg-config and with CMake's
# find_package, runs both (each records two streams and transfers them) and
# checks their MP4 files with ffprobe.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/rt_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The host guide shows the example program as it stands.
awk '/^<!-- docs\/examples\/minimal_host.cpp -->$/ {on = 1; next} on && /^```cpp$/ {code = 1; next}
     code && /^```$/ {exit} code {print}' "$src/docs/host-guide.md" > "$work/guide_example.cpp"
cmp -s "$work/guide_example.cpp" "$src/docs/examples/minimal_host.cpp" ||
    fail "docs/host-guide.md does not show docs/examples/minimal_host.cpp as it stands"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The layout a host and the loader rely on.
libdir=$prefix/$(cd "$prefix" && ls -d lib*/librecordtransfer.so.1 | xargs dirname)
soname=$(objdump -p "$libdir/librecordtransfer.so" | awk '/SONAME/ {print $2}')
[ "$soname" = librecordtransfer.so.1 ] || fail "SONAME is '$soname'"
for p in zqcodec zqimg zqaudcodec zqaudprocv2 HwCodecWrapper; do
  [ -f "$libdir/recordtransfer/$p.so" ] || fail "plug-in $p.so not in $libdir/recordtransfer"
done
[ -f "$prefix/include/recordtransfer/recordtransfer.h" ] || fail "headers missing"
version=$(sed -n 's/#define RECORDTRANSFER_VERSION_STRING "\(.*\)"/\1/p' "$src/include/recordtransfer/rt_version.h")
got=$(env -i PATH=/usr/bin:/bin "$prefix/bin/rectool" --version)
[ "$got" = "rectool $version (librecordtransfer $version)" ] || fail "rectool --version says '$got'"

# Inputs as a host's network would bring them: H.264 access units with
# delimiters, G.711 u-law frames.
ff="ffmpeg -hide_banner -loglevel error -y"
$ff -f lavfi -i testsrc=size=640x360:rate=25:duration=3 -c:v libx264 -bf 0 -g 25 -x264-params aud=1 \
    -f h264 "$work/video.h264"
$ff -f lavfi -i sine=frequency=440:sample_rate=8000:duration=3 -ac 1 -f mulaw "$work/audio.ul"

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion recordtransfer)" = "$version" ] || fail "pkg-config version"
# The host guide's build line, run as it stands (a prefix outside the
# system's library path, as a reader's /opt/rt would be).
guide_build=$(awk '/^    g\+\+ -std=c\+\+17 -o minimal_host/ {on = 1} on {print} on && !/\\$/ {exit}' "$src/docs/host-guide.md")
[ -n "$guide_build" ] || fail "no g++ line for the complete program in docs/host-guide.md"
mkdir -p "$work/guide/docs/examples"
cp "$src/docs/examples/minimal_host.cpp" "$work/guide/docs/examples/"
(cd "$work/guide" && eval "$guide_build") || fail "the host guide's g++ line fails: $guide_build"
mv "$work/guide/minimal_host" "$work/host_pkgconfig"
cmake -S "$src/docs/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null

probe() { ffprobe -v error -select_streams "$2" -show_entries "$3" -of csv=p=0 "$1"; }
# The manual page (made from the tool's help) and the bash completion, which
# offers the commands and a command's options.
man=$prefix/share/man/man1/rectool.1.gz
[ -f "$man" ] || fail "no manual page $man"
page=$(MANWIDTH=200 man -l "$man" 2>/dev/null | tr -s " \n" "  ")
for w in "rectool record" "rectool transfer" "--static-picture" "Exit codes"; do
  grep -qF -- "$w" <<<"$page" || fail "the manual page lacks '$w'"
done
completion=$prefix/share/bash-completion/completions/rectool
[ -f "$completion" ] || fail "no bash completion $completion"
complete_words() {  # the words offered for the command line "$@" (last word being typed)
  env -i PATH=/usr/bin:/bin bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _rectool; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort | tr '\n' ' '
}
offered=$(complete_words "$prefix/bin/rectool" "")
for c in demo record transfer inspect analyze layouts submit worker jobs listen; do
  grep -qw "$c" <<<"$offered" || fail "completion offers '$offered', not $c"
done
[ "$(complete_words "$prefix/bin/rectool" tr)" = "transfer " ] || fail "completion of 'tr'"
grep -qw -- "--layout-type" <<<"$(complete_words "$prefix/bin/rectool" record --)" || fail "completion of record's options"
for pkg in librecordtransfer librecordtransfer-dev rectool; do
  grep -q "^License: GPL-2.0-or-later" "$prefix/share/doc/$pkg/copyright" 2>/dev/null || fail "no copyright for $pkg"
done

for build_kind in pkgconfig:"$work/host_pkgconfig" cmake:"$work/cmake-build/minimal_host"; do
  name=${build_kind%%:*}
  host=${build_kind#*:}
  out=$work/out_$name
  mkdir -p "$out" "$out/logs"
  # The installed library and nothing of the build tree.
  used=$(ldd "$host" | awk '/librecordtransfer.so.1/ {print $3}')
  [ "$(readlink -f "$used")" = "$(readlink -f "$libdir/librecordtransfer.so.1")" ] ||
      fail "$host uses '$used', not the installed library"
  RECORDTRANSFER_LOG_DIR=$out/logs RECORDTRANSFER_STDOUT_LOG=0 "$host" "$work/video.h264" "$work/audio.ul" "$out" \
      > "$out/host.txt" 2>&1 || { cat "$out/host.txt"; fail "$host failed"; }
  grep -q "transfer over: .*meeting.mp4, error id 0" "$out/host.txt" || { cat "$out/host.txt"; fail "no transfer-over line"; }
  # The plug-ins came from the installed plug-in directory.
  grep -q "Load Library \"$libdir/recordtransfer/zqcodec.so\" successfully" "$out"/logs/recordtransfer_*.log ||
      fail "zqcodec.so was not loaded from $libdir/recordtransfer"
  mp4=$out/meeting.mp4
  [ "$(probe "$mp4" v:0 stream=codec_name,width,height)" = "h264,1920,1080" ] || fail "$mp4 video"
  [ "$(probe "$mp4" a:0 stream=codec_name,sample_rate,channels)" = "aac,32000,1" ] || fail "$mp4 audio"
  seconds=$(probe "$mp4" v:0 stream=duration)
  awk -v s="$seconds" 'BEGIN { exit !(s > 2.5 && s < 3.5) }' || fail "$mp4 lasts $seconds s"
  [ -z "$(ffmpeg -v error -i "$mp4" -f null - 2>&1)" ] || fail "$mp4 does not decode cleanly"
  echo "ok: the $name build made $mp4 ($seconds s)"
done
