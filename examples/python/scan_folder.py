"""Scans every photo of a folder: python3 scan_folder.py PHOTOS OUTDIR"""
import os, sys
import orva
src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
scanner = orva.Scanner()
for name in sorted(n for n in os.listdir(src) if n.lower().endswith((".jpg", ".jpeg", ".png"))):
    r = scanner.scan(orva.read_frame(os.path.join(src, name)), fmt="nv21")
    orva.write_page(f"{out}/{os.path.splitext(name)[0]}.png", r.page, "nv21", rotation=r.rotation)
    print(f"{name}: {r.width} x {r.height}, {r.path}, turned {r.rotation}, found {r.found}")
