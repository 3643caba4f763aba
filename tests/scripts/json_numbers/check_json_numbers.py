#!/usr/bin/env python3
"""A fit with a parameter held at 0 (DF 0, no standard error, t value or
p value) writes a document that a strict JSON reader takes, with every cell
of a double column a number or null: no NaN or Infinity, which JSON lacks,
and no text such as "NaN", which would turn a data frame's column to text.

usage: check_json_numbers.py QRV CASE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile


def refuse_constant(name):
    raise ValueError("the document holds the non-JSON number " + name)


def tables(item):
    if item.get("kind") == "table":
        yield item
    for child in item.get("items", []):
        yield from tables(child)


def main():
    qrv, case = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as d:
        doc_path = os.path.join(d, "doc.json")
        subprocess.run([qrv, "--json", doc_path, "script.qrv"], cwd=case, capture_output=True)
        with open(doc_path, encoding="utf-8") as f:
            doc = json.load(f, parse_constant=refuse_constant)
    nulls = 0
    for step in doc["steps"]:
        for item in step["output"]:
            for t in tables(item):
                for k, col in enumerate(t["columns"]):
                    if col["type"] != "double":
                        continue
                    for row in t["rows"]:
                        cell = row[k]
                        if cell is not None and not isinstance(cell, (int, float)):
                            print("%s column %s holds %r" % (t["name"], col["name"], cell))
                            return 1
                        nulls += cell is None
    if nulls == 0:
        print("the fit shows no cell without a value; the check saw nothing")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
