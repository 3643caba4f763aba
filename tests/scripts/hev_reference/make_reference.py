#!/usr/bin/python3
"""Reference values of heteroscedastic extreme value fits for the end-to-end
tests.

    make_reference.py             read hev_reference.csv, write expected.json
    make_reference.py --check     the same, but compare with the committed
                                  expected.json instead of writing it
    make_reference.py --generate  draw hev_reference.csv anew (fixed seed),
                                  then write expected.json

The model is  MODEL choice = asc2 asc3 asc4 cost time / TYPE=HEV CHOICE=(mode);
with ID pid.  Everything is computed here from the formulas of the system's
own definition, independently of its code, with numpy only:

- per choice set with chosen row i and other rows j (response 0),
  P_i = integral over (0, inf) of e^-x exp(-sum_j e^-E_j(x)) dx with
  E_j = (V_i - ln(x)/s_i - V_j) s_j; the scale of mode 1 is 1 and
  SCALE2..SCALE4 follow the coefficients (with UNITSCALE=(3): SCALE1,
  SCALE2, SCALE4);
- the Gauss-Laguerre sum over numpy.polynomial.laguerre.laggauss nodes, or
  the adaptive trapezoidal rule of the system's integrator, transcribed
  here (nodes u0 e^(+-kh) with u0 = 0.001, h = 0.3, eps = 1e-4, at most ten
  halvings, the first value below 1e-8 of each integral raised to 1e-8);
- the analytic gradient of logL (checked against central differences), the
  sum B of per-set score outer products, the Hessian by central differences
  of the gradient;
- the MLE by Newton to max|g| < 1e-10 (adaptive rule: 1e-6); the 12-point
  rule at the true values only (its likelihood has no maximum here); standard
  errors under COVEST=HESSIAN (H^-1), OP (B^-1), QML (H^-1 B H^-1);
- AIC = 2(K + f), SBC = 2f + K ln N;
- the test SCALE2 = SCALE3 = SCALE4 = 1: Wald, LR and LM as the
  conditional-logit reference forms them;
- the conditional-logit MLE (the preliminary fit's solution);
- OUT= P= (always the adaptive rule) and XBETA= at the MLE.
"""
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CSV = os.path.join(HERE, "hev_reference.csv")
EXPECTED = os.path.join(HERE, "expected.json")

COEFS = ["asc2", "asc3", "asc4", "cost", "time"]
SCALES = ["SCALE2", "SCALE3", "SCALE4"]
PARAMS = COEFS + SCALES
COLUMNS = ["pid", "mode", "choice"] + COEFS
J = 4
L = len(COEFS)
SEED = 27
TRUE_BETA = np.array([0.4, -0.3, 0.6, -0.8, -0.5])
TRUE_SCALE = np.array([1.0, 0.8, 1.3, 2.0])
COVESTS = ("HESSIAN", "OP", "QML")
EXP_LO = -708.3964185


# ----------------------------------------------------------------- data --

def generate(path):
    """500 decision makers choosing among 4 modes with Gumbel errors of
    scale 1/s_j; decision maker 5 lacks mode 4, an unchosen row of 7 lacks
    its cost (it leaves the fit and has no prediction), an unchosen row of
    11 its response (it leaves the fit but is predicted)."""
    rng = np.random.default_rng(SEED)
    cost_range = [(1.0, 4.0), (0.5, 3.5), (0.5, 4.0), (0.5, 3.0)]
    time_range = [(0.3, 3.0), (0.5, 3.0), (0.5, 2.5), (0.5, 3.5)]
    rows = []
    for pid in range(1, 501):
        util, cells = [], []
        modes = range(1, J) if pid == 5 else range(1, J + 1)
        for mode in modes:
            cost = round(rng.uniform(*cost_range[mode - 1]), 2)
            time = round(rng.uniform(*time_range[mode - 1]), 2)
            asc = [1 if mode == k else 0 for k in (2, 3, 4)]
            x = np.array(asc + [cost, time], dtype=float)
            eps = -math.log(-math.log(rng.uniform())) / TRUE_SCALE[mode - 1]
            util.append(x @ TRUE_BETA + eps)
            cells.append([pid, mode, 0] + asc + [cost, time])
        cells[int(np.argmax(util))][2] = 1
        rows.extend(cells)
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
    """The fit's choice sets (rows with regressors, key and a finite
    response) and the prediction pass's (the response untested)."""

    def __init__(self, data):
        self.data = data
        self.x = data[:, 3:]
        pid, mode, y = data[:, 0], data[:, 1], data[:, 2]
        self.mode = mode.astype(int)
        self.y = y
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


def scale_index(unit):
    """Parameter index (counted from the first scale) of each mode's scale,
    or None for a scale fixed at 1."""
    out, nxt = [], 0
    for m in range(1, J + 1):
        fixed = (m in unit) if unit else m == 1
        out.append(None if fixed else nxt)
        nxt += 0 if fixed else 1
    return out


# ------------------------------------------------------------ integrals --

def laguerre(order):
    x, w = np.polynomial.laguerre.laggauss(order)
    keep = w > 1.491668147e-154
    return x[keep], w[keep]


class Adaptive:
    """The system's integrator over (0, inf) with node map x = u: the
    trapezoidal rule in ln u from u0 = 0.001, step 0.3, eps 1e-4, ten
    halvings; f is vectorised and the first value below 1e-8 in evaluation
    order is raised to 1e-8."""
    EPS, U0, H, PASSES, BIG = 1e-4, 0.001, 0.3, 10, 1.3407807929943e154

    def __init__(self, f):
        self.f = f
        self.raise_first = True

    def raised(self, v):
        """v with its first value below 1e-8 raised, while the flag is up."""
        if self.raise_first:
            tiny = np.flatnonzero(np.abs(v) < 1e-8)
            if len(tiny):
                v = v.copy()
                v[tiny[0]] = 1e-8
                self.raise_first = False
        return v

    def terms(self, u):
        return u * self.raised(self.f(u))

    def sweep(self, factor_exp, total):
        """Terms at u0 e^(k factor_exp), k = 1.., until three are
        negligible against the running sum; returns (sum, count). Values are
        formed a chunk at a time but raised and summed in node order, and
        nothing past the stop counts."""
        tol = 0.33333333333333 * self.EPS
        k0, chunk = 1, 64
        prev2 = prev1 = self.BIG
        while True:
            ks = np.arange(k0, k0 + chunk)
            u = self.U0 * np.exp(factor_exp * ks)
            v = self.f(u)
            for i in range(chunk):
                vi = v[i]
                if self.raise_first and abs(vi) < 1e-8:
                    vi = 1e-8
                    self.raise_first = False
                ti = u[i] * vi
                total += ti
                if abs(prev2) + abs(prev1) + abs(ti) <= abs(tol * total):
                    return total, int(ks[i])
                prev2, prev1 = prev1, ti
            k0 += chunk

    def integrate(self):
        eps, h = self.EPS, self.H
        t0 = self.terms(np.array([self.U0]))[0]
        if abs(t0) < (1.0 / eps) / sys.float_info.max:
            raise ArithmeticError("vanishing centre term")
        total, n_right = self.sweep(h, 0.0)
        total, n_left = self.sweep(-h, total)
        est = (total + t0) * h
        prev = est
        for _ in range(self.PASSES):
            right = self.U0 * math.exp(h / 2) * np.exp(h * np.arange(n_right + 1))
            left = self.U0 * math.exp(-h / 2) * np.exp(-h * np.arange(n_left + 1))
            s = self.terms(np.concatenate([right, left])).sum()
            est = (s * h + est) / 2.0
            h /= 2.0
            n_right, n_left = 2 * n_right, 2 * n_left
            if abs(prev - est) < max(abs(math.sqrt(eps) * est), eps):
                return est
            prev = est
        raise ArithmeticError("no convergence in ten halvings")


# ------------------------------------------------------------ likelihood --

class Model:
    def __init__(self, frame, unit=(), method="laguerre", order=40):
        self.frame = frame
        self.idx = scale_index(list(unit))
        self.n = L + sum(1 for i in self.idx if i is not None)
        self.method = method
        self.nodes = laguerre(order) if method == "laguerre" else None

    def scales(self, b):
        return np.array([1.0 if i is None else b[L + i] for i in self.idx])

    def set_terms(self, rows, i, b, y=None):
        """V_i, a_i, the other rows' V_j, s_j, x_j, modes, and the scales."""
        fr = self.frame
        y = fr.y[rows] if y is None else y
        v = fr.x[rows] @ b[:L]
        s = self.scales(b)
        k = list(rows).index(i)
        others = [r for r in range(len(rows)) if np.isfinite(y[r]) and math.trunc(y[r]) == 0]
        return v[k], 1.0 / s[fr.mode[i] - 1], v[others], s[fr.mode[rows[others]] - 1], \
            fr.x[rows[others]], fr.mode[rows[others]], s

    def integrand_parts(self, x, vi, ai, vo, so):
        lx = np.log(x)
        d = vi - np.outer(lx, np.full(len(vo), ai)) - vo[None, :]
        e = d * so[None, :]
        if len(vo) and e.min() <= -709.782712893384:
            sys.exit("a node term would overflow; the reference does not model the guard")
        f = np.exp(-e)
        g = np.exp(-f.sum(axis=1))
        return lx, d, f, g

    def set_derivs(self, rows, i, b, want_grad):
        """P and dP/db of chosen row i."""
        fr = self.frame
        vi, ai, vo, so, xo, mo, s = self.set_terms(rows, i, b)
        xi = fr.x[i]
        mi = fr.mode[i]

        def values(x):
            """Columns: g, then the n derivative integrands (without e^-x)."""
            lx, d, f, g = self.integrand_parts(x, vi, ai, vo, so)
            out = [g]
            if want_grad:
                sf = f * so[None, :]
                for k in range(L):
                    out.append(g * (sf @ (xi[k] - xo[:, k])))
                for m in range(1, J + 1):
                    if self.idx[m - 1] is None:
                        continue
                    z = (f * d)[:, mo == m].sum(axis=1)
                    if m == mi:
                        z = z + ai * ai * lx * sf.sum(axis=1)
                    out.append(g * z)
            return np.array(out)

        if self.method == "laguerre":
            x, w = self.nodes
            vals = values(x) @ w
            return vals[0], vals[1:]
        p = Adaptive(lambda u: np.exp(-u) * values(u)[0]).integrate()
        grads = []
        if want_grad:
            for c in range(1, self.n + 1):
                # A scale absent from the set: derivative 0 without an integral.
                if c > L:
                    m = [mm for mm in range(1, J + 1) if self.idx[mm - 1] == c - 1 - L][0]
                    if m != mi and not (mo == m).any():
                        grads.append(0.0)
                        continue
                grads.append(Adaptive(lambda u, c=c: np.exp(-u) * values(u)[c]).integrate())
        return p, np.array(grads)

    def evaluate(self, b, want_grad=True):
        """logL, gradient and B = sum of per-set g g'."""
        ll, g, bop = 0.0, np.zeros(self.n), np.zeros((self.n, self.n))
        for rows, c in zip(self.frame.fit_sets, self.frame.chosen):
            p, d = self.set_derivs(rows, c, b, want_grad)
            ll += math.log(p)
            if want_grad:
                gs = d / p
                g += gs
                bop += np.outer(gs, gs)
        return ll, g, bop

    def hessian(self, b, step=1e-5):
        n = self.n
        h = np.zeros((n, n))
        for i in range(n):
            e = np.zeros(n)
            e[i] = step * max(1.0, abs(b[i]))
            h[:, i] = (self.evaluate(b + e)[1] - self.evaluate(b - e)[1]) / (2 * e[i])
        return (h + h.T) / 2

    def predictions(self, b):
        fr = self.frame
        p = np.full(len(fr.data), math.nan)
        xb = np.full(len(fr.data), math.nan)
        for rows in fr.pred_sets:
            y = fr.y[rows].copy()
            chosen = [r for r in range(len(rows)) if np.isfinite(y[r]) and math.trunc(y[r]) != 0]
            if chosen:
                y[chosen[-1]] = 0.0
            else:
                y[:] = 0.0
            for r in range(len(rows)):
                yy = y.copy()
                yy[r] = 1.0
                vi, ai, vo, so, _, _, _ = self.set_terms(rows, rows[r], b, yy)
                p[rows[r]] = Adaptive(lambda u: np.exp(-u) * self.integrand_parts(u, vi, ai, vo, so)[3]).integrate()
                xb[rows[r]] = fr.x[rows[r]] @ b[:L]
        return p, xb


def check_gradient(model, b):
    ll, g, _ = model.evaluate(b)
    fd = np.zeros(model.n)
    for i in range(model.n):
        e = np.zeros(model.n)
        e[i] = 1e-6 * max(1.0, abs(b[i]))
        fd[i] = (model.evaluate(b + e, False)[0] - model.evaluate(b - e, False)[0]) / (2 * e[i])
    if np.abs(g - fd).max() > 1e-6 * max(1.0, np.abs(g).max()):
        sys.exit(f"analytic gradient disagrees with finite differences:\n{g}\n{fd}")


def newton(model, start, tol, rmat=None, rvec=None, slack=1e-12):
    """MLE subject to R b = r by Newton on b = b0 + Z t (Hessian by
    differences of the gradient), damped towards the gradient while the
    negated Hessian is not positive definite or the step lowers logL by more
    than slack relative (the adaptive rule's logL is not smooth at its
    accuracy, so it gets a wider slack)."""
    n = model.n
    if rmat is None:
        z, b0 = np.eye(n), np.zeros(n)
    else:
        _, sv, vt = np.linalg.svd(rmat)
        z = vt[int((sv > 1e-12 * sv.max()).sum()):].T
        b0 = rmat.T @ np.linalg.solve(rmat @ rmat.T, rvec)
    t = z.T @ (start - b0)
    for _ in range(60):
        b = b0 + z @ t
        ll, g, _ = model.evaluate(b)
        gz = z.T @ g
        if os.environ.get("HEV_REF_TRACE"):
            print("newton", model.method, model.n, ll, np.abs(gz).max(), file=sys.stderr, flush=True)
        if np.abs(gz).max() < tol:
            return b, z
        a = -(z.T @ model.hessian(b) @ z)
        # Newton's step where the negated Hessian is positive definite and the
        # step raises logL (within slack); else damped towards the gradient.
        lam = 0.0
        for _ in range(60):
            try:
                np.linalg.cholesky(a + lam * np.eye(len(gz)))
                step = np.linalg.solve(a + lam * np.eye(len(gz)), gz)
                if model.evaluate(b0 + z @ (t + step), False)[0] >= ll - slack * abs(ll):
                    break
            except np.linalg.LinAlgError:
                pass
            lam = max(1e-3 * np.abs(np.diag(a)).max(), 4 * lam)
        t = t + step
    sys.exit(f"Newton did not converge: max|Z'g| = {np.abs(gz).max()} at {b}")


def fit_record(model, b, z, free):
    ll, g, bop = model.evaluate(b)
    h_neg = -model.hessian(b)
    n_sets = len(model.frame.fit_sets)
    f = -ll

    def proj_inv(m):
        return z @ np.linalg.inv(z.T @ m @ z) @ z.T
    p = np.linalg.inv(z.T @ h_neg @ z)
    covs = {"HESSIAN": proj_inv(h_neg), "OP": proj_inv(bop), "QML": z @ p @ (z.T @ bop @ z) @ p @ z.T}
    kinds = {}
    for kind, v in covs.items():
        se = [math.sqrt(v[i, i]) if v[i, i] > 1e-300 else None for i in range(len(b))]
        kinds[kind] = {"stderr": se, "cov": v.tolist()}
    return {
        "estimates": b.tolist(),
        "loglik": ll,
        "aic": 2 * (free + f),
        "sbc": 2 * f + free * math.log(n_sets),
        "max_abs_gradient": float(np.abs(z.T @ g).max()),
        "covest": kinds,
    }


def cl_mle(frame):
    """The conditional-logit MLE of the same rows (Newton, exact Hessian)."""
    b = np.zeros(L)
    for _ in range(100):
        g, h = np.zeros(L), np.zeros((L, L))
        for rows, c in zip(frame.fit_sets, frame.chosen):
            x = frame.x[rows]
            v = x @ b
            p = np.exp(v - v.max())
            p /= p.sum()
            xbar = p @ x
            g += frame.x[c] - xbar
            d = x - xbar
            h -= (d * p[:, None]).T @ d
        if np.abs(g).max() < 1e-12:
            return b
        b = b + np.linalg.solve(-h, g)
    sys.exit("conditional-logit Newton did not converge")


def gamma_q(a, x):
    """Regularised upper incomplete gamma Q(a, x) (series / continued
    fraction)."""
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


def scale_test(model, b_hat, ll_hat, covs):
    """TEST SCALE2 = 1, SCALE3 = 1, SCALE4 = 1 / ALL;"""
    rmat = np.zeros((3, model.n))
    for k in range(3):
        rmat[k, L + k] = 1.0
    rvec = np.ones(3)
    b_r, _ = newton(model, np.concatenate([b_hat[:L], np.ones(3)]), 1e-10, rmat, rvec)
    ll_r, g_r, bop_r = model.evaluate(b_r)
    h_inv = np.linalg.inv(model.hessian(b_r) * -1)
    v_r = {"HESSIAN": h_inv, "OP": np.linalg.inv(bop_r), "QML": h_inv @ bop_r @ h_inv}
    d = rmat @ b_hat - rvec
    out = {}
    for kind in COVESTS:
        cov = np.array(covs[kind]["cov"])
        stats = {"Wald": float(d @ np.linalg.solve(rmat @ cov @ rmat.T, d)), "LR": 2 * (ll_hat - ll_r),
                 "LM": float(g_r @ v_r[kind] @ g_r)}
        out[kind] = [{"test": "Test0", "type": t, "statistic": stats[t], "df": 3,
                      "prob_chisq": gamma_q(1.5, stats[t] / 2)} for t in ("Wald", "LR", "LM")]
    return {"restricted_estimates": b_r.tolist(), "restricted_loglik": ll_r, "tests": out}


# ------------------------------------------------------------------ main --

def reference(data):
    frame = Frame(data)
    n = len(PARAMS)
    truth = np.concatenate([TRUE_BETA, TRUE_SCALE[1:]])
    default = Model(frame)
    check_gradient(default, truth)
    b_cl = cl_mle(frame)
    b_hat, z = newton(default, np.concatenate([b_cl, np.ones(3)]), 1e-10)
    check_gradient(default, b_hat)
    fit = fit_record(default, b_hat, z, n)
    out = {
        "about": "made by make_reference.py from hev_reference.csv; do not edit by hand",
        "model": "MODEL choice = asc2 asc3 asc4 cost time / TYPE=HEV CHOICE=(mode); ID pid;",
        "params": PARAMS,
        "rows": len(data),
        "rows_used": frame.rows_used,
        "choice_sets": len(frame.fit_sets),
        "true_values": truth.tolist(),
        "cl_mle": b_cl.tolist(),
        "fit": fit,
        "test": scale_test(default, b_hat, fit["loglik"], fit["covest"]),
    }
    # On these data the 12-point rule's log-likelihood keeps rising as the
    # scales grow (its nodes are too coarse for them), so that rule is
    # compared at the true values only.
    out["intorder12_at_true_values"] = fit_record(Model(frame, order=12), truth, np.eye(n), n)
    # UNITSCALE=(3): the same model with utilities scaled by s3.
    unit3 = Model(frame, unit=(3,))
    s3 = b_hat[L + 1]
    b_u = np.concatenate([b_hat[:L] * s3, [1.0 / s3, b_hat[L] / s3, b_hat[L + 2] / s3]])
    out["fit_unitscale3"] = {"estimates": b_u.tolist(), "loglik": unit3.evaluate(b_u, False)[0],
                             "params": COEFS + ["SCALE1", "SCALE2", "SCALE4"]}
    out["at_true_values"] = fit_record(default, truth, np.eye(n), n)
    hardy = Model(frame, method="hardy")
    out["hardy_at_true_values"] = fit_record(hardy, truth, np.eye(n), n)
    b_h, z_h = newton(hardy, b_hat, 1e-6, slack=1e-6)
    out["fit_hardy"] = {"estimates": b_h.tolist(), "loglik": hardy.evaluate(b_h, False)[0]}
    p, xb = default.predictions(b_hat)
    out["predictions"] = {"p": [None if math.isnan(v) else float(v) for v in p],
                          "xb": [None if math.isnan(v) else float(v) for v in xb]}
    return out


def close(a, b, path="$"):
    """Whether two reference documents agree (numbers to 1e-8 relative)."""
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
        return "" if abs(a - b) <= 1e-8 * max(abs(a), abs(b), 1e-3) else f"{path}: {a} vs {b}"
    return "" if a == b else f"{path}: {a!r} vs {b!r}"


def main(argv):
    if argv not in ([], ["--generate"], ["--check"]):
        sys.exit(__doc__)
    if argv == ["--generate"]:
        generate(CSV)
    ref = reference(read_csv(CSV))
    if argv == ["--check"]:
        with open(EXPECTED) as f:
            m = close(json.load(f), json.loads(json.dumps(ref)))
        if m:
            sys.exit(f"expected.json differs from what hev_reference.csv gives: {m}")
        print("expected.json agrees with hev_reference.csv")
        return
    with open(EXPECTED, "w") as f:
        json.dump(ref, f, indent=1)
        f.write("\n")
    fit = ref["fit"]
    print("estimates", dict(zip(PARAMS, fit["estimates"])))
    print("logL", fit["loglik"], "AIC", fit["aic"], "SBC", fit["sbc"])
    print("HARDY", ref["fit_hardy"]["estimates"], ref["fit_hardy"]["loglik"])
    print("tests", [(r["type"], r["statistic"]) for r in ref["test"]["tests"]["OP"]])


if __name__ == "__main__":
    main(sys.argv[1:])
