#!/usr/bin/env python3
"""Bytes outside ASCII, valid UTF-8 and not, in a script, in variable names
and in cells: qrv ends with the same exit status with and without --json,
and the document it writes is read by Python's own json module (which
refuses text that is not UTF-8).

usage: check_json_bytes.py QRV
"""
import json
import os
import subprocess
import sys
import tempfile

# A header name and cells with a letter outside ASCII, and cells that are
# not UTF-8 (one cuts a character in half).
GOOD = (b"id,mode,choice,co\xc3\xbbt,x,kind\n"
        b"1,1,1,2,3,caf\xe9\n1,2,0,3,4,na\xc3\xafve\n"
        b"2,1,0,1,1,\xc3\n2,2,1,5,2,b\n"
        b"3,1,1,4,2,a\n3,2,0,1,5,b\n")
# A header name that is not UTF-8.
BAD_NAME = b"id,mode,choice,caf\xe9\n1,1,1,2\n1,2,0,3\n"

SCRIPT = (b"/* d\xc3\xa9j\xc3\xa0 vu, and a byte \xff that is none */\n"
          b"qrv data='good.csv';\n"
          b"  model choice = x / type=cl choice=(mode 1 2);\n"
          b"  id id;\n"
          b"qrv data='badname.csv';\n"
          b"  model choice = x / type=cl choice=(mode 1 2);\n"
          b"qrv data='good.csv'; \xe9;\n"
          b"qrv data='good.csv'; \xc3\xa9;\n")


def main():
    qrv = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        for name, data in (("good.csv", GOOD), ("badname.csv", BAD_NAME), ("script.qrv", SCRIPT)):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        plain = subprocess.run([qrv, "--ids", "script.qrv"], cwd=d, capture_output=True)
        doc = os.path.join(d, "doc.json")
        with_json = subprocess.run([qrv, "--ids", "--json", doc, "script.qrv"], cwd=d, capture_output=True)
        failures = []
        if plain.returncode != with_json.returncode:
            failures.append("exit %d without --json, %d with it" % (plain.returncode, with_json.returncode))
        if with_json.returncode not in (0, 1, 2):
            failures.append("qrv ended abnormally (%d): %r" % (with_json.returncode, with_json.stderr[-400:]))
        if plain.stdout != with_json.stdout:
            failures.append("the listing differs with --json")
        try:
            with open(doc, "r", encoding="utf-8", errors="strict") as f:
                parsed = json.load(f)
            codes = [s.get("code") for s in parsed.get("steps", [])]
            # The first step fits; the others are refused.
            if len(codes) != 4 or codes[0] != 0 or any(c == 0 for c in codes[1:]):
                failures.append("step codes %r" % codes)
        except (OSError, ValueError) as e:
            failures.append("the document cannot be read: %s" % e)
        for f in failures:
            print("FAIL:", f)
        if failures:
            sys.stdout.write(plain.stderr.decode("utf-8", "replace"))
            return 1
        print("ok: exit %d, %d steps" % (with_json.returncode, len(codes)))
        return 0


if __name__ == "__main__":
    sys.exit(main())
