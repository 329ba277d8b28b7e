#!/usr/bin/env python3
"""Generates the data tables of the controller families from their data
files: for each family (bic939, bic938, bic95x), from
param-server/families/<family>/data/*.tsv into param-server/families/<family>/.
The parameter rows of every family follow one schema, read by rows.py; the
families' own records and tables are read by fam939.py, fam938.py,
fam95x_params.py and fam95x_product.py, the lockout and block texts of all
three by texts.py.

  familygen.py            rewrite every file
  familygen.py --check    exit 1 when any file differs from what would be written
  familygen.py --out DIR  write into DIR/<family>/ instead
"""
import argparse
import os
import sys

import fam938
import fam939
import fam95x_params
import fam95x_product
import texts

HERE = os.path.dirname(os.path.abspath(__file__))
FAMILIES = os.path.normpath(os.path.join(HERE, "..", "..", "param-server", "families"))


def data(family):
    """The folder of a family's tables."""
    return os.path.join(FAMILIES, family, "data")


def in_folder(family, files):
    """Output file name -> text, the names made relative to the families'
    folder."""
    return {os.path.join(family, name): text for name, text in files.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--out", default=FAMILIES)
    args = ap.parse_args()
    files = in_folder("bic939", fam939.files(data("bic939")))
    files.update(in_folder("bic95x", fam95x_params.files(data("bic95x"))))
    files.update(in_folder("bic95x", fam95x_product.files(data("bic95x"))))
    files.update(in_folder("bic938", fam938.files(data("bic938"))))
    files.update(texts.files(FAMILIES))
    stale = []
    for name, text in files.items():
        path = os.path.join(args.out, name)
        old = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                old = f.read()
        if old == text:
            continue
        if args.check:
            stale.append(name)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    if stale:
        print("familygen: stale output, run tools/familygen/familygen.py: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
