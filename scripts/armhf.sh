#!/usr/bin/env bash
# The 32-bit ARM build (armhf: ARMv7-A, NEON, hard float) and the whole test
# suite run on it under qemu-user emulation.
#   scripts/armhf.sh                  # install what is missing, build, run every test
#   scripts/armhf.sh --if-available   # CI: run only when the cross toolchain and the
#                                     # armhf libraries are installed, else skip (exit 0)
#   scripts/armhf.sh --no-install     # fail instead of installing what is missing
#   options: --build-dir DIR (default build-armhf), --jobs N (default: all cores),
#            -R REGEX (only the matching tests)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-armhf
jobs=$(nproc 2>/dev/null || echo 2)
mode=install
filter=()
while [ $# -gt 0 ]; do
  case "$1" in
    --if-available) mode=if-available ;;
    --no-install) mode=no-install ;;
    --build-dir) build_dir=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    -R) filter=(-R "$2"); shift ;;
    *) echo "armhf: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

triple=arm-linux-gnueabihf
# What the cross build needs, each with the package that brings it.
needs=("$triple-g++:g++-arm-linux-gnueabihf"
       "qemu-arm:qemu-user"
       "/usr/lib/$triple/libopencv_core.so:libopencv-core-dev:armhf"
       "/usr/lib/$triple/libopencv_imgproc.so:libopencv-imgproc-dev:armhf"
       "/usr/lib/$triple/android/liblog.so:android-liblog-dev:armhf"
       "/usr/lib/$triple/libgtest.a:libgtest-dev:armhf"
       "/usr/lib/$triple/libgmock.a:libgmock-dev:armhf")
missing_parts() {
  local n what pkg
  for n in "${needs[@]}"; do
    what=${n%%:*}
    pkg=${n#*:}
    if [[ $what == /* ]]; then
      [ -e "$what" ] || echo "$pkg"
    else
      command -v "$what" >/dev/null 2>&1 || echo "$pkg"
    fi
  done
}

mapfile -t missing < <(missing_parts)
if [ ${#missing[@]} -gt 0 ]; then
  case "$mode" in
    if-available)
      echo "armhf: cross build not available here (missing: ${missing[*]}); armhf suite skipped"
      echo "armhf: scripts/install-deps.sh --cross-armhf installs it"
      exit 0 ;;
    no-install)
      echo "armhf: missing ${missing[*]}; run scripts/install-deps.sh --cross-armhf" >&2
      exit 1 ;;
    install)
      scripts/install-deps.sh --cross-armhf
      mapfile -t missing < <(missing_parts)
      if [ ${#missing[@]} -gt 0 ]; then
        echo "armhf: still missing after installing: ${missing[*]}" >&2
        exit 1
      fi ;;
  esac
fi

start=$(date +%s)
echo "== armhf: configure ($build_dir) =="
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/armhf-linux-gnueabihf.cmake" \
      -DORVA_BUILD_TOOLS=OFF -DORVA_BUILD_BENCH=OFF >/dev/null

# The emulator as the toolchain file chose it must run a threaded ARM program
# before anything is built for it.
emulator=$(sed -n 's/^ORVA_CROSSCOMPILING_EMULATOR:INTERNAL=//p' "$build_dir/CMakeCache.txt" |
           tr ';' ' ')
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '%s\n' \
  '#include <pthread.h>' \
  'static void* run(void* arg) { return arg; }' \
  'int main(void) {' \
  '  pthread_t t;' \
  '  void* r = 0;' \
  '  if (sizeof(void*) != 4 || pthread_create(&t, 0, run, &t) != 0) return 1;' \
  '  pthread_join(t, &r);' \
  '  return r == &t ? 0 : 1;' \
  '}' > "$probe_dir/probe.c"
if [ -z "$emulator" ] ||
   ! "$triple-gcc" -march=armv7-a -mfpu=neon -mfloat-abi=hard -pthread \
       "$probe_dir/probe.c" -o "$probe_dir/probe" 2>"$probe_dir/err" ||
   ! $emulator "$probe_dir/probe"; then
  cat "$probe_dir/err" >&2
  echo "armhf: the cross compiler or the emulator ('$emulator') cannot run ARM programs here" >&2
  exit 1
fi

echo "== armhf: build =="
cmake --build "$build_dir" -j"$jobs"
built=$(date +%s)
echo "== armhf: tests under $emulator =="
# The installed-package test builds an example with the build machine's
# compiler, which cannot link the ARM library: it runs in the native suite.
# Under emulation the allocation-failure sweep tests every 25th point, and
# leaves out the two operations that use the toolkit's Fourier transform: the
# sweep recognises the blocks the transform's plan loses by the failing
# allocation's stack, which cannot be read under qemu.
ORVA_SWEEP_STRIDE=${ORVA_SWEEP_STRIDE:-25} \
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 900 \
      -E '^example_find_package$|AllocationFailure.*/(DetectMoirePattern|EnhanceImage_de_moire)_' \
      "${filter[@]}"
finished=$(date +%s)
echo "armhf: build $((built - start)) s, tests $((finished - built)) s"
