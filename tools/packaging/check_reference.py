#!/usr/bin/env python3
"""Checks the API reference that Doxygen generated (its XML) against the export list: every export of the
.def file is documented with a description, every argument with its own text, the result unless the
function returns nothing, and the sections "Errors" and "Threads". Prints each gap and exits 1 if any.

    check_reference.py XML_DIR DEF_FILE
"""

import re
import sys
import xml.etree.ElementTree as ET

SECTIONS = ("Errors", "Threads")


def exports(def_path):
    with open(def_path, encoding="ascii") as f:
        return [line.strip() for line in f if re.match(r"^[ \t]+[A-Za-z_]", line)]


def text(element):
    return " ".join("".join(element.itertext()).split()) if element is not None else ""


def documented_functions(xml_dir):
    tree = ET.parse(xml_dir + "/quovex_8h.xml")
    return {m.findtext("name"): m for m in tree.iter("memberdef") if m.get("kind") == "function"}


def gaps(member):
    """What the documentation of one function lacks."""
    found = []
    detail = member.find("detaileddescription")
    if not text(member.find("briefdescription")):
        found.append("no description")
    described = {}
    for item in detail.iter("parameteritem"):
        names = [text(n) for n in item.iter("parametername")]
        for n in names:
            described[n] = text(item.find("parameterdescription"))
    for param in member.findall("param"):
        name = param.findtext("declname")
        if name is None:
            continue  # (void)
        if not described.get(name):
            found.append("argument %s undescribed" % name)
    result_type = text(member.find("type"))
    returns = [s for s in detail.iter("simplesect") if s.get("kind") == "return"]
    if result_type.split()[-1] != "void" and not any(text(r) for r in returns):
        found.append("no result")
    titles = {text(s.find("title")): s for s in detail.iter("simplesect") if s.get("kind") == "par"}
    for section in SECTIONS:
        body = titles.get(section)
        if body is None or not text(body)[len(section):].strip():
            found.append("no %s section" % section)
    return found


def main(xml_dir, def_path):
    functions = documented_functions(xml_dir)
    problems = []
    for name in exports(def_path):
        member = functions.get(name)
        if member is None:
            problems.append("%s: not in the reference" % name)
            continue
        problems.extend("%s: %s" % (name, g) for g in gaps(member))
    for p in problems:
        print("reference: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
