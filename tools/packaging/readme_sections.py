#!/usr/bin/env python3
"""Prints the README's sections on using quovex, for the package's doc/using-quovex.md: each section named
below with its subsections, in the README's order.

    readme_sections.py README.md
"""

import sys

SECTIONS = ("The Windows package", "Using the DLL from a host", "Several modules in one process", "Python",
            "Simulated modules")


def sections(lines):
    keep = False
    for line in lines:
        if line.startswith("## "):
            keep = line[3:].strip() in SECTIONS
        if keep:
            yield line


def main(path):
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    text = "".join(sections(lines))
    missing = [s for s in SECTIONS if "## " + s + "\n" not in text]
    if missing:
        sys.exit("readme_sections: the README has no section %s" % ", ".join(missing))
    sys.stdout.write("# Using quovex\n\n" + text)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
