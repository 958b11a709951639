#!/usr/bin/python3
"""Builds the window's icon font from Debian's Material Icons font.

The markup names its glyphs by the code points of the Windows icon font
("Segoe Fluent Icons"). This keeps only the glyphs the markup uses, puts each
at the code point the markup names, and renames the family, so the view can
substitute it for the Windows family and the markup keeps its own code points.
Material glyphs leave a sixth of the em as padding where the Windows glyphs
fill it, so each outline is enlarged about the em's centre to match.

Usage: icon_font.py SOURCE.ttf OUTPUT.ttf
"""

import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "Roziv Icons"
ENLARGE = 1.2  # a 20-unit Material glyph box on its 24-unit grid fills the em

# Markup code point -> Material Icons code point (glyph name in the comment).
GLYPHS = {
    0xE721: 0xE8B6,  # search
    0xE710: 0xE145,  # add
    0xE712: 0xE5D3,  # more_horiz
    0xE8A5: 0xE873,  # description (a document)
    0xE774: 0xE894,  # language (a globe)
    0xE7BA: 0xE002,  # warning
    0xE73E: 0xE5CA,  # check
    0xE76B: 0xE5CB,  # chevron_left
    0xE76C: 0xE5CC,  # chevron_right
}


def main(source, output):
    font = TTFont(source)
    cmap = font.getBestCmap()
    missing = [hex(cp) for cp in GLYPHS.values() if cp not in cmap]
    if missing:
        sys.exit(f"icon_font.py: {source} lacks {', '.join(missing)}")

    options = subset.Options()
    options.layout_features = []  # no ligatures: the glyphs are reached by code point only
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=GLYPHS.values())
    subsetter.subset(font)

    names = {material: font.getBestCmap()[material] for material in GLYPHS.values()}
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap = {markup: names[material] for markup, material in GLYPHS.items()}

    glyf = font["glyf"]
    centre = font["head"].unitsPerEm / 2
    for name in set(names.values()):
        glyph = glyf[name]
        if glyph.isComposite() or glyph.numberOfContours == 0:
            continue
        glyph.coordinates.translate((-centre, -centre))
        glyph.coordinates.scale((ENLARGE, ENLARGE))
        glyph.coordinates.translate((centre, centre))
        glyph.coordinates.toInt()
        glyph.recalcBounds(glyf)

    name_table = font["name"]
    for record in list(name_table.names):
        if record.nameID in (1, 4, 16, 21):
            name_table.setName(FAMILY, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 6:
            name_table.setName(FAMILY.replace(" ", "") + "-Regular", 6, record.platformID, record.platEncID,
                               record.langID)
    font.save(output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
