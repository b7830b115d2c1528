#!/usr/bin/env bash
# Comparison run of the main job: `orva-scan scan` of the same photos through
# two builds, with each option set of `measure_memory --scan` (plus a TIFF
# page), every file the scan writes (page, PDF, text, overlay), its JSON line
# (without the timing fields), its stderr and its exit code compared byte for
# byte.
#
#   scripts/compare-scans.sh [options] BASE_BUILD NEW_BUILD [PHOTOS...]
#
# BASE_BUILD and NEW_BUILD are CMake build folders holding tools/orva-scan.
# PHOTOS are photo paths or folders (every .jpg/.png/.bmp in them); the
# default set is the bundled sample photo, the fixtures made below, and the
# photos of /work/shared/testdata/synth-dev when present.  The fixtures: the
# sample as PNG, grey JPEG, BMP, TIFF, with an EXIF orientation, and cut short
# (a refused photo: stderr and exit code compared).
#
# Options:
#   --out DIR   work folder (default: a temporary one); differing outputs stay
#               in DIR/diff/N/{base,new}, identical ones are deleted at once
#   --jobs N    scans run in parallel (default 4)
#   --sets all|default   every option set (default) or only the default scan
#   --quick     the sample, the fixtures and four synth-dev photos only (two
#               documents, a whiteboard, a moiré photo)
#
# Prints the number of scans and outputs compared and every output that
# differs; exit status 0 when all are identical, 1 when any differs, 2 on a
# usage error.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out=""
jobs=4
sets=all
quick=0
args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --out) out="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --sets) sets="$2"; shift 2 ;;
        --quick) quick=1; shift ;;
        -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
        *) args+=("$1"); shift ;;
    esac
done
if [[ ${#args[@]} -lt 2 ]]; then
    echo "usage: $0 [--out DIR] [--jobs N] [--sets all|default] [--quick] BASE_BUILD NEW_BUILD [PHOTOS...]" >&2
    exit 2
fi
base_tool="$(cd "${args[0]}" && pwd)/tools/orva-scan"
new_tool="$(cd "${args[1]}" && pwd)/tools/orva-scan"
for t in "$base_tool" "$new_tool"; do
    [[ -x "$t" ]] || { echo "compare-scans: no $t" >&2; exit 2; }
done
[[ -n "$out" ]] || out="$(mktemp -d /tmp/orva-compare-scans.XXXXXX)"
mkdir -p "$out/fixtures" "$out/diff" "$out/work"

# The fixtures (ImageMagick; the sample is a 12-bit-free baseline JPEG).
sample="$here/examples/sample_photo.jpg"
fx="$out/fixtures"
convert "$sample" "$fx/sample.png"
convert "$sample" -colorspace Gray "$fx/grey.jpg"
convert "$sample" "$fx/sample.bmp"
convert "$sample" "$fx/sample.tif"
# An APP1 segment stating orientation 6 (turn clockwise) right after SOI.
python3 - "$sample" "$fx/turned.jpg" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + \
    struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack(">I", 0)
seg = b"Exif\x00\x00" + tiff
open(sys.argv[2], "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(seg) + 2) + seg + data[2:])
PY
head -c $(( $(stat -c %s "$sample") * 2 / 3 )) "$sample" > "$fx/cut.jpg"

photos=()
if [[ ${#args[@]} -gt 2 ]]; then
    for p in "${args[@]:2}"; do
        if [[ -d "$p" ]]; then
            while IFS= read -r f; do photos+=("$f"); done < <(find "$p" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.bmp' \) | sort)
        else
            photos+=("$p")
        fi
    done
else
    photos=("$sample" "$fx"/*)
    synth=/work/shared/testdata/synth-dev
    if [[ -d "$synth" ]]; then
        mapfile -t dev < <(find "$synth" -maxdepth 1 -name '*_[0-9]*.jpg' | sort)
        # --quick: two documents, a whiteboard and a moiré photo.
        if [[ $quick -eq 1 ]]; then
            mapfile -t dev < <(printf '%s\n' "${dev[@]}" | grep -E '/(doc_00(01|25)|wb_0001|moire_0001)\.jpg$')
        fi
        photos+=("${dev[@]}")
    fi
fi

# name|options (PAGE: the output's base name in the scan's folder)
all_sets=(
    "default|-o PAGE.png"
    "orient-off|-o PAGE.png --orient off"
    "enhance-none|-o PAGE.png --enhance none"
    "enhance-color|-o PAGE.png --enhance color"
    "enhance-whiteboard|-o PAGE.png --enhance whiteboard"
    "auto-moire|-o PAGE.png --enhance auto --moire auto"
    "moire|-o PAGE.png --moire auto"
    "format-rgb|-o PAGE.png --format rgb"
    "jpg|-o PAGE.jpg"
    "pdf|-o PAGE.pdf"
    "pdf-lossless|-o PAGE.pdf --lossless"
    "ocr-text|-o PAGE.png --ocr eng --text PAGE.txt"
    "pdf-ocr|-o PAGE.pdf --ocr eng"
    "overlay|-o PAGE.png --overlay PAGE_found.png"
    "tif|-o PAGE.tif"
)
if [[ "$sets" == default ]]; then all_sets=("${all_sets[0]}"); fi

list="$out/scans.txt"
: > "$list"
n=0
for p in "${photos[@]}"; do
    for s in "${all_sets[@]}"; do
        printf '%s\t%s\t%s\n' "$n" "$p" "$s" >> "$list"
        n=$((n + 1))
    done
done

# One scan through both builds, compared at once; prints "COMPARED k" and a
# line per differing output.
scan_one() {
    local id="$1" photo="$2" set="$3"
    local name="${set%%|*}" opts="${set#*|}"
    local w="$out/work/$id"
    for side in base new; do
        local tool="$base_tool"
        [[ $side == new ]] && tool="$new_tool"
        mkdir -p "$w/$side"
        local o="${opts//PAGE/$w/$side/page}"
        # shellcheck disable=SC2086
        (cd "$w/$side" && "$tool" scan "$photo" $o --json > stdout.json 2> stderr.txt;
         echo $? > exit.txt)
        # The paths name the side's folder, the timing is the run's own.
        sed -i -e "s|$w/$side/||g" -e 's|"timing_ms":{[^}]*}||' "$w/$side/stdout.json" "$w/$side/stderr.txt"
    done
    local k=0 bad=0
    for f in "$w"/base/* "$w"/new/*; do
        local rel="${f##*/}"
        [[ -e "$w/base/$rel" && -e "$w/new/$rel" ]] || { echo "ONLY $id $photo $name $rel"; bad=1; continue; }
        [[ "$f" == "$w/new/"* ]] && continue
        k=$((k + 1))
        cmp -s "$w/base/$rel" "$w/new/$rel" || { echo "DIFF $id $photo $name $rel"; bad=1; }
    done
    echo "COMPARED $k"
    if [[ $bad -eq 1 ]]; then mv "$w" "$out/diff/$id"; else rm -rf "$w"; fi
}
export -f scan_one
export out base_tool new_tool

results="$out/results.txt"
tr '\n' '\0' < "$list" | xargs -0 -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r id photo set <<< "$1"; scan_one "$id" "$photo" "$set"' _ {} > "$results"

compared=$(awk '/^COMPARED/ {s += $2} END {print s + 0}' "$results")
differing=$(grep -c '^DIFF' "$results" || true)
only=$(grep -c '^ONLY' "$results" || true)
echo "photos: ${#photos[@]}; scans: $n (x2 builds); outputs compared: $compared; differing: $differing; in one build only: $only"
grep -E '^(DIFF|ONLY)' "$results" | sort -n -k2 || true
[[ $differing -eq 0 && $only -eq 0 ]]
