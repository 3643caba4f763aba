#!/usr/bin/python3
"""The peer package's probit optimum on the commuting-mode data, mapped into
our parameters, and our simulated log-likelihood there.

    make_peer.py [PEER_DIR]          write expected.json
    make_peer.py --check [PEER_DIR]  compare with the committed expected.json

PEER_DIR is the peer-data folder (default: $QRV_PEER_DATA, else
../shared/peer-data beside the source tree); without its files the script
exits with status 77 (skipped).

The model is
    ID id;
    MODEL choice = asc_car asc_carpool asc_rail cost time / TYPE=MNP
          CHOICE=(mode 1 2 3 4) UNITVARIANCE=(1 4) NSIMUL=R;
over the codes car 1, carpool 2, bus 3, rail 4, with alternative dummies
against bus. The peer differences the utilities against bus and reports
the upper factor U of V = U'U = Omega_bus / s over (car, carpool, rail),
Omega_bus(i, j) = Sigma_ij - Sigma_i,bus - Sigma_j,bus + Sigma_bus,bus and
s = Omega_bus(car, car), and its coefficients as beta / sqrt(s). Under
UNITVARIANCE=(1 4) sigma_car = sigma_rail = 1 and rail has no
correlations, which leaves s, sigma_carpool, sigma_bus and the three
correlations among car, carpool and bus: six unknowns for the six entries
of V, solved in closed form below and checked by rebuilding Omega_bus.

The log-likelihood comes from make_reference.py's own probit (its
Cholesky, GHK and uniforms, blocks by decision maker), at the mapped point
rounded to 15 digits, which is what the test passes to the program.
"""
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "mnp_reference"))
import make_reference as ref  # noqa: E402

EXPECTED = os.path.join(HERE, "expected.json")
SKIPPED = 77
CODES = {"car": 1, "carpool": 2, "bus": 3, "rail": 4}
UNIT = [1, 4]
NAMES = ["asc_car", "asc_carpool", "asc_rail", "cost", "time", "STD_2", "STD_3", "RHO_21", "RHO_31", "RHO_32"]
PEER_COEFS = ["(Intercept):car", "(Intercept):carpool", "(Intercept):rail", "cost", "time"]
MODEL = "Mode MNP"
DRAWS = [100, 1000]
HALTON_START = 11
DIGITS = 15


def peer_dir(argv):
    if argv:
        return argv[0]
    env = os.environ.get("QRV_PEER_DATA")
    return env if env else os.path.join(HERE, "..", "..", "..", "..", "shared", "peer-data")


def cells(line):
    out, cell, quoted = [], "", False
    for ch in line.rstrip("\n"):
        if ch == '"':
            quoted = not quoted
        elif ch == "," and not quoted:
            out.append(cell)
            cell = ""
        else:
            cell += ch
    out.append(cell)
    return out


def read_data(folder):
    """The rows in make_reference.py's column order: group, id, code,
    choice, then the five regressors."""
    rows = []
    with open(os.path.join(folder, "mode_long.csv")) as f:
        header = cells(f.readline())
        col = {name: i for i, name in enumerate(header)}
        for line in f:
            if not line.strip():
                continue
            c = cells(line)
            code = CODES[c[col["alt"]]]
            rows.append([1.0, float(c[col["id"]]), float(code), float(c[col["choice"]]),
                         float(code == 1), float(code == 2), float(code == 4),
                         float(c[col["cost"]]), float(c[col["time"]])])
    return np.array(rows)


def read_peer(folder):
    """The peer's estimates of the probit fit by term, and its log-likelihood."""
    est, loglik = {}, None
    names = [n for n in os.listdir(folder) if n.endswith("_reference_estimates.csv")]
    if not names:
        return est, loglik
    with open(os.path.join(folder, names[0])) as f:
        for line in f:
            c = cells(line)
            if len(c) >= 5 and c[0].startswith(MODEL):
                est[c[1]] = float(c[2])
                loglik = float(c[4])
    return est, loglik


def omega_bus(point):
    """Omega relative to bus over (car, carpool, rail) from our parameters."""
    sd = np.array([1.0, point[5], point[6], 1.0])
    rho = np.eye(4)
    for (i, j), v in zip([(1, 0), (2, 0), (2, 1)], point[7:10]):
        rho[i, j] = rho[j, i] = v
    S = rho * np.outer(sd, sd)
    idx, b = [0, 1, 3], 2
    return np.array([[S[i, j] - S[i, b] - S[j, b] + S[b, b] for j in idx] for i in idx])


def to_ours(est):
    """The peer's point as our parameters and its scale s."""
    U = np.zeros((3, 3))
    U[0, 0] = 1.0
    names = ["car", "carpool", "rail"]
    for i in range(3):
        for j in range(i, 3):
            key = f"{names[i]}.{names[j]}"
            if key in est:
                U[i, j] = est[key]
    V = U.T @ U
    # Indices of V: car 0, carpool 1, rail 2.
    s = 2.0 / (V[0, 0] + V[2, 2] - 2.0 * V[0, 2])
    a = s * V[2, 2] - 1.0  # sigma_bus^2, from Omega_rail,rail = 1 + sigma_bus^2
    if a <= 0:
        sys.exit("the peer's point has no bus variance under UNITVARIANCE=(1 4)")
    sb = math.sqrt(a)
    x = a - s * V[0, 2]  # rho_car,bus sigma_bus
    t = (a - s * V[1, 2]) / sb  # rho_carpool,bus sigma_carpool
    sp2 = s * V[1, 1] + 2.0 * t * sb - a
    if sp2 <= 0:
        sys.exit("the peer's point has no carpool variance under UNITVARIANCE=(1 4)")
    sp = math.sqrt(sp2)
    rcp = (s * V[0, 1] + x + t * sb - a) / sp
    point = [est[n] * math.sqrt(s) for n in PEER_COEFS] + [sp, sb, rcp, x / sb, t / sp]
    err = np.max(np.abs(omega_bus(point) - s * V))
    if err > 1e-12 * s:
        sys.exit(f"the mapped point does not give the peer's covariance back (error {err})")
    if max(abs(r) for r in point[7:10]) >= 1.0:
        sys.exit("the mapped point has a correlation outside (-1, 1)")
    return point, s


def reference(folder):
    est, peer_ll = read_peer(folder)
    point, s = to_ours(est)
    point = [float(f"{v:.{DIGITS}g}") for v in point]
    group = ref.Group(read_data(folder))
    layout = ref.Layout(group.codes, UNIT)
    if group.codes != sorted(CODES.values()) or layout.n != len(NAMES):
        sys.exit(f"unexpected codes {group.codes} or parameter count {layout.n}")
    logliks = {str(R): group.loglik(layout, point, "HALTON", 0, HALTON_START, R)[0] for R in DRAWS}
    return {"names": NAMES, "unitvariance": UNIT, "halton_start": HALTON_START, "scale": s,
            "point": point, "loglik": logliks, "peer_loglik": peer_ll}


def main(argv):
    check = bool(argv) and argv[0] == "--check"
    if check:
        argv = argv[1:]
    if len(argv) > 1 or (argv and argv[0].startswith("-")):
        sys.exit(__doc__)
    folder = peer_dir(argv)
    if not os.path.exists(os.path.join(folder, "mode_long.csv")) or not read_peer(folder)[0]:
        print(f"peer data not found in {folder}: skipped")
        sys.exit(SKIPPED)
    got = json.loads(json.dumps(reference(folder)))
    if check:
        with open(EXPECTED) as f:
            want = json.load(f)
        m = ref.close(want, got)
        if m:
            sys.exit(f"expected.json differs from what the peer data give: {m}")
        print("expected.json agrees with the peer data")
        return
    with open(EXPECTED, "w") as f:
        json.dump(got, f, indent=1)
        f.write("\n")
    print("point", dict(zip(NAMES, got["point"])), "loglik", got["loglik"])


if __name__ == "__main__":
    main(sys.argv[1:])
