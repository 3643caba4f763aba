#!/usr/bin/env python3
"""The --fail grid: every host entry that can fail (HOST_CAN_FAIL in
abi/host_entries.def) made to fail at its 1st, 2nd, 3rd, 4th, 6th, 10th,
16th, 25th, 40th and 60th call of the step, and any allocation at 20 calls
from the 1st to the 5000th, on one script per model type that writes
OUTEST= (with COVOUT) and OUT= over existing members, with the clock fixed.

Each run must either be as without the fault (exit 0, the same listing, the
same members byte for byte) or fail: exit 2, an ERROR besides the step's
end line, a failure code (outside 0 to 4) whenever an ERROR was logged, the
old members byte for byte, and no temporary file left (*.tmp*, util-*). A
run that fails on a refused allocation says so: 688/2006 and code 1016.

usage: run_fail_grid.py QRV [--jobs N] [--types cl,nl,...] [--entries a,b]
                            [--counts 1,4,...] [--alloc-runs N] [--report FILE]
--counts and --alloc-runs take a part of the grid (the sanitizer build's
test runs a part: its runs are slower).
Prints each run that breaks a rule, grouped by what broke, and a count;
exits 1 when any run breaks one.
"""
import argparse
import concurrent.futures
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
ENTRY_COUNTS = [1, 2, 3, 4, 6, 10, 16, 25, 40, 60]
ALLOC_RUNS = 20
ALLOC_LAST = 5000
CLOCK_MS = "1700000000000"
OLD = b"old,member\n1,2\n"
RUN_TIMEOUT_S = 300
NO_MEMORY_ID = "[688/2006]"   # the out-of-memory message
NO_MEMORY_CODE = 1016         # the step code after it

TRAVEL = os.path.join(SOURCE, "examples", "travel.csv")
NL_DATA = os.path.join(SOURCE, "tests", "scripts", "nl_reference", "nl_reference.csv")

# One script per model type; d.csv is the data file copied beside it.
SCRIPTS = {
    "cl": (TRAVEL,
           "qrv data='d.csv' outest=out.e covout;\n"
           "  model choice = cost time / type=cl choice=(mode 1 2 3);\n"
           "  id id;\n"
           "  output out=out.p p=pr;\n"),
    "nl": (NL_DATA,
           "qrv data='d.csv' outest=out.e covout;\n"
           "  id pid;\n"
           "  nloptions gconv=1e-30 absgconv=1e-10;\n"
           "  model choice = cost time / type=nl choice=(alt);\n"
           "  nest level(1) = (1 2 @ 1, 3 @ 2, 4 5 @ 3, 6 @ 4), level(2) = (1 2 3 4 @ 1);\n"
           "  utility u(1,) = cost time;\n"
           "  output out=out.p p=pr;\n"),
    "hev": (TRAVEL,
            "qrv data='d.csv' outest=out.e covout;\n"
            "  model choice = cost time / type=hev choice=(mode 1 2 3);\n"
            "  id id;\n"
            "  output out=out.p p=pr;\n"),
    "mxl": (TRAVEL,
            "qrv data='d.csv' outest=out.e covout;\n"
            "  model choice = cost time / type=mxl choice=(mode 1 2 3) mixed=(normalparm=(cost)) nsimul=30;\n"
            "  id id;\n"
            "  output out=out.p p=pr;\n"),
    "mnp": (TRAVEL,
            "qrv data='d.csv' outest=out.e covout;\n"
            "  model choice = cost time / type=mnp choice=(mode 1 2 3) nsimul=30;\n"
            "  id id;\n"
            "  output out=out.p p=pr;\n"),
}
MEMBERS = ["e.csv", "e.meta.json", "p.csv", "p.meta.json"]


def failable_entries():
    names = []
    with open(os.path.join(SOURCE, "abi", "host_entries.def")) as f:
        for line in f:
            m = re.match(r"HOST_ENTRY\(\s*\d+,\s*\d+,\s*(\w+),.*HOST_CAN_FAIL\)\s*$", line)
            if m:
                names.append(m.group(1))
    return names


def alloc_counts(runs=ALLOC_RUNS):
    counts = sorted({max(1, round(ALLOC_LAST ** (k / (runs - 1)))) for k in range(runs)})
    k = 2
    while len(counts) < runs:  # small counts coincide: fill from the start
        if k not in counts:
            counts.append(k)
        k += 1
    return sorted(counts)


def run(qrv, kind, fail):
    """One run in a fresh directory; what it gave."""
    data, script = SCRIPTS[kind]
    top = tempfile.mkdtemp(prefix="qrv-grid-")
    try:
        lib, work, tmp = (os.path.join(top, n) for n in ("lib", "work", "tmp"))
        for d in (lib, tmp):
            os.mkdir(d)
        shutil.copy(data, os.path.join(top, "d.csv"))
        with open(os.path.join(top, "s.qrv"), "w") as f:
            f.write(script)
        for m in MEMBERS:
            with open(os.path.join(lib, m), "wb") as f:
                f.write(OLD)
        args = [qrv, "--ids", "--clock-ms", CLOCK_MS, "--lib", "out=" + lib, "--work", work,
                "--json", os.path.join(top, "doc.json")]
        if fail:
            args += ["--fail", fail]
        env = dict(os.environ, TMPDIR=tmp)
        try:
            p = subprocess.run(args + ["s.qrv"], cwd=top, env=env, capture_output=True, timeout=RUN_TIMEOUT_S)
            status = p.returncode
            out, err = p.stdout, p.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as e:
            status, out, err = "timeout", e.stdout or b"", (e.stderr or b"").decode("utf-8", "replace")
        members = {}
        for m in MEMBERS:
            try:
                with open(os.path.join(lib, m), "rb") as f:
                    members[m] = f.read()
            except OSError:
                members[m] = None
        left = []
        for root, _, files in os.walk(top):
            left += [os.path.relpath(os.path.join(root, f), top) for f in files
                     if ".tmp" in f or f.startswith("util-")]
        codes = []
        try:
            with open(os.path.join(top, "doc.json"), encoding="utf-8") as f:
                codes = [s["code"] for s in json.load(f)["steps"]]
        except (OSError, ValueError, KeyError):
            codes = None
        return {"status": status, "listing": out, "log": err, "members": members, "left": left, "codes": codes}
    finally:
        shutil.rmtree(top, ignore_errors=True)


def errors_besides_end(log):
    return [l for l in log.splitlines() if l.startswith("ERROR") and "[129/9002]" not in l]


def first_error(log):
    e = errors_besides_end(log)
    return re.sub(r"\s+", " ", e[0])[:160] if e else "(no ERROR)"


def judge(good, r, fail):
    """What rules the run breaks, each as a short cause."""
    broken = []
    if r["status"] == 0:
        if r["listing"] != good["listing"]:
            broken.append("exit 0 with another listing")
        for m in MEMBERS:
            if r["members"][m] != good["members"][m]:
                broken.append("exit 0 with another member " + m)
        if errors_besides_end(r["log"]):
            broken.append("exit 0 after an ERROR")
    else:
        if r["status"] != 2:
            broken.append("exit %s" % r["status"])
        errs = errors_besides_end(r["log"])
        if not errs:
            broken.append("failed without an ERROR besides the end line")
        codes = r["codes"]
        if codes is None:
            broken.append("no document")
        elif errs and not any(c < 0 or c > 4 for c in codes):
            broken.append("ERROR with code %s" % ",".join(str(c) for c in codes))
        # A refused allocation is out of memory, never the user's mistake.
        if fail.startswith("alloc:") and (NO_MEMORY_ID not in r["log"] or NO_MEMORY_CODE not in (codes or [])):
            broken.append("a refused allocation without %s and code %d" % (NO_MEMORY_ID, NO_MEMORY_CODE))
        for m in MEMBERS:
            if r["members"][m] != OLD:
                broken.append("an old member changed")
                break
    if r["left"]:
        broken.append("left " + " ".join(sorted(set(re.sub(r"[A-Za-z0-9]{6}$", "*", x) for x in r["left"]))))
    if "AddressSanitizer" in r["log"] or "runtime error:" in r["log"]:
        broken.append("sanitizer report")
    return broken


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qrv")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--types", default=",".join(SCRIPTS))
    ap.add_argument("--entries", default="")
    ap.add_argument("--counts", default="")
    ap.add_argument("--alloc-runs", type=int, default=ALLOC_RUNS)
    ap.add_argument("--report", default="")
    a = ap.parse_args()
    qrv = os.path.abspath(a.qrv)
    kinds = a.types.split(",")
    entries = a.entries.split(",") if a.entries else failable_entries() + ["alloc"]
    entry_counts = [int(c) for c in a.counts.split(",")] if a.counts else ENTRY_COUNTS
    start = time.monotonic()
    good = {}
    for kind in kinds:
        g = run(qrv, kind, None)
        if g["status"] != 0:
            print("%s: the run without a fault ends with %s:\n%s" % (kind, g["status"], g["log"]))
            return 1
        good[kind] = g
    jobs = []
    for kind in kinds:
        for e in entries:
            for n in (alloc_counts(a.alloc_runs) if e == "alloc" else entry_counts):
                jobs.append((kind, "%s:%d" % (e, n)))
    broken = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        results = pool.map(lambda j: (j, run(qrv, *j)), jobs)
        for (kind, fail), r in results:
            for cause in judge(good[kind], r, fail):
                broken.append((cause, kind, fail, first_error(r["log"])))
    runs_broken = len({(k, f) for _, k, f, _ in broken})
    lines = []
    for cause in sorted({b[0] for b in broken}):
        rows = [b for b in broken if b[0] == cause]
        lines.append("== %s (%d)" % (cause, len(rows)))
        for _, kind, fail, err in rows:
            lines.append("  %-4s %-28s %s" % (kind, fail, err))
    lines.append("%d of %d runs break a rule (%.0f s)" % (runs_broken, len(jobs), time.monotonic() - start))
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if a.report:
        with open(a.report, "w") as f:
            f.write(text)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
