#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the project
# need.  Idempotent: installs only what is missing.  Usage:
#   scripts/install-deps.sh          # build + tools + tests + benchmarks
#   scripts/install-deps.sh --fuzz   # also clang and its sanitizer runtimes
set -euo pipefail

packages=(build-essential cmake pkg-config libopencv-dev android-liblog-dev
          libgtest-dev libgmock-dev libbenchmark-dev)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-dev) ;;
    --cross-armhf) packages+=(g++-arm-linux-gnueabihf qemu-user) ;;
    *) echo "install-deps: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: apt-get not found; install these packages by hand: ${missing[*]}" >&2
  exit 1
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y -q "${missing[@]}"; then
  $SUDO apt-get update -q || true
  if ! $SUDO apt-get install -y -q "${missing[@]}"; then
    echo "install-deps: could not install: ${missing[*]} (check the network and the apt sources)" >&2
    exit 1
  fi
fi
