#!/usr/bin/python3
"""Reference values of a mixed logit fit for the end-to-end tests.

    make_reference.py             read mxl_reference.csv, write expected.json
    make_reference.py --check     the same, but compare with the committed
                                  expected.json instead of writing it
    make_reference.py --generate  draw mxl_reference.csv anew (fixed seed),
                                  then write expected.json

The model is
    MODEL choice = x1 x2 x3 x4 / TYPE=MXL CHOICE=(alt) NSIMUL=50
          MIXED=(NORMALPARM=(x2) UNIFORMPARM=(x3) LOGNORMALPARM=(x4)
                 NORMALEC=(e1) UNIFORMEC=(e2));
with ID id. Everything is computed here from the formulas of the system's
own definition, independently of its code, with numpy only:

- the draws: the Lehmer generator (multiplier 397204094, modulus 2^31 - 1)
  or the radical inverse in the bases 2, 3, 5, 7, 11 (x2, x3, x4, e1, e2)
  from the Halton start, the normal quantile, one block of R vectors per
  decision maker (a run of rows with one id whose regressors, id, alt and
  error components are present, whatever the response), taken by the
  choice set of that decision maker;
- the simulated log-likelihood, its gradient and the sum of the per-set
  score outer products over the sets with a chosen row;
- the MLE by Newton (Hessian by differences of the gradient) to
  max|g| < 1e-10, and the standard errors under COVEST=OP (B^-1), HESSIAN
  (H^-1, H the negated Hessian) and QML (H^-1 B H^-1);
- one TEST under COVEST=OP: Wald (Rb - r)'(R V R')^-1 (Rb - r), LR
  2(L - L_r) and LM g_r' B_r^-1 g_r at the restricted MLE, with their
  chi-square upper p-values;
- the probability of every usable row as the chosen one, the other rows
  not chosen (OUT= P=), and the linear predictor with the coefficients
  averaged over the draws (XBETA=).
"""
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CSV = os.path.join(HERE, "mxl_reference.csv")
EXPECTED = os.path.join(HERE, "expected.json")

PARAMS = ["x1", "x2_M", "x2_S", "x3_M", "x3_S", "x4_M", "x4_S", "e1_STD", "e2_STD"]
COLUMNS = ["id", "alt", "choice", "x1", "x2", "x3", "x4", "e1", "e2"]
R = 50
SEED = 12345
HALTON_STARTS = (11, 37)
# The lower bound of an error component's scale.
EC_SCALE_MIN = 2.0 ** -26.5
SQRT3 = 1.7320508075688772
MODULUS = 2147483647
MULTIPLIER = 397204094
BASES = (2, 3, 5, 7, 11)
TRUE = np.array([-1.0, 0.8, 0.6, -0.5, 0.7, -0.5, 0.3, 0.8, 0.6])
# Two points where the tests evaluate without iterating.
POINTS = {
    "a": [-0.9, 0.7, 0.5, -0.4, 0.6, -0.6, 0.4, 0.7, 0.5],
    "b": [-1.2, 1.0, -0.3, -0.2, 0.9, -1.0, 0.8, 1.1, 0.2],
}


# ------------------------------------------------------------ numbers --

def normal_quantile(u):
    """Phi^-1(u) by a rational first guess and two Halley steps on erfc:
    within a few ulps over (0, 1)."""
    a = [-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
         1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00]
    b = [-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
         6.680131188771972e+01, -1.328068155288572e+01]
    c = [-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
         -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00]
    d = [7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
         3.754408661907416e+00]
    lo = 0.02425
    if u < lo:
        q = math.sqrt(-2 * math.log(u))
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) / \
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1)
    elif u > 1 - lo:
        q = math.sqrt(-2 * math.log(1 - u))
        x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) / \
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1)
    else:
        q = u - 0.5
        r = q * q
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q / \
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1)
    for _ in range(2):
        e = 0.5 * math.erfc(-x / math.sqrt(2)) - u
        step = e * math.sqrt(2 * math.pi) * math.exp(x * x / 2)
        x = x - step / (1 + x * step / 2)
    return x


def radical_inverse(index, base):
    result, f = 0.0, 1.0 / base
    while index > 0:
        result += f * (index % base)
        index //= base
        f /= base
    return result


def lehmer(seed):
    seed = seed * MULTIPLIER % MODULUS
    return seed, seed / MODULUS


def draw_blocks(count, kind, start):
    """count blocks of R vectors (x1 0, x2, x3, x4, e1, e2); the final seed."""
    blocks = np.zeros((count, R, 6))
    seed = SEED
    for k in range(count):
        for r in range(R):
            if kind == "PSEUDO":
                us = []
                for _ in range(5):
                    seed, u = lehmer(seed)
                    us.append(u)
            else:
                h = start + R * k + r
                us = [radical_inverse(h, b) for b in BASES]
            blocks[k, r] = [0.0, normal_quantile(us[0]), 2 * us[1] - 1, normal_quantile(us[2]),
                            normal_quantile(us[3]), (2 * us[4] - 1) * SQRT3]
    return blocks, seed


# ----------------------------------------------------------------- data --

def generate(path):
    """400 decision makers choosing among 4 alternatives (every fifth among
    3) by the model itself with true parameters TRUE; decision maker 200 has
    no responses, and the second row of decision maker 50 lacks e1."""
    rng = np.random.default_rng(29)
    rows = []
    for dm in range(1, 401):
        m = 3 if dm % 5 == 0 else 4
        x = np.column_stack([rng.uniform(0, 2, m), rng.uniform(-1, 1, m), rng.uniform(0, 3, m),
                             rng.uniform(0, 4, m)])
        z = np.column_stack([rng.uniform(0, 1, m), rng.integers(0, 2, m)])
        beta = np.array([TRUE[0], TRUE[1] + TRUE[2] * rng.standard_normal(),
                         TRUE[3] + TRUE[4] * rng.uniform(-1, 1), math.exp(TRUE[5] + TRUE[6] * rng.standard_normal())])
        v = x @ beta + TRUE[7] * rng.standard_normal() * z[:, 0] + TRUE[8] * rng.uniform(-SQRT3, SQRT3) * z[:, 1]
        v = v + rng.gumbel(size=m)
        chosen = int(np.argmax(v))
        for j in range(m):
            y = "" if dm == 200 else str(1 if j == chosen else 0)
            e1 = "" if (dm == 50 and j == 1) else "%.4f" % z[j, 0]
            rows.append([str(dm), str(j + 1), y] + ["%.4f" % t for t in x[j]] + [e1, "%d" % z[j, 1]])
    with open(path, "w") as f:
        f.write(",".join(COLUMNS) + "\n")
        for row in rows:
            f.write(",".join(row) + "\n")


def read(path):
    with open(path) as f:
        names = f.readline().strip().split(",")
        data = []
        for line in f:
            cells = line.strip().split(",")
            data.append([float(c) if c not in ("", ".") else math.nan for c in cells])
    return names, np.array(data)


class Model:
    """The usable rows grouped into choice sets, each with its block."""

    def __init__(self, data):
        idx = {n: i for i, n in enumerate(COLUMNS)}
        self.data = data
        x_cols = [idx[c] for c in ("x1", "x2", "x3", "x4")]
        z_cols = [idx[c] for c in ("e1", "e2")]
        need = x_cols + z_cols + [idx["id"], idx["alt"]]
        draw_usable = ~np.isnan(data[:, need]).any(axis=1)
        self.usable_predict = draw_usable
        self.blocks_of_row = np.full(len(data), -1)
        ordinal, last = -1, None
        for i in range(len(data)):
            if not draw_usable[i]:
                continue
            if last is None or data[i, idx["id"]] != last:
                ordinal += 1
                last = data[i, idx["id"]]
            self.blocks_of_row[i] = ordinal
        self.block_count = ordinal + 1
        self.x_cols, self.z_cols, self.idx = x_cols, z_cols, idx

    def sets(self, predict):
        """(row indices, chosen position or -1, block) per set."""
        y = self.data[:, self.idx["choice"]]
        usable = self.usable_predict & (predict | ~np.isnan(y))
        out, cur, last = [], [], None
        for i in range(len(self.data)):
            if not usable[i]:
                continue
            key = self.data[i, self.idx["id"]]
            if cur and key != last:
                out.append(cur)
                cur = []
            cur.append(i)
            last = key
        if cur:
            out.append(cur)
        result = []
        for rows in out:
            chosen = -1
            for p, i in enumerate(rows):
                if not math.isnan(y[i]) and math.trunc(y[i]) != 0:
                    chosen = p
            result.append((rows, chosen, self.blocks_of_row[rows[0]]))
        return result


def set_terms(theta, X, Z, c, D):
    """ln P of row c of one set and its gradient (every other row not chosen)."""
    b1, m2, s2, m3, s3, m4, s4, g1, g2 = theta
    beta = np.column_stack([np.full(R, b1), m2 + s2 * D[:, 1], m3 + s3 * D[:, 2], np.exp(m4 + s4 * D[:, 3])])
    V = beta @ X.T + np.outer(g1 * D[:, 4], Z[:, 0]) + np.outer(g2 * D[:, 5], Z[:, 1])  # R x m
    E = np.exp(V - V[:, [c]])
    L = 1.0 / E.sum(axis=1)
    Ljr = E * L[:, None]
    # dV_jr / dtheta: R x m x 9
    dV = np.zeros((R, X.shape[0], 9))
    dV[:, :, 0] = X[None, :, 0]
    dV[:, :, 1] = X[None, :, 1]
    dV[:, :, 2] = X[None, :, 1] * D[:, [1]]
    dV[:, :, 3] = X[None, :, 2]
    dV[:, :, 4] = X[None, :, 2] * D[:, [2]]
    dV[:, :, 5] = beta[:, [3]] * X[None, :, 3]
    dV[:, :, 6] = beta[:, [3]] * X[None, :, 3] * D[:, [3]]
    dV[:, :, 7] = D[:, [4]] * Z[None, :, 0]
    dV[:, :, 8] = D[:, [5]] * Z[None, :, 1]
    inner = dV[:, c, :] - np.einsum("rj,rjp->rp", Ljr, dV)
    q = (L[:, None] * inner).sum(axis=0) / L.sum()
    return math.log(L.mean()), q, beta


def padded_terms(theta, X, Z, M, C, D):
    """ln P of the marked row of every set and its gradient, sets padded to
    4 rows (M marks the real ones): S, S x 9, and the coefficients S x R x 4."""
    b1, m2, s2, m3, s3, m4, s4, g1, g2 = theta
    S = X.shape[0]
    beta = np.stack([np.full((S, R), b1), m2 + s2 * D[:, :, 1], m3 + s3 * D[:, :, 2],
                     np.exp(m4 + s4 * D[:, :, 3])], axis=2)  # S x R x 4
    V = np.einsum("srk,sjk->srj", beta, X) + (g1 * D[:, :, [4]]) * Z[:, None, :, 0] + \
        (g2 * D[:, :, [5]]) * Z[:, None, :, 1]  # S x R x m
    Vc = np.take_along_axis(V, C[:, None, None].repeat(R, axis=1), axis=2)
    E = np.where(M[:, None, :], np.exp(V - Vc), 0.0)
    L = 1.0 / E.sum(axis=2)  # S x R
    Ljr = E * L[:, :, None]
    dV = np.zeros(V.shape + (9,))
    dV[..., 0] = X[:, None, :, 0]
    dV[..., 1] = X[:, None, :, 1]
    dV[..., 2] = X[:, None, :, 1] * D[:, :, [1]]
    dV[..., 3] = X[:, None, :, 2]
    dV[..., 4] = X[:, None, :, 2] * D[:, :, [2]]
    dV[..., 5] = beta[:, :, [3]] * X[:, None, :, 3]
    dV[..., 6] = beta[:, :, [3]] * X[:, None, :, 3] * D[:, :, [3]]
    dV[..., 7] = D[:, :, [4]] * Z[:, None, :, 0]
    dV[..., 8] = D[:, :, [5]] * Z[:, None, :, 1]
    dVc = np.take_along_axis(dV, C[:, None, None, None].repeat(R, axis=1).repeat(9, axis=3), axis=2)[:, :, 0, :]
    inner = dVc - np.einsum("srj,srjp->srp", Ljr, dV)
    q = (L[:, :, None] * inner).sum(axis=1) / L.sum(axis=1)[:, None]
    return np.log(L.mean(axis=1)), q, beta


class Evaluator:
    def __init__(self, model, blocks):
        self.model, self.blocks = model, blocks
        self.est = self.pad([(rows, c, k) for rows, c, k in model.sets(False) if c >= 0])

    def pad(self, sets):
        d = self.model.data
        S = len(sets)
        X, Z = np.zeros((S, 4, 4)), np.zeros((S, 4, 2))
        M = np.zeros((S, 4), dtype=bool)
        C = np.zeros(S, dtype=int)
        K = np.zeros(S, dtype=int)
        for s, (rows, c, k) in enumerate(sets):
            m = len(rows)
            X[s, :m] = d[np.ix_(rows, self.model.x_cols)]
            Z[s, :m] = d[np.ix_(rows, self.model.z_cols)]
            M[s, :m] = True
            C[s], K[s] = c, k
        return X, Z, M, C, self.blocks[K]

    def evaluate(self, theta):
        X, Z, M, C, D = self.est
        lp, q, _ = padded_terms(np.asarray(theta, dtype=float), X, Z, M, C, D)
        return float(lp.sum()), q.sum(axis=0), q.T @ q

    def predictions(self, theta):
        """P= and XBETA= per data row (NaN where the row is not used)."""
        n = len(self.model.data)
        p, xb = np.full(n, math.nan), np.full(n, math.nan)
        d = self.model.data
        for rows, _, k in self.model.sets(True):
            X, Z, M, C, D = self.pad([(rows, pos, k) for pos in range(len(rows))])
            lp, _, beta = padded_terms(np.asarray(theta, dtype=float), X, Z, M, C, D)
            for pos, i in enumerate(rows):
                p[i] = math.exp(lp[pos])
                xb[i] = d[i, self.model.x_cols] @ beta[pos].mean(axis=0)
        return p, xb


def newton(ev, theta):
    theta = np.array(theta, dtype=float)
    ll, g, _ = ev.evaluate(theta)
    for _ in range(200):
        if np.max(np.abs(g)) < 1e-10:
            break
        H = np.zeros((9, 9))
        for i in range(9):
            h = 1e-5 * max(1.0, abs(theta[i]))
            t = theta.copy()
            t[i] += h
            gu = ev.evaluate(t)[1]
            t[i] -= 2 * h
            gd = ev.evaluate(t)[1]
            H[:, i] = (gu - gd) / (2 * h)
        H = (H + H.T) / 2
        # Where -H is not positive definite, shift it until it is.
        shift = max(0.0, np.max(np.linalg.eigvalsh(H)) * 1.01 + 1e-8) if np.max(np.linalg.eigvalsh(H)) >= 0 else 0.0
        step = np.linalg.solve(-H + shift * np.eye(9), g)
        t = 1.0
        for _ in range(60):
            cand = theta + t * step
            lc, gc, _ = ev.evaluate(cand)
            if np.isfinite(lc) and np.all(np.isfinite(gc)) and lc >= ll - 1e-9 * abs(ll):
                break
            t /= 2
        theta, ll, g = cand, lc, gc
        if "--verbose" in sys.argv:
            print("newton", ll, np.max(np.abs(g)), t, file=sys.stderr)
    ll, g, B = ev.evaluate(theta)
    assert np.max(np.abs(g)) < 1e-10, g
    return theta, ll, g, B


def negated_hessian(ev, theta):
    """-d2 lnL by central differences of the analytic gradient."""
    H = np.zeros((9, 9))
    for i in range(9):
        h = 1e-5 * max(1.0, abs(theta[i]))
        t = np.array(theta, dtype=float)
        t[i] += h
        gu = ev.evaluate(t)[1]
        t[i] -= 2 * h
        gd = ev.evaluate(t)[1]
        H[:, i] = (gu - gd) / (2 * h)
    return -(H + H.T) / 2


def newton_fixed(ev, theta, fixed):
    """The MLE with the parameters at the indices of FIXED held at their
    values in THETA."""
    theta = np.array(theta, dtype=float)
    free = [i for i in range(9) if i not in fixed]
    ll, g, _ = ev.evaluate(theta)
    for _ in range(200):
        if np.max(np.abs(g[free])) < 1e-10:
            break
        H = -negated_hessian(ev, theta)[np.ix_(free, free)]
        step = np.zeros(9)
        step[free] = np.linalg.solve(-H, g[free])
        t = 1.0
        for _ in range(60):
            cand = theta + t * step
            lc, gc, _ = ev.evaluate(cand)
            if np.isfinite(lc) and lc >= ll - 1e-9 * abs(ll):
                break
            t /= 2
        theta, ll, g = cand, lc, gc
    ll, g, B = ev.evaluate(theta)
    assert np.max(np.abs(g[free])) < 1e-10, g
    return theta, ll, g, B


# The TEST of the fixture: statement, label, and the parameters it sets to
# constants.
TEST = ("TEST 'means' x1 = -1, x2_M = 1 / ALL;", "means", {0: -1.0, 1: 1.0})


def test_statistics(ev, theta, ll, cov):
    _, label, fixed = TEST
    idx = sorted(fixed)
    start = np.array(theta, dtype=float)
    for i in idx:
        start[i] = fixed[i]
    theta_r, ll_r, g_r, B_r = newton_fixed(ev, start, idx)
    d = np.array([theta[i] - fixed[i] for i in idx])
    stats = {"Wald": float(d @ np.linalg.solve(cov[np.ix_(idx, idx)], d)), "LR": 2 * (ll - ll_r),
             "LM": float(g_r @ np.linalg.solve(B_r, g_r))}
    assert len(idx) == 2  # the chi-square upper tail with 2 degrees of freedom is exp(-x/2)
    rows = [{"test": label, "type": t, "statistic": stats[t], "df": 2, "prob_chisq": math.exp(-stats[t] / 2)}
            for t in ("Wald", "LR", "LM")]
    return {"statement": TEST[0], "restricted_estimates": theta_r.tolist(), "restricted_loglik": ll_r,
            "rows": rows}


def check_gradient(ev, theta):
    _, g, _ = ev.evaluate(np.array(theta))
    for i in range(9):
        h = 1e-5 * max(1.0, abs(theta[i]))
        t = np.array(theta, dtype=float)
        t[i] += h
        up = ev.evaluate(t)[0]
        t[i] -= 2 * h
        down = ev.evaluate(t)[0]
        fd = (up - down) / (2 * h)
        assert abs(fd - g[i]) < 1e-6 * max(1.0, abs(fd)), (i, fd, g[i])


def nan_to_none(v):
    return [None if math.isnan(t) else float(t) for t in v]


def compute():
    _, data = read(CSV)
    model = Model(data)
    out = {"params": PARAMS, "draws": R, "block_count": model.block_count,
           "cases": len([s for s in model.sets(False) if s[1] >= 0]), "runs": {}}
    for kind, start in (("HALTON", HALTON_STARTS[0]), ("HALTON", HALTON_STARTS[1]), ("PSEUDO", None)):
        blocks, seed = draw_blocks(model.block_count, kind, start)
        ev = Evaluator(model, blocks)
        name = kind if kind == "PSEUDO" else "HALTON%d" % start
        run = {"points": {}}
        if kind == "PSEUDO":
            run["rand_state"] = seed
        for label, theta in POINTS.items():
            check_gradient(ev, theta)
            ll, g, B = ev.evaluate(np.array(theta))
            se = np.sqrt(np.diag(np.linalg.inv(B)))
            run["points"][label] = {"params": theta, "loglik": ll, "gradient": g.tolist(),
                                    "max_abs_gradient": float(np.max(np.abs(g))), "op_stderr": se.tolist()}
        out["runs"][name] = run
        if kind == "PSEUDO":
            # Under these draws the likelihood rises as e2's scale falls:
            # the fit ends with it at its lower bound, the gradient pointing
            # below it, and the covariance of the other parameters.
            theta0 = np.array(POINTS["a"], dtype=float)
            theta0[8] = EC_SCALE_MIN
            theta, ll, g, B = newton_fixed(ev, theta0, [8])
            assert g[8] < 0, g
            free = list(range(8))
            cov = np.zeros((9, 9))
            cov[np.ix_(free, free)] = np.linalg.inv(B[np.ix_(free, free)])
        else:
            # From the start the tests give qrv; error-component scales are
            # bounded positive there, so a maximum at a negative one is left
            # for its mirror image.
            theta, ll, g, B = newton(ev, POINTS["a"])
            while np.any(theta[7:] < 0):
                theta, ll, g, B = newton(ev, np.concatenate([theta[:7], np.abs(theta[7:])]))
            cov = np.linalg.inv(B)
        p, xb = ev.predictions(theta)
        stderr = np.sqrt(np.diag(cov)).tolist()
        if kind == "PSEUDO":
            # A scale held at its bound has no standard error.
            stderr[8] = None
        run["fit"] = {"estimates": theta.tolist(), "loglik": ll, "op_stderr": stderr,
                      "op_cov": cov.tolist(), "p": nan_to_none(p), "xbeta": nan_to_none(xb)}
        if start == HALTON_STARTS[0]:
            # The other covariance estimators and the TEST, for one run.
            h_inv = np.linalg.inv(negated_hessian(ev, theta))
            qml = h_inv @ B @ h_inv
            run["fit"]["hessian_stderr"] = np.sqrt(np.diag(h_inv)).tolist()
            run["fit"]["qml_stderr"] = np.sqrt(np.diag(qml)).tolist()
            run["fit"]["test"] = test_statistics(ev, theta, ll, cov)
        out["runs"][name] = run
    return out


def close(a, b, rel=1e-9):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k], rel) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y, rel) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        if a is None or b is None:
            return a is b
        return abs(a - b) <= rel * max(1.0, abs(b))
    return a == b


def main():
    if "--generate" in sys.argv:
        generate(CSV)
    out = compute()
    if "--check" in sys.argv:
        with open(EXPECTED) as f:
            committed = json.load(f)
        if not close(out, committed):
            print("expected.json differs from the values recomputed from mxl_reference.csv")
            return 1
        return 0
    with open(EXPECTED, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
