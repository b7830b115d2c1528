#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the project
# need.  Idempotent: installs only what is missing.  Usage:
#   scripts/install-deps.sh                # build + tools + tests + benchmarks
#                                          # + the Python package and its Dask batch
#   scripts/install-deps.sh --fuzz         # also clang and its sanitizer runtimes
#   scripts/install-deps.sh --cross-armhf  # also the 32-bit ARM cross build:
#       Debian's cross compiler, qemu-user, and the armhf libraries through
#       multiarch (adds the armhf architecture to dpkg when needed)
set -euo pipefail

packages=(build-essential cmake pkg-config libopencv-dev android-liblog-dev
          libjpeg62-turbo-dev libpng-dev libtiff-dev libgtest-dev libgmock-dev libbenchmark-dev
          python3-dev pybind11-dev python3-numpy python3-pytest
          python3-dask python3-distributed
          openjdk-17-jdk-headless junit5)
# The tools' OCR engine with its orientation and English data, the PDF
# library, and the PDF checker and renderer the tests use.
packages+=(libtesseract-dev libleptonica-dev tesseract-ocr-osd tesseract-ocr-eng libhpdf-dev
           qpdf poppler-utils)
# The image tools that scripts/clean-modes-picture.sh lays the README picture out with.
packages+=(imagemagick)
cross_armhf=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --cross-armhf) cross_armhf=1 ;;
    *) echo "install-deps: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

# The armhf build's libraries.  Only the OpenCV module packages: the armhf
# libopencv-dev (and imgcodecs) would replace the build machine's OpenCV, so
# the cross build has no tools and describes OpenCV with its own package file.
# Recommends are left out (qemu-user's would register binfmt handlers).
cross_packages=(g++-arm-linux-gnueabihf qemu-user
                libopencv-core-dev:armhf libopencv-imgproc-dev:armhf
                android-liblog-dev:armhf libgtest-dev:armhf libgmock-dev:armhf)

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing_of() {
  local p
  for p in "$@"; do is_installed "$p" || echo "$p"; done
}

SUDO=""
need_root() {
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "install-deps: apt-get not found; install these packages by hand: $*" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
      echo "install-deps: need root (or sudo) to install: $*" >&2
      exit 1
    fi
  fi
}

# apt_install [apt options...] -- packages...
apt_install() {
  local opts=()
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  export DEBIAN_FRONTEND=noninteractive
  if ! $SUDO apt-get install -y -q "${opts[@]}" "$@"; then
    $SUDO apt-get update -q || true
    if ! $SUDO apt-get install -y -q "${opts[@]}" "$@"; then
      echo "install-deps: could not install: $* (check the network and the apt sources)" >&2
      exit 1
    fi
  fi
}

mapfile -t missing < <(missing_of "${packages[@]}")
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  need_root "${missing[@]}"
  echo "install-deps: installing ${missing[*]}"
  apt_install -- "${missing[@]}"
fi

[ "$cross_armhf" -eq 1 ] || exit 0

mapfile -t missing < <(missing_of "${cross_packages[@]}")
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: armhf cross packages present"
  exit 0
fi
need_root "${missing[@]}"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "install-deps: adding the armhf architecture to dpkg"
  $SUDO dpkg --add-architecture armhf
fi
# The armhf package lists arrive with the first update after the architecture
# is added.
if ! apt-cache show libc6:armhf >/dev/null 2>&1; then
  $SUDO apt-get update -q || true
fi
# Multiarch must only add packages (and move shared libraries to the version
# the armhf ones need); refuse anything that would remove a package.
sim=$($SUDO apt-get -s install --no-install-recommends "${missing[@]}" 2>&1) || {
  echo "$sim" | tail -n 5 >&2
  echo "install-deps: the armhf packages cannot be installed: ${missing[*]}" >&2
  exit 1
}
removals=$(echo "$sim" | awk '/^Remv /{print $2}')
if [ -n "$removals" ]; then
  echo "install-deps: installing ${missing[*]} would remove:" $removals >&2
  echo "install-deps: not installing; the armhf cross build needs these co-installable packages" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
apt_install --no-install-recommends -- "${missing[@]}"
