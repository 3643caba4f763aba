"""Writes mxl.csv: choice sets drawn from a mixed logit whose cost
coefficient is normal across choice sets (see mxl.qrv for the true values).
Run: python3 make_mxl.py [OUT.csv]"""

import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the examples
from example_draws import between, gumbel, normal, write_csv

SEED = 20383
PEOPLE = 2000
COST_M, COST_S = -1.0, 0.6  # cost coefficient = COST_M + COST_S * z, z standard normal
TIME = -0.05

rng = random.Random(SEED)
rows = []
for person in range(1, PEOPLE + 1):
    cost_coef = COST_M + COST_S * normal(rng)
    alts = []
    for mode in (1, 2, 3):
        cost = between(rng, 0.5, 4.0, 2)
        time = between(rng, 10.0, 40.0, 1)
        alts.append((mode, cost, time, cost_coef * cost + TIME * time + gumbel(rng)))
    chosen = max(alts, key=lambda a: a[3])[0]
    for mode, cost, time, _ in alts:
        rows.append([str(person), str(mode), "1" if mode == chosen else "0", f"{cost:.2f}", f"{time:.1f}"])

write_csv("mxl.csv", ["id", "mode", "choice", "cost", "time"], rows)
