"""Scans every photo of a folder: python3 scan_folder.py PHOTOS OUTDIR"""
import os, sys
import orva
src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
with orva.Scanner() as scanner:
    for name in sorted(n for n in os.listdir(src) if n.lower().endswith((".jpg", ".jpeg", ".png"))):
        result = scanner.scan(orva.read_frame(os.path.join(src, name)), fmt="nv21")
        orva.write_page(os.path.join(out, os.path.splitext(name)[0] + ".png"), result.page, fmt="nv21")
        print(f"{name}: {result.width} x {result.height}, {result.path}, found {result.found}")
