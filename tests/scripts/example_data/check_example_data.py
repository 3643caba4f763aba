"""Reruns every example generator (examples/make_NAME.py) into a scratch
folder and compares what it writes, byte for byte, with the committed
examples/NAME.csv, so the data stay what their generators and the scripts'
comments say. Run: check_example_data.py EXAMPLES_DIR OUT_DIR"""

import os
import subprocess
import sys


def first_difference(want, got):
    """The 1-based line where two texts part, with both lines."""
    a, b = want.split(b"\n"), got.split(b"\n")
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else b"<end of file>"
        y = b[i] if i < len(b) else b"<end of file>"
        if x != y:
            return i + 1, x, y
    return None


def main():
    examples, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    generators = sorted(f for f in os.listdir(examples) if f.startswith("make_") and f.endswith(".py"))
    if not generators:
        print(f"no generator make_*.py in {examples}")
        return 1
    failed = 0
    for gen in generators:
        name = gen[len("make_"):-len(".py")] + ".csv"
        committed = os.path.join(examples, name)
        fresh = os.path.join(out_dir, name)
        run = subprocess.run([sys.executable, "-B", os.path.join(examples, gen), fresh], capture_output=True, text=True)
        if run.returncode != 0:
            print(f"{gen} failed with status {run.returncode}:\n{run.stderr}")
            failed += 1
            continue
        if not os.path.exists(committed):
            print(f"{gen} has no committed {name} beside it")
            failed += 1
            continue
        with open(committed, "rb") as f:
            want = f.read()
        with open(fresh, "rb") as f:
            got = f.read()
        if want != got:
            line, x, y = first_difference(want, got)
            print(f"{fresh} differs from {committed} at line {line}:\n  committed: {x!r}\n  generated: {y!r}")
            failed += 1
        else:
            print(f"{name}: {len(got)} bytes reproduced by {gen}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
