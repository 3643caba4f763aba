"""Writes mnp.csv: choice sets drawn from a multinomial probit with
correlated normal errors (see mnp.qrv for the true values).
Run: python3 make_mnp.py [OUT.csv]"""

import math
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the examples
from example_draws import between, normal, write_csv

SEED = 20384
PEOPLE = 2000
COST, TIME = -0.8, -0.05
STD_1 = 1.5   # standard deviation of the car's error; bus and train have 1
RHO_21 = 0.5  # correlation of the bus's error with the car's; the train's is independent

rng = random.Random(SEED)
rows = []
for person in range(1, PEOPLE + 1):
    z1, z2, z3 = normal(rng), normal(rng), normal(rng)
    errors = {1: STD_1 * z1, 2: RHO_21 * z1 + math.sqrt(1.0 - RHO_21 ** 2) * z2, 3: z3}
    alts = []
    for mode in (1, 2, 3):
        cost = between(rng, 0.5, 4.0, 2)
        time = between(rng, 10.0, 40.0, 1)
        alts.append((mode, cost, time, COST * cost + TIME * time + errors[mode]))
    chosen = max(alts, key=lambda a: a[3])[0]
    for mode, cost, time, _ in alts:
        rows.append([str(person), str(mode), "1" if mode == chosen else "0", f"{cost:.2f}", f"{time:.1f}"])

write_csv("mnp.csv", ["id", "mode", "choice", "cost", "time"], rows)
