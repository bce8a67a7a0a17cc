#!/usr/bin/env python3
"""Generates the protocol module's C++ from its ASN.1 source.

    asn1gen.py --out DIR FILE.asn...
    asn1gen.py --nodes-only --folder F --out DIR FILE.asn...

For each module part M found in the files it writes DIR/protocol/M.h (value
structs, an enum of each CHOICE's alternatives, node declarations, operation
prototypes) and DIR/protocol/M.cpp (the type nodes and the operations).
With --nodes-only it writes DIR/F/M.h and DIR/F/M.cpp with the structs, the
enums and the nodes alone (their callbacks self-contained, no value engine),
for modules that only the coder serves, such as its tests' module.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from asn1parse import AsnError, parse  # noqa: E402
from asn1model import Spec  # noqa: E402
from asn1emit import ModuleEmitter, runtime_headers  # noqa: E402
from asn1names import check_names, header_names  # noqa: E402


def generate(texts, nodes_only=False, folder="protocol"):
    """{file name: text} for the given ASN.1 texts ({source name: text})."""
    modules = []
    for name, text in texts.items():
        try:
            modules += parse(text, name)
        except AsnError as e:
            raise AsnError("%s: %s" % (name, e))
    spec = Spec(modules, nodes_only)
    emitters = [ModuleEmitter(spec, mod, folder) for mod in modules]
    check_names(emitters, header_names(runtime_headers(nodes_only)))
    files = {}
    for mod, em in zip(modules, emitters):
        files[mod.name + ".h"] = em.header()
        files[mod.name + ".cpp"] = em.source()
    return files


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, help="output folder (files go to OUT/protocol/)")
    ap.add_argument("--nodes-only", action="store_true",
                    help="the structs, enums and nodes alone, without the value engine's operations")
    ap.add_argument("--folder", default="protocol", help="include folder of the files (OUT/FOLDER/)")
    ap.add_argument("sources", nargs="+")
    args = ap.parse_args(argv)
    texts = {}
    for path in args.sources:
        with open(path) as f:
            texts[path] = f.read()
    try:
        files = generate(texts, args.nodes_only, args.folder)
    except AsnError as e:
        print("asn1gen: error: %s" % e, file=sys.stderr)
        return 1
    folder = os.path.join(args.out, args.folder)
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
