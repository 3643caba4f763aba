#!/usr/bin/python3
"""Reference values of a conditional logit fit for the end-to-end tests.

    make_reference.py             read cl_reference.csv, write expected.json
    make_reference.py --check     the same, but compare with the committed
                                  expected.json instead of writing it
    make_reference.py --generate  draw cl_reference.csv anew (fixed seed),
                                  then write expected.json

The model is  MODEL choice = asc2 asc3 asc4 cost time / TYPE=CL CHOICE=(mode);
with ID pid.  Everything is computed here from the conditional logit's
formulas, independently of the program's code, with numpy only:

- the log-likelihood, null log-likelihood, gradient, Hessian and the sum of
  the per-choice-set score outer products, over the usable rows (a row takes
  part when its regressors, pid and mode are present and, outside the
  prediction pass, its response is finite; consecutive usable rows with the
  same pid form one choice set; the chosen row is the one with a nonzero
  response);
- the MLE by Newton to max|g| < 1e-12, checked against finite differences;
- standard errors and covariances under COVEST=HESSIAN (H^-1, H the negated
  Hessian of the log-likelihood), OP (B^-1) and QML (H^-1 B H^-1);
- AIC = 2(K + f), SBC = 2f + K ln N (f = -logL, K the free parameters,
  N the choice sets) and the nine goodness-of-fit measures (K there is the
  coefficient count);
- restricted fits (RESTRICT, BOUNDS, and the fits under the restrictions of
  each TEST), with the covariance the optimiser reports on the active set:
  Z (Z'MZ)^-1 Z' for HESSIAN and OP, Z P (Z'BZ) P Z' with P = (Z'HZ)^-1 for
  QML, Z a basis of the restriction's null space;
- Wald (Rb - r)'(R V R')^-1 (Rb - r) with V the COVEST covariance at the MLE,
  LR = 2(L - L_r), LM = g_r' V_r g_r with g_r the score at the restricted MLE
  and V_r = H_r^-1, B_r^-1 or H_r^-1 B_r H_r^-1, and their chi-square upper
  p-values;
- the probability and utility of every row at the MLE (OUT= P= and XBETA=).
"""
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CSV = os.path.join(HERE, "cl_reference.csv")
EXPECTED = os.path.join(HERE, "expected.json")

PARAMS = ["asc2", "asc3", "asc4", "cost", "time"]
COLUMNS = ["pid", "mode", "choice"] + PARAMS
J = 4
SEED = 14
TRUE_BETA = np.array([0.25, -0.3, -2.0, -0.75, -0.45])
TWO_M26_5 = 2.0 ** -26.5
COVESTS = ("HESSIAN", "OP", "QML")

# The fit statistics' guards.
TINY = 1.491668147e-154
EXP_HI = 709.782712893384
EXP_LO = -708.3964185
BIG = 1.3407807929942596e154


# ----------------------------------------------------------------- data --

def generate(path):
    """Draws 300 decision makers choosing among 4 modes by a conditional
    logit with Gumbel errors; two rows get a missing value: one row's cost
    (the row leaves the fit and has no prediction) and one row's response
    (the row leaves the fit but is predicted)."""
    rng = np.random.default_rng(SEED)
    cost_range = [(1.0, 5.0), (0.5, 4.0), (0.5, 4.5), (0.5, 3.5)]
    time_range = [(0.3, 3.0), (0.5, 3.5), (0.5, 3.0), (0.5, 4.0)]
    rows = []
    for pid in range(1, 301):
        util = []
        cells = []
        for mode in range(1, J + 1):
            cost = round(rng.uniform(*cost_range[mode - 1]), 2)
            time = round(rng.uniform(*time_range[mode - 1]), 2)
            asc = [1 if mode == k else 0 for k in (2, 3, 4)]
            x = np.array(asc + [cost, time], dtype=float)
            util.append(x @ TRUE_BETA - math.log(-math.log(rng.uniform())))
            cells.append([pid, mode, 0] + asc + [cost, time])
        cells[int(np.argmax(util))][2] = 1
        rows.extend(cells)
    # An unchosen row of decision maker 7 without cost, of 11 without response.
    for pid, col in ((7, "cost"), (11, "choice")):
        r = next(r for r in rows if r[0] == pid and r[2] == 0)
        r[COLUMNS.index(col)] = None
    with open(path, "w") as f:
        f.write(",".join(COLUMNS) + "\n")
        for r in rows:
            f.write(",".join("" if v is None else (f"{v:.2f}" if isinstance(v, float) else str(v)) for v in r))
            f.write("\n")


def read_csv(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
        if header != COLUMNS:
            sys.exit(f"{path}: header {header}, expected {COLUMNS}")
        data = [[float(c) if c.strip() not in ("", ".") else math.nan for c in line.rstrip("\n").split(",")]
                for line in f if line.strip()]
    return np.array(data)


class Frame:
    """The rows of the fit grouped into choice sets, and the prediction
    pass's sets (the same, but rows whose only missing value is the
    response take part)."""

    def __init__(self, data):
        self.data = data
        self.x = data[:, 3:]
        pid, mode, y = data[:, 0], data[:, 1], data[:, 2]
        keyed = ~np.isnan(self.x).any(axis=1) & ~np.isnan(pid) & ~np.isnan(mode)
        self.fit_sets = self._group(pid, keyed & np.isfinite(y))
        self.pred_sets = self._group(pid, keyed)
        self.chosen = []
        for rows in self.fit_sets:
            marked = [i for i in rows if math.trunc(y[i]) != 0]
            if len(marked) != 1:
                sys.exit(f"choice set of pid {pid[rows[0]]:g} has {len(marked)} chosen rows")
            self.chosen.append(marked[0])
        self.rows_used = int(sum(len(s) for s in self.fit_sets))
        self.freq = [0] * J
        for c in self.chosen:
            self.freq[int(mode[c]) - 1] += 1

    @staticmethod
    def _group(pid, usable):
        sets, prev = [], None
        for i in np.flatnonzero(usable):
            if sets and pid[i] == prev:
                sets[-1].append(i)
            else:
                sets.append([i])
            prev = pid[i]
        return [np.array(s) for s in sets]


# ------------------------------------------------------------ likelihood --

def probabilities(v):
    m = v.max()
    e = np.exp(v - m)
    return e / e.sum(), m, e.sum()


def evaluate(frame, b):
    """logL, gradient, Hessian of logL, and B = sum of g_s g_s'."""
    n = len(b)
    ll, g, h, bop = 0.0, np.zeros(n), np.zeros((n, n)), np.zeros((n, n))
    for rows, c in zip(frame.fit_sets, frame.chosen):
        x = frame.x[rows]
        v = x @ b
        p, m, s = probabilities(v)
        if p.min() < 1e-150:
            sys.exit("a probability would be clamped; the reference does not model the clamp")
        ll += v[list(rows).index(c)] - m - math.log(s)
        xbar = p @ x
        gs = frame.x[c] - xbar
        g += gs
        d = x - xbar
        h -= (d * p[:, None]).T @ d
        bop += np.outer(gs, gs)
    return ll, g, h, bop


def null_loglik(frame):
    return -sum(math.log(len(s)) for s in frame.fit_sets)


def predictions(frame, b):
    p = np.full(len(frame.data), math.nan)
    xb = np.full(len(frame.data), math.nan)
    for rows in frame.pred_sets:
        v = frame.x[rows] @ b
        p[rows] = probabilities(v)[0]
        xb[rows] = v
    return p, xb


# ------------------------------------------------------------------ fits --

def null_space(rmat):
    """An orthonormal basis of {z : R z = 0}."""
    if rmat.shape[0] == 0:
        return np.eye(rmat.shape[1])
    _, sv, vt = np.linalg.svd(rmat)
    rank = int((sv > 1e-12 * sv.max()).sum())
    return vt[rank:].T


def newton(frame, rmat, rvec, start):
    """MLE of logL subject to R b = r, by Newton on b = b0 + Z t, to
    max|Z'g| < 1e-12."""
    z = null_space(rmat)
    b0 = rmat.T @ np.linalg.solve(rmat @ rmat.T, rvec) if rmat.shape[0] else np.zeros(len(start))
    t = z.T @ (start - b0)
    for _ in range(100):
        b = b0 + z @ t
        ll, g, h, _ = evaluate(frame, b)
        gz = z.T @ g
        if np.abs(gz).max() < 1e-12:
            return b, z
        step = np.linalg.solve(-(z.T @ h @ z), gz)
        # Halve until the log-likelihood does not fall (it never does near
        # the optimum, where Newton's full step is taken).
        for _ in range(60):
            if evaluate(frame, b0 + z @ (t + step))[0] >= ll - 1e-12 * abs(ll):
                break
            step *= 0.5
        t = t + step
    sys.exit("Newton did not reach max|g| < 1e-12")


def covariances(h_neg, bop, z):
    """The covariance the optimiser reports for each COVEST kind on the
    active set's null space Z (Z = I when nothing is active)."""
    def proj_inv(m):
        return z @ np.linalg.inv(z.T @ m @ z) @ z.T
    p = np.linalg.inv(z.T @ h_neg @ z)
    qml = z @ p @ (z.T @ bop @ z) @ p @ z.T
    return {"HESSIAN": proj_inv(h_neg), "OP": proj_inv(bop), "QML": qml}


def check_derivatives(frame, b):
    """The analytic gradient and Hessian against central differences."""
    n = len(b)
    _, g, h, _ = evaluate(frame, b)
    gfd, hfd = np.zeros(n), np.zeros((n, n))
    for i in range(n):
        e = np.zeros(n)
        e[i] = 1e-5
        up, dn = evaluate(frame, b + e), evaluate(frame, b - e)
        gfd[i] = (up[0] - dn[0]) / 2e-5
        hfd[:, i] = (up[1] - dn[1]) / 2e-5
    if np.abs(g - gfd).max() > 1e-5 * max(1.0, np.abs(g).max()) or np.abs(h - hfd).max() > 1e-5 * np.abs(h).max():
        sys.exit(f"analytic derivatives disagree with finite differences:\n{g}\n{gfd}\n{h}\n{hfd}")


# ------------------------------------------------------------ statistics --

def gamma_q(a, x):
    """Regularised upper incomplete gamma Q(a, x): series for x < a + 1,
    else a continued fraction (modified Lentz), both to 1e-16."""
    if x <= 0:
        return 1.0
    lead = math.exp(-x + a * math.log(x) - math.lgamma(a))
    if x < a + 1:
        term = total = 1.0 / a
        k = a
        while abs(term) > 1e-17 * abs(total):
            k += 1
            term *= x / k
            total += term
        return 1.0 - lead * total
    fpmin = 1e-300
    bb = x + 1 - a
    c, d = 1 / fpmin, 1 / bb
    f = d
    for i in range(1, 1000):
        an = -i * (i - a)
        bb += 2
        d = an * d + bb
        d = fpmin if abs(d) < fpmin else d
        c = bb + an / c
        c = fpmin if abs(c) < fpmin else c
        d = 1 / d
        delta = d * c
        f *= delta
        if abs(delta - 1) < 1e-16:
            break
    return lead * f


def chisq_upper(x, df):
    return gamma_q(df / 2.0, x / 2.0)


def check_chisq():
    for x in (0.01, 0.5, 1.0, 2.0, 3.84, 7.5, 15.0, 29.0, 60.0):
        for df, closed in ((1, math.erfc(math.sqrt(x / 2))), (2, math.exp(-x / 2))):
            if abs(chisq_upper(x, df) - closed) > 1e-12 * closed:
                sys.exit(f"chi-square upper tail off at x={x} df={df}: {chisq_upper(x, df)} vs {closed}")


def guarded_exp(z):
    if z > EXP_HI:
        return sys.float_info.max
    if z < EXP_LO:
        return 0.0
    return math.exp(z)


def fit_measures(ll, l0, n, k):
    """The ten fit-statistics entries (entry 9 always missing)."""
    m = [None] * 10
    if n <= 0:
        return m
    r_stat = 2 * (ll - l0)
    u_stat = -2 * l0
    if r_stat > 0:
        m[0] = r_stat
        m[1] = u_stat
    r, u = r_stat / n, u_stat / n
    ratio = None
    if abs(u) > TINY:
        base = 1 - r_stat / u_stat
        if base > 0:
            m[2] = 1 - base ** u
        ratio = m[4] = r_stat / u_stat
    if abs(l0) > TINY:
        base = (ll - k) / l0
        if base > 0:
            m[3] = 1 - base ** u
    if r > -EXP_HI:
        e1 = guarded_exp(-r)
        m[5] = 1 - e1
        if u > -EXP_HI:
            m[6] = (1 - e1) / (1 - guarded_exp(-u))
    m[7] = r / (1 + r)
    m[8] = None if ratio is None else ratio * (1 + u) / (1 + r)
    for i in range(2, 9):
        if m[i] is not None and not 0 <= m[i] <= 1:
            m[i] = None
    return m


# GoodnessOfFit's rows, in table order, by measure entry.
GOF_ROWS = [
    (0, "likelihood ratio R"),
    (1, "upper bound of R (U)"),
    (7, "Aldrich-Nelson"),
    (5, "Cragg-Uhler 1"),
    (6, "Cragg-Uhler 2"),
    (2, "Estrella"),
    (3, "Adjusted Estrella"),
    (4, "McFadden's LRI"),
    (8, "Veall-Zimmermann"),
]


def info_criteria(ll, free, n_sets):
    f = -ll
    return 2 * (free + f), 2 * f + free * math.log(n_sets)


def fit_record(frame, b, z, free):
    ll, g, h, bop = evaluate(frame, b)
    aic, sbc = info_criteria(ll, free, len(frame.fit_sets))
    covs = covariances(-h, bop, z)
    kinds = {}
    for kind, v in covs.items():
        se = [math.sqrt(v[i, i]) if v[i, i] > 1e-300 else None for i in range(len(b))]
        kinds[kind] = {"stderr": se, "cov": v.tolist()}
    return {
        "estimates": b.tolist(),
        "loglik": ll,
        "aic": aic,
        "sbc": sbc,
        "free_params": free,
        "max_abs_gradient": float(np.abs(z.T @ g).max()),
        "covest": kinds,
    }


def restriction(rows):
    """R and r from rows {param: coef, ..., "=": constant}."""
    rmat = np.array([[row.get(p, 0.0) for p in PARAMS] for row in rows], dtype=float).reshape(len(rows), len(PARAMS))
    rvec = np.array([row.get("=", 0.0) for row in rows], dtype=float)
    return rmat, rvec


# TEST statements of the fixture: statement, label of the Test column, rows.
TESTS = [
    ("TEST cost = time / ALL;", "Test0", ["Wald", "LR", "LM"], [{"cost": 1, "time": -1}]),
    ("TEST 'asc' asc2 = 0, asc3 = 0 / WALD LR LM;", "asc", ["Wald", "LR", "LM"], [{"asc2": 1}, {"asc3": 1}]),
]


def test_statistics(frame, b_hat, ll_hat, cov_hat):
    out = {kind: [] for kind in COVESTS}
    restricted = []
    for stmt, label, kinds, rows in TESTS:
        rmat, rvec = restriction(rows)
        k = len(rows)
        b_r, _ = newton(frame, rmat, rvec, b_hat)
        ll_r, g_r, h_r, bop_r = evaluate(frame, b_r)
        # At the restricted optimum the score lies in the row space of R:
        # g_r = R' lam, so LM = lam' R V_r R' lam = g_r' V_r g_r.
        lam = np.linalg.lstsq(rmat.T, g_r, rcond=None)[0]
        if np.abs(rmat.T @ lam - g_r).max() > 1e-10:
            sys.exit(f"{stmt}: the score at the restricted MLE is not R' lambda")
        restricted.append({"statement": stmt, "estimates": b_r.tolist(), "loglik": ll_r,
                           "score_multipliers": lam.tolist()})
        h_inv = np.linalg.inv(-h_r)
        v_r = {"HESSIAN": h_inv, "OP": np.linalg.inv(bop_r), "QML": h_inv @ bop_r @ h_inv}
        d = rmat @ b_hat - rvec
        for kind in COVESTS:
            stats = {
                "Wald": float(d @ np.linalg.solve(rmat @ cov_hat[kind] @ rmat.T, d)),
                "LR": 2 * (ll_hat - ll_r),
                "LM": float(g_r @ v_r[kind] @ g_r),
            }
            for t in kinds:
                out[kind].append({"test": label, "type": t, "statistic": stats[t], "df": k,
                                  "prob_chisq": chisq_upper(stats[t], k)})
    return out, restricted


# ------------------------------------------------------------------ main --

def reference(data):
    frame = Frame(data)
    n = len(PARAMS)
    none = np.zeros((0, n)), np.zeros(0)
    n_sets = len(frame.fit_sets)

    b_hat, z = newton(frame, *none, np.zeros(n))
    check_derivatives(frame, b_hat)
    check_derivatives(frame, TRUE_BETA)
    fit = fit_record(frame, b_hat, z, n)
    l0 = null_loglik(frame)
    fit["null_loglik"] = l0
    measures = fit_measures(fit["loglik"], l0, n_sets, n)
    fit["goodness_of_fit"] = [{"measure": name, "entry": e, "value": measures[e]} for e, name in GOF_ROWS]
    fit["response_profile"] = [{"index": j, "mode": j + 1, "freq": frame.freq[j],
                                "percent": 100.0 * frame.freq[j] / n_sets} for j in range(J)]
    cov_hat = {kind: np.array(fit["covest"][kind]["cov"]) for kind in COVESTS}

    restricted = {}
    rmat, rvec = restriction([{"cost": 1, "time": -1}])
    b_r, z_r = newton(frame, rmat, rvec, b_hat)
    restricted["restrict_cost_eq_time"] = dict(statement="RESTRICT cost = time;", **fit_record(frame, b_r, z_r, n - 1))
    for key, stmt, bound in (("bounds_asc4_ge", "BOUNDS asc4 >= -1.5;", -1.5),
                             ("bounds_asc4_gt", "BOUNDS asc4 > -1.5;", -1.5 + TWO_M26_5 * (1 + 1.5))):
        rmat, rvec = restriction([{"asc4": 1, "=": bound}])
        b_b, z_b = newton(frame, rmat, rvec, b_hat)
        restricted[key] = dict(statement=stmt, asc4=bound, **fit_record(frame, b_b, z_b, n - 1))
    for rec in restricted.values():
        ll_r = rec["loglik"]
        rec["goodness_of_fit"] = [{"measure": name, "entry": e, "value": v}
                                  for (e, name), v in zip(GOF_ROWS, [fit_measures(ll_r, l0, n_sets, n)[e]
                                                                     for e, _ in GOF_ROWS])]

    tests, test_fits = test_statistics(frame, b_hat, fit["loglik"], cov_hat)
    p, xb = predictions(frame, b_hat)

    def cell(v):
        return None if math.isnan(v) else float(v)

    return {
        "about": "made by make_reference.py from cl_reference.csv; do not edit by hand",
        "data": "cl_reference.csv",
        "model": "MODEL choice = asc2 asc3 asc4 cost time / TYPE=CL CHOICE=(mode); ID pid;",
        "params": PARAMS,
        "rows": len(data),
        "rows_used": frame.rows_used,
        "choice_sets": n_sets,
        "fit": fit,
        **restricted,
        "test_fits": test_fits,
        "tests": tests,
        "predictions": {"p": [cell(v) for v in p], "xb": [cell(v) for v in xb]},
    }


def self_checks(ref):
    """What the fixture is meant to show: a bound that binds, a restriction
    that moves the fit, and test statistics that are neither tiny nor huge."""
    asc4 = ref["fit"]["estimates"][2]
    if not asc4 < -1.6:
        sys.exit(f"asc4 = {asc4}: BOUNDS asc4 >= -1.5 would not bind")
    for kind, rows in ref["tests"].items():
        for r in rows:
            if not 2 <= r["statistic"] <= 30:
                sys.exit(f"{kind} {r['test']} {r['type']} = {r['statistic']} lies outside [2, 30]")
    for kind in COVESTS:
        se = ref["fit"]["covest"][kind]["stderr"]
        if not all(s is not None and s < 0.5 for s in se):
            sys.exit(f"{kind} standard errors {se}: not well identified")
    for rows in (s for s in Frame(read_csv(CSV)).pred_sets):
        total = sum(ref["predictions"]["p"][i] for i in rows)
        if abs(total - 1) > 1e-12:
            sys.exit(f"probabilities of a choice set sum to {total}")


def close(a, b, path="$"):
    """Whether two reference documents agree (numbers to 1e-9 relative:
    another numpy may round differently in the last places)."""
    if isinstance(a, dict):
        if not isinstance(b, dict) or a.keys() != b.keys():
            return f"{path}: keys differ"
        for k in a:
            m = close(a[k], b[k], f"{path}.{k}")
            if m:
                return m
        return ""
    if isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            return f"{path}: lengths differ"
        for i, (x, y) in enumerate(zip(a, b)):
            m = close(x, y, f"{path}[{i}]")
            if m:
                return m
        return ""
    if isinstance(a, float) and isinstance(b, (int, float)) and not isinstance(b, bool):
        return "" if abs(a - b) <= 1e-9 * max(abs(a), abs(b), 1e-3) else f"{path}: {a} vs {b}"
    return "" if a == b else f"{path}: {a!r} vs {b!r}"


def main(argv):
    if argv not in ([], ["--generate"], ["--check"]):
        sys.exit(__doc__)
    if argv == ["--generate"]:
        generate(CSV)
    check_chisq()
    ref = reference(read_csv(CSV))
    self_checks(ref)
    if argv == ["--check"]:
        with open(EXPECTED) as f:
            m = close(json.load(f), json.loads(json.dumps(ref)))
        if m:
            sys.exit(f"expected.json differs from what cl_reference.csv gives: {m}")
        print("expected.json agrees with cl_reference.csv")
        return
    with open(EXPECTED, "w") as f:
        json.dump(ref, f, indent=1)
        f.write("\n")
    fit = ref["fit"]
    print("estimates", dict(zip(PARAMS, fit["estimates"])))
    print("logL", fit["loglik"], "null", fit["null_loglik"], "AIC", fit["aic"], "SBC", fit["sbc"])
    for kind, rows in ref["tests"].items():
        print(kind, [(r["test"], r["type"], round(r["statistic"], 4)) for r in rows])


if __name__ == "__main__":
    main(sys.argv[1:])
