#!/usr/bin/python3
"""Decodes every .tga entry of a pack with Pillow, an implementation apart
from the engine's, and prints one line per image for the image tests:
    name<TAB>width<TAB>height<TAB>crc32 of RGBA bytes, top row first
or name<TAB>error<TAB>text when Pillow cannot read it."""
import io
import sys
import zipfile
import zlib

from PIL import Image


def main():
    pack = zipfile.ZipFile(sys.argv[1])
    out = sys.stdout
    for name in pack.namelist():
        if not name.lower().endswith(".tga"):
            continue
        try:
            img = Image.open(io.BytesIO(pack.read(name)))
            rgba = img.convert("RGBA").tobytes()
            out.write("%s\t%d\t%d\t%d\n" % (name, img.width, img.height, zlib.crc32(rgba)))
        except Exception as e:  # reported per image, the test decides
            out.write("%s\terror\t%s\n" % (name, str(e).replace("\t", " ").replace("\n", " ")))


if __name__ == "__main__":
    main()
