"""Writes nl.csv: choice sets drawn from a two-level nested logit (see
nl.qrv for the true values). Run: python3 make_nl.py [OUT.csv]"""

import math
import random
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the examples
from example_draws import between, pick, write_csv

SEED = 20382
PEOPLE = 2000
COST, TIME = -0.8, -0.05
NESTS = ((1, 2), (3, 4))  # car and carpool; bus and train
TAU = (0.4, 0.7)          # each nest's inclusive-value parameter

rng = random.Random(SEED)
rows = []
for person in range(1, PEOPLE + 1):
    data = {}
    for mode in (1, 2, 3, 4):
        data[mode] = (between(rng, 0.5, 3.0, 2), between(rng, 10.0, 40.0, 1))
    v = {m: COST * c + TIME * t for m, (c, t) in data.items()}
    # P(j) = P(j | nest k) P(k): within a nest exp(V_j) over its sum; the
    # nest enters the root with tau_k times the log of that sum.
    inclusive = [math.log(sum(math.exp(v[m]) for m in nest)) for nest in NESTS]
    top = [math.exp(tau * iv) for tau, iv in zip(TAU, inclusive)]
    probs = []
    for k, nest in enumerate(NESTS):
        for m in nest:
            probs.append(top[k] / sum(top) * math.exp(v[m] - inclusive[k]))
    modes = [m for nest in NESTS for m in nest]
    chosen = modes[pick(rng, probs)]
    for mode in (1, 2, 3, 4):
        cost, time = data[mode]
        rows.append([str(person), str(mode), "1" if mode == chosen else "0", f"{cost:.2f}", f"{time:.1f}"])

write_csv("nl.csv", ["id", "mode", "choice", "cost", "time"], rows)
