#!/usr/bin/env python3
"""SIGINT and SIGTERM during a run: during a mixed logit fit whose draws are
in a utility file (the host acts at its next entry call), and during a
probit pass that calls no host entry for days (the handler's own path after
the grace time). Each run must end by the signal within 2 s, with an ERROR
line naming the signal and the step, no WORK directory, utility file or
temporary member left, the old members byte for byte, and a document that
parses with the signal's status.

usage: check_signals.py QRV EXAMPLES_DIR
"""
import concurrent.futures
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OLD = b"old,member\n1,2\n"
MXL = ("qrv data='d.csv' outest=out.e covout;\n"
       "  model choice = cost time / type=mxl choice=(mode 1 2 3) mixed=(normalparm=(cost time)) nsimul=60000;\n"
       "  id id;\n"
       "  output out=out.p p=pr;\n")
MNP = ("qrv data='d.csv' outest=out.e;\n"
       "  model choice = cost time / type=mnp choice=(mode 1 2 3) nsimul=2147483647;\n"
       "  id id;\n"
       "  output out=out.p p=pr;\n")
# What the run is given and what it is interrupted by.
CASES = [
    ("mixed logit fit, default WORK, --json", MXL, signal.SIGINT, False, True),
    ("mixed logit fit, --work, --json", MXL, signal.SIGTERM, True, True),
    ("mixed logit fit, default WORK", MXL, signal.SIGTERM, False, False),
    ("probit pass, default WORK, --json", MNP, signal.SIGINT, False, True),
    ("probit pass, --work", MNP, signal.SIGTERM, True, False),
]
WAIT_S = 60.0
END_S = 2.0


def utility_files(*dirs):
    found = []
    for d in dirs:
        found += glob.glob(os.path.join(d, "**", "util-*"), recursive=True)
    return found


def run_case(qrv, examples, what, script, sig, own_work, json_doc):
    problems = []
    with tempfile.TemporaryDirectory() as top:
        tmp, lib, work = (os.path.join(top, n) for n in ("tmp", "lib", "work"))
        for d in (tmp, lib):
            os.mkdir(d)
        shutil.copy(os.path.join(examples, "travel.csv"), os.path.join(top, "d.csv"))
        with open(os.path.join(top, "s.qrv"), "w") as f:
            f.write(script)
        for m in ("e.csv", "p.csv"):
            with open(os.path.join(lib, m), "wb") as f:
                f.write(OLD)
        args = [qrv, "--ids", "--mem-kb", "10000", "--lib", "out=" + lib]
        if own_work:
            args += ["--work", work]
        doc = os.path.join(top, "doc.json")
        if json_doc:
            args += ["--json", doc]
        env = dict(os.environ, TMPDIR=tmp)
        listing = os.path.join(top, "listing.txt")
        with open(listing, "wb") as out:
            p = subprocess.Popen(args + ["s.qrv"], cwd=top, env=env, stdout=out, stderr=subprocess.PIPE)
        # The mixed logit is interrupted while it reads its draws file; the
        # probit once its title is out and its pass has begun.
        start = time.monotonic()
        while time.monotonic() - start < WAIT_S and p.poll() is None:
            if script is MXL and utility_files(tmp, work):
                break
            if script is MNP and b"Probit" in open(listing, "rb").read():
                time.sleep(0.2)
                break
            time.sleep(0.02)
        if p.poll() is not None:
            return [what + ": the run ended before it was interrupted"]
        sent = time.monotonic()
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            return [what + ": the run did not end"]
        took = time.monotonic() - sent
        err = err.decode("utf-8", "replace")
        name = signal.Signals(sig).name
        if p.returncode != -sig:
            problems.append("ended with %d, not by %s" % (p.returncode, name))
        if took > END_S:
            problems.append("ended %.2f s after the signal" % took)
        if ("The run was interrupted by %s during step 1" % name) not in err:
            problems.append("no ERROR names %s and step 1:\n%s" % (name, err))
        left = glob.glob(os.path.join(tmp, "qrv-work-*")) + utility_files(tmp, work)
        left += [f for d in (top, lib, work) for f in glob.glob(os.path.join(d, "*.tmp*"))]
        if left:
            problems.append("left behind: %s" % left)
        for m in ("e.csv", "p.csv"):
            with open(os.path.join(lib, m), "rb") as f:
                if f.read() != OLD:
                    problems.append("the old member %s changed" % m)
        if json_doc:
            try:
                with open(doc, encoding="utf-8") as f:
                    d = json.load(f)
                if d["exit_status"] != 128 + sig or d["steps"][-1]["code"] != 128 + sig:
                    problems.append("the document gives exit %s, step code %s" %
                                    (d["exit_status"], d["steps"][-1]["code"]))
            except (OSError, ValueError, KeyError, IndexError) as e:
                problems.append("the document does not parse: %s" % e)
    return [what + ": " + x for x in problems]


def main():
    qrv, examples = sys.argv[1], sys.argv[2]
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for found in pool.map(lambda case: run_case(qrv, examples, *case), CASES):
            problems += found
    for x in problems:
        print(x)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
