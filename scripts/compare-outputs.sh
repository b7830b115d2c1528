#!/usr/bin/env bash
# Comparison run: the same fixed inputs through two builds of the library,
# every output compared byte for byte.
#
#   scripts/compare-outputs.sh [options] BASE_BUILD NEW_BUILD [INPUTS...]
#
# BASE_BUILD and NEW_BUILD are CMake build folders of any two revisions.  The
# dump program (tools/measure/dump_outputs.cpp of this checkout) is compiled
# once against each build's static library (liborva_static.a, with that
# revision's headers; the shared library and the public header only when no
# static library is there), so both builds run the same driver code on the same
# inputs.  INPUTS are photo paths, folders (every .jpg/.png in them) or
# scene:NAME; the default set is the bundled sample photo, every rendered scene
# and, when present, the photos of /work/shared/testdata/synth-dev.
#
# Options:
#   --out DIR     keep the outputs in DIR (default: a temporary folder, removed
#                 when every output matches)
#   --jobs N      inputs processed in parallel per build (default 4)
#   --quick       default set without the synth-dev photos
#   --extensions  also compare the extension modes (robust detection, clean-up
#                 modes); both builds must have them
#
# Each input runs through both builds and is compared at once; identical
# outputs are deleted as soon as they are compared, differing ones stay in
# OUT/work/N/{base,new}.  Prints the number of inputs and outputs compared and
# every output that differs or exists in one build only; exit status 0 when all
# are identical, 1 when any differs, 2 on a usage or build error or a failed
# run.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out=""
jobs=4
quick=0
extensions=""
args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --quick) quick=1; shift ;;
        --extensions) extensions=--extensions; shift ;;
        -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
        *) args+=("$1"); shift ;;
    esac
done
if [[ ${#args[@]} -lt 2 ]]; then
    echo "usage: $0 [--out DIR] [--jobs N] [--quick] [--extensions] BASE_BUILD NEW_BUILD [INPUTS...]" >&2
    exit 2
fi
base_build="$(cd "${args[0]}" && pwd)"
new_build="$(cd "${args[1]}" && pwd)"
inputs=("${args[@]:2}")

keep=1
if [[ -z "$out" ]]; then
    out="$(mktemp -d /tmp/orva-compare.XXXXXX)"
    keep=0
fi
mkdir -p "$out"

# The default input set.
synth=/work/shared/testdata/synth-dev
if [[ ${#inputs[@]} -eq 0 ]]; then
    inputs=("$here/examples/sample_photo.jpg" "scene:all")
    if [[ $quick -eq 0 && -d "$synth" ]]; then inputs+=("$synth"); fi
fi
expanded=()
for i in "${inputs[@]}"; do
    if [[ -d "$i" ]]; then
        while IFS= read -r f; do expanded+=("$f"); done < <(
            find "$i" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' \) \
                ! -name 'contact_*' | sort)
    else
        expanded+=("$i")
    fi
done

cache_value() {  # KEY BUILD
    sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt" | head -n 1
}

# Compiles the dump program against one build; prints the binary's path.
build_dump() {  # BUILD NAME
    local build="$1" name="$2"
    local src log lib bin="$out/bin/dump_outputs_$name"
    src="$(cache_value CMAKE_HOME_DIRECTORY "$build")"
    log="$(cache_value ORVA_LOG_LIBRARY "$build")"
    if [[ -z "$src" || ! -d "$src/include" ]]; then
        echo "compare-outputs: $build is not a configured build of the library" >&2
        return 1
    fi
    mkdir -p "$out/bin"
    local flags=(-std=c++17 -O2 -Wall -Wextra -ffp-contract=off -I"$src/include"
                 -I"$here/tests" $(pkg-config --cflags opencv4))
    local libs=()
    lib="$(find "$build" -maxdepth 3 -name liborva_static.a | head -n 1)"
    if [[ -n "$lib" ]]; then
        flags+=(-DORVA_DUMP_INTERNAL -I"$src/src")
        # Per-folder archives, when the build has them, follow the combined one.
        libs+=(-Wl,--start-group "$lib")
        while IFS= read -r a; do libs+=("$a"); done < <(
            find "$build/src" -name 'liborva_*.a' 2>/dev/null | sort)
        libs+=(-Wl,--end-group)
    else
        lib="$(find "$build" -maxdepth 3 -name 'liborva_imagecorrection.so' | head -n 1)"
        if [[ -z "$lib" ]]; then
            echo "compare-outputs: no library in $build" >&2
            return 1
        fi
        libs+=("$lib" -Wl,-rpath,"$(dirname "$lib")")
    fi
    [[ -n "$log" ]] && libs+=("$log" -Wl,-rpath,"$(dirname "$log")")
    g++ "${flags[@]}" "$here/tools/measure/dump_outputs.cpp" "$here"/tests/support/*.cpp \
        -o "$bin" "${libs[@]}" \
        -lopencv_imgcodecs -lopencv_imgproc -lopencv_core -lpthread -lm
    echo "$bin"
}

# Both dump programs on one input, every output compared at once; identical
# outputs are deleted straight away (a full run writes tens of gigabytes
# otherwise).  Appends "compared N", "DIFFERS: file", "base only: file",
# "new only: file" or "FAILED: input" lines to the input's result file.
compare_one() {  # INDEX INPUT
    local dir="$out/work/$1" input="$2"
    mkdir -p "$dir/base" "$dir/new"
    local result="$dir/result"
    : > "$result"
    if ! "$base_bin" $extensions "$dir/base" "$input" > "$dir/base.log" 2>&1; then
        echo "FAILED: base build on $input" >> "$result"
    fi
    if ! "$new_bin" $extensions "$dir/new" "$input" > "$dir/new.log" 2>&1; then
        echo "FAILED: new build on $input" >> "$result"
    fi
    local n=0 f
    while IFS= read -r f; do
        if [[ -f "$dir/new/$f" ]]; then
            n=$((n + 1))
            if cmp -s "$dir/base/$f" "$dir/new/$f"; then
                rm -f "$dir/base/$f" "$dir/new/$f"
            else
                echo "DIFFERS: $f" >> "$result"
            fi
        else
            echo "base only: $f" >> "$result"
        fi
    done < <(cd "$dir/base" && find . -type f | sed 's|^\./||' | sort)
    while IFS= read -r f; do
        [[ -f "$dir/base/$f" ]] || echo "new only: $f" >> "$result"
    done < <(cd "$dir/new" && find . -type f | sed 's|^\./||' | sort)
    echo "compared $n" >> "$result"
    echo "input $input" >> "$result"
}

base_bin="$(build_dump "$base_build" base)" || exit 2
new_bin="$(build_dump "$new_build" new)" || exit 2
# scene:all becomes one input per scene, so that the scenes run in parallel.
list=()
for i in "${expanded[@]}"; do
    if [[ "$i" == scene:all ]]; then
        while IFS= read -r s; do list+=("$s"); done < <("$new_bin" --list)
    else
        list+=("$i")
    fi
done

rm -rf "$out/work"
mkdir -p "$out/work"
export -f compare_one
export out base_bin new_bin extensions
for k in "${!list[@]}"; do printf '%s\0%s\0' "$k" "${list[$k]}"; done |
    xargs -0 -n 2 -P "$jobs" bash -c 'compare_one "$1" "$2"' _

status=0
compared=0
differ=()
only=()
failed=()
for r in "$out"/work/*/result; do
    while IFS= read -r line; do
        case "$line" in
            "compared "*) compared=$((compared + ${line#compared })) ;;
            "DIFFERS: "*) differ+=("${line#DIFFERS: }") ;;
            "base only: "*|"new only: "*) only+=("$line") ;;
            "FAILED: "*) failed+=("$line") ;;
        esac
    done < "$r"
done
echo "inputs: ${#list[@]} images/scenes; outputs compared: $compared; differing: ${#differ[@]};" \
     "in one build only: ${#only[@]}; failed runs: ${#failed[@]}"
for f in "${differ[@]}"; do echo "DIFFERS: $f"; done
for f in "${only[@]}"; do echo "$f"; done
for f in "${failed[@]}"; do echo "$f"; done
if [[ ${#failed[@]} -gt 0 ]]; then status=2; fi
if [[ $status -eq 0 && ( ${#differ[@]} -gt 0 || ${#only[@]} -gt 0 ) ]]; then status=1; fi
if [[ $status -eq 0 && $keep -eq 0 ]]; then
    rm -rf "$out"
else
    echo "differing outputs and logs kept in $out/work"
fi
exit $status
