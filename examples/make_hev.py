"""Writes hev.csv: choice sets drawn from a heteroscedastic extreme value
model (see hev.qrv for the true values). Run: python3 make_hev.py [OUT.csv]"""

import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the examples
from example_draws import between, gumbel, write_csv

SEED = 20381
PEOPLE = 2000
COST, TIME = -0.8, -0.05
SCALE = {1: 1.0, 2: 0.5, 3: 2.0}  # U = V + e / SCALE, e standard Gumbel

rng = random.Random(SEED)
rows = []
for person in range(1, PEOPLE + 1):
    alts = []
    for mode in (1, 2, 3):
        # Narrow ranges keep the modes' utilities within a few units of one
        # another, where the default Gauss-Laguerre integration is accurate.
        cost = between(rng, 0.5, 3.0, 2)
        time = between(rng, 10.0, 40.0, 1)
        utility = COST * cost + TIME * time + gumbel(rng) / SCALE[mode]
        alts.append((mode, cost, time, utility))
    chosen = max(alts, key=lambda a: a[3])[0]
    for mode, cost, time, _ in alts:
        rows.append([str(person), str(mode), "1" if mode == chosen else "0", f"{cost:.2f}", f"{time:.1f}"])

write_csv("hev.csv", ["id", "mode", "choice", "cost", "time"], rows)
