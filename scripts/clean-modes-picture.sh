#!/bin/bash
# Makes the README picture of the enhancement modes (docs/clean_modes.png):
# a photographed page (make_sample_photo --seed 214, shadow 0.2, cast 0.5,
# uneven light 0.6), its page rectified with the true corners and enhanced
# as NV21 in each mode, side by side with their names above.
#   scripts/clean-modes-picture.sh [BUILD_DIR] [OUT.png]
set -euo pipefail
build=${1:-build}
out=${2:-docs/clean_modes.png}
tools=$build/tools
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tools/make_sample_photo" --seed 214 --shadow 0.2 --cast 0.5 --uneven 0.6 \
    "$work/photo.jpg" "$work/photo.json" >/dev/null
corners=$(python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["corners"]; print(",".join(str(int(round(v))) for p in c for v in p))' "$work/photo.json")
"$tools/orva-scan" rectify "$work/photo.jpg" --corners "$corners" -o "$work/page.png" >/dev/null

panels=(-label "photo" "$work/photo.jpg")
for m in "color:color (2) = auto" "whiteboard:whiteboard (0)" "demoire:demoire (4)" \
         "clean:clean (16)" "grey:grey (17)" "bw:bw (18)"; do
    mode=${m%%:*}
    "$tools/orva-scan" enhance "$work/page.png" --mode "$mode" --format nv21 \
        -o "$work/$mode.png" >/dev/null
    panels+=(-label "${m#*:}" "$work/$mode.png")
done
# Each panel 554 pixels high; the photo cut to the page and a margin around it.
convert "$work/photo.jpg" -crop 1300x1400+518+288 +repage "$work/photo.jpg"
montage "${panels[@]}" -tile x1 -geometry x554+6+0 -pointsize 28 -background white \
    "$work/row.png"
convert "$work/row.png" -resize 2000x -depth 8 -colors 256 "png8:$out"
