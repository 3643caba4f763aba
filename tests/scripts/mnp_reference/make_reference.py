#!/usr/bin/python3
"""Reference values of multinomial probit evaluations and fits for the
end-to-end tests.

    make_reference.py             read mnp_reference.csv, write expected.json
    make_reference.py --check     the same, but compare with the committed
                                  expected.json instead of writing it
    make_reference.py --generate  draw mnp_reference.csv anew (fixed seed),
                                  then write expected.json

The model is
    BY grp; ID id;
    MODEL choice = asc2 asc4 asc7 cost time / TYPE=MNP CHOICE=(mode 1 2 4 7);
Group 1 has the codes 1 2 4 7, group 2 only 1 and 2 (its asc4 and asc7 are
0, so the design there is rank-deficient and those coefficients stay at
their starts). Everything is computed here from the system's definition,
with numpy, math.erfc and statistics.NormalDist only:

- parameters: coefficients, a standard deviation for every alternative not
  in UNITVARIANCE= (default: the two largest codes), a correlation for every
  pair of which neither is the list's last code (the reference);
- the differenced covariance Omega relative to the alternative of interest c
  from Sigma_ij = rho_ij sigma_i sigma_j, its Cholesky factor, the upper
  limits (x_c - x_e)'b, infinite for an alternative without a row;
- the GHK simulator with the model's uniforms: the Halton index starts at
  HALTONSTART= and grows by one per replication, bases 2, 3, ...; the
  pseudo-random uniforms are s = s * 397204094 mod (2^31 - 1), s / (2^31 - 1)
  from SEED=; one block of R (J - 2) uniforms per decision maker (a run of
  rows with design values, id and mode present, whatever the response),
  set k using block k;
- ln P summed over the sets (rows with a response), P clamped below at
  1.491668147e-154; the predictions of every row with design values present
  (its set's rows with or without response) and x'b;
- the gradient by forward-mode dual numbers through the same computation,
  the MLE by Newton (Hessian from central differences of the gradient) to
  max|g| < 1e-9, and the OP covariance (sum of the per-set score outer
  products, inverted); the binary group in closed form;
- at the fit: the standard errors of COVEST=HESSIAN (the negated Hessian,
  by central differences of the gradient, inverted), the OP covariance
  whole (OUTEST= COVOUT), P and x'b of every row (OUT=), and
  TEST asc4 = 0, asc7 = 0 / WALD LR LM: the restricted MLE by Newton
  over the other parameters, Wald with the fit's OP covariance, LR, LM with
  the inverse OP matrix at the restricted point, chi-square(2)
  probabilities exp(-x/2).
"""
import json
import math
import os
import statistics
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CSV = os.path.join(HERE, "mnp_reference.csv")
EXPECTED = os.path.join(HERE, "expected.json")

COEFS = ["asc2", "asc4", "asc7", "cost", "time"]
COLUMNS = ["grp", "id", "mode", "choice"] + COEFS
SEED = 30
TINY = 1.491668147e-154
MODULUS = 2147483647
MULTIPLIER = 397204094
PRIMES = [2, 3, 5, 7, 11, 13]
NORMAL = statistics.NormalDist()

# The evaluations the tests compare: (name, RANDNUM, SEED, NSIMUL, start).
START = [0.3, -0.4, 0.2, -0.7, -0.06, 1.2, 0.9, 0.3, -0.2, 0.25]
EVALUATIONS = [
    ("halton", "HALTON", 0, 20, START),
    ("pseudo", "PSEUDO", 4711, 20, START),
]
FIT_DRAWS = 20
# The TEST of the fit: these coefficients 0 (two restrictions).
TESTED = ["asc4", "asc7"]
VERBOSE = os.environ.get("MNP_REF_VERBOSE") is not None


# ----------------------------------------------------------------- data --

def generate(path):
    """Group 1: 250 decision makers over codes 1 2 4 7 with unequal
    variances and correlated errors; every sixth lacks code 4; one row
    without cost, one without response and one decision maker without any
    response. Group 2: 40 decision makers over codes 1 and 2."""
    rng = np.random.default_rng(SEED)
    beta = np.array([0.5, -0.3, 0.4, -0.9, -0.08])
    sd = np.array([1.0, 1.5, 0.8, 1.0])
    corr = np.array([[1, 0.5, 0.2, 0], [0.5, 1, -0.3, 0], [0.2, -0.3, 1, 0], [0, 0, 0, 1]])
    chol = np.linalg.cholesky(corr * np.outer(sd, sd))
    rows = []
    for grp, people, codes in ((1, 250, [1, 2, 4, 7]), (2, 40, [1, 2])):
        for pid in range(1, people + 1):
            present = [c for c in codes if not (grp == 1 and c == 4 and pid % 6 == 0)]
            e = chol @ rng.standard_normal(4)
            util, cells = [], []
            for a, code in enumerate([1, 2, 4, 7]):
                if code not in present:
                    continue
                cost = round(rng.uniform(0.5, 4.0), 2)
                time = round(rng.uniform(5, 40), 1)
                x = np.array([code == 2, code == 4, code == 7, cost, time], dtype=float)
                util.append(x @ beta + e[a])
                cells.append([grp, pid, code, 0] + [int(v) for v in x[:3]] + [cost, time])
            cells[int(np.argmax(util))][3] = 1
            rows.extend(cells)
    for pid, col in ((10, "cost"), (20, "choice")):
        r = next(r for r in rows if r[0] == 1 and r[1] == pid and r[3] == 0)
        r[COLUMNS.index(col)] = None
    for r in rows:
        if r[0] == 1 and r[1] == 30:
            r[3] = None
    with open(path, "w") as f:
        f.write(",".join(COLUMNS) + "\n")
        for r in rows:
            f.write(",".join("" if v is None else str(v) for v in r) + "\n")


def read_csv(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
        if header != COLUMNS:
            sys.exit(f"{path}: header {header}, expected {COLUMNS}")
        return np.array([[float(c) if c.strip() else math.nan for c in line.rstrip("\n").split(",")]
                         for line in f if line.strip()])


# -------------------------------------------------------- dual numbers --

class Dual:
    """A value and its derivatives with respect to the parameters."""
    __slots__ = ("v", "d")

    def __init__(self, v, d):
        self.v, self.d = v, d

    def __add__(self, o):
        return Dual(self.v + o.v, self.d + o.d) if isinstance(o, Dual) else Dual(self.v + o, self.d)

    __radd__ = __add__

    def __sub__(self, o):
        return Dual(self.v - o.v, self.d - o.d) if isinstance(o, Dual) else Dual(self.v - o, self.d)

    def __rsub__(self, o):
        return Dual(o - self.v, -self.d)

    def __mul__(self, o):
        if isinstance(o, Dual):
            return Dual(self.v * o.v, self.d * o.v + self.v * o.d)
        return Dual(self.v * o, self.d * o)

    __rmul__ = __mul__

    def __truediv__(self, o):
        if isinstance(o, Dual):
            return Dual(self.v / o.v, (self.d * o.v - self.v * o.d) / (o.v * o.v))
        return Dual(self.v / o, self.d / o)

    def __neg__(self):
        return Dual(-self.v, -self.d)


def const(v, n):
    return Dual(v, np.zeros(n))


def dsqrt(x):
    r = math.sqrt(x.v)
    return Dual(r, x.d / (2 * r))


def pdf(x):
    return math.exp(-x * x / 2) / math.sqrt(2 * math.pi)


def cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def dcdf(x):
    return Dual(cdf(x.v), pdf(x.v) * x.d)


def dquantile(p):
    z = NORMAL.inv_cdf(p.v)
    return Dual(z, p.d / pdf(z))


# ---------------------------------------------------------------- model --

class Layout:
    """The parameter layout of one BY group's alternatives."""

    def __init__(self, codes, unit=None):
        self.codes = codes
        self.J = len(codes)
        self.unit = unit if unit else codes[-2:]
        self.std_alt = [i for i, c in enumerate(codes) if c not in self.unit]
        ref = self.unit[-1]
        self.pairs = [(i, j) for i in range(self.J) for j in range(i) if codes[i] != ref and codes[j] != ref]
        self.n = len(COEFS) + len(self.std_alt) + len(self.pairs)
        self.names = COEFS + [f"STD_{codes[i]}" for i in self.std_alt] + \
            [f"RHO_{codes[i]}{codes[j]}" for i, j in self.pairs]

    def sigma(self, theta):
        """sigma_i and rho_ij as duals."""
        n = self.n
        k = len(COEFS)
        s = [const(1.0, n) for _ in range(self.J)]
        for m, a in enumerate(self.std_alt):
            s[a] = theta[k + m]
        r = [[const(1.0 if i == j else 0.0, n) for j in range(self.J)] for i in range(self.J)]
        for m, (i, j) in enumerate(self.pairs):
            r[i][j] = r[j][i] = theta[k + len(self.std_alt) + m]
        return s, r


def factor(layout, s, r, c):
    """Omega relative to c and its lower Cholesky factor, as duals."""
    idx = [i for i in range(layout.J) if i != c]

    def S(a, b):
        return r[a][b] * s[a] * s[b]

    om = [[S(i, j) - S(i, c) - S(j, c) + S(c, c) for j in idx] for i in idx]
    d = len(idx)
    L = [[None] * d for _ in range(d)]
    for k in range(d):
        acc = om[k][k]
        for l in range(k):
            acc = acc - L[k][l] * L[k][l]
        if acc.v <= 0:
            raise ValueError("Omega is not positive definite")
        L[k][k] = dsqrt(acc)
        for i in range(k + 1, d):
            acc = om[i][k]
            for l in range(k):
                acc = acc - L[i][l] * L[k][l]
            L[i][k] = acc / L[k][k]
    return L


def ghk(L, upper, uniforms):
    """The simulated probability of the rectangle below upper (None for an
    infinite limit), uniforms R x (d - 1)."""
    d = len(upper)
    n = len(L[0][0].d)
    total = const(0.0, n)
    R = len(uniforms)
    for r in range(R):
        w = const(1.0, n)
        z = []
        for k in range(d):
            m = const(0.0, n)
            for j in range(k):
                m = m + L[k][j] * z[j]
            if upper[k] is None:
                pk = const(1.0, n)
                if k < d - 1:
                    z.append(const(NORMAL.inv_cdf(uniforms[r][k]), n))
            else:
                b = (upper[k] - m) / L[k][k]
                pk = dcdf(b)
                if k < d - 1:
                    z.append(dquantile(pk * uniforms[r][k]))
            w = w * pk
        total = total + w
    return total / R


def halton(index, base):
    result, f = 0.0, 1.0 / base
    i = int(index)
    while i > 0:
        result += f * (i % base)
        i //= base
        f /= base
    return result


def block_uniforms(kind, seed, start, R, width, k):
    """Block k's uniforms, R rows of width."""
    if width < 1:
        return [[] for _ in range(R)]
    if kind == "HALTON":
        return [[halton(start + k * R + r, PRIMES[t] if width > 1 else 2) for t in range(width)] for r in range(R)]
    s = seed * pow(MULTIPLIER, R * width * k, MODULUS) % MODULUS
    out = []
    for _ in range(R):
        row = []
        for _ in range(width):
            s = s * MULTIPLIER % MODULUS
            row.append(s / MODULUS)
        out.append(row)
    return out


class Group:
    """One BY group's rows: the fit's sets, the prediction pass's sets and
    the draw blocks."""

    def __init__(self, data):
        self.data = data
        self.x = data[:, 4:]
        pid, mode, y = data[:, 1], data[:, 2], data[:, 3]
        usable = ~np.isnan(self.x).any(axis=1) & ~np.isnan(pid) & ~np.isnan(mode)
        self.codes = sorted({int(v) for v in mode[usable]})
        self.block_of = {}
        block, prev = -1, None
        for i in np.flatnonzero(usable):
            if pid[i] != prev:
                block += 1
                prev = pid[i]
            self.block_of[i] = block
        self.fit_sets = self._group(pid, usable & ~np.isnan(y))
        self.pred_sets = self._group(pid, usable)
        self.usable = usable

    @staticmethod
    def _group(pid, usable):
        sets, prev = [], None
        for i in np.flatnonzero(usable):
            if sets and pid[i] == prev:
                sets[-1].append(i)
            else:
                sets.append([i])
            prev = pid[i]
        return sets

    def prob(self, layout, theta, rows, c_row, kind, seed, start, R):
        """P of the alternative of row c_row among rows."""
        mode = self.data[:, 2]
        codes = layout.codes
        c = codes.index(int(mode[c_row]))
        s, r = layout.sigma(theta)
        L = factor(layout, s, r, c)
        upper = [None] * (layout.J - 1)
        beta = theta[:len(COEFS)]
        for i in rows:
            e = codes.index(int(mode[i]))
            if e == c:
                continue
            diff = self.x[c_row] - self.x[i]
            u = const(0.0, layout.n)
            for t, v in enumerate(diff):
                u = u + beta[t] * float(v)
            upper[e if e < c else e - 1] = u
        uniforms = block_uniforms(kind, seed, start, R, layout.J - 2, self.block_of[rows[0]])
        return ghk(L, upper, uniforms)

    def loglik(self, layout, params, kind, seed, start, R, scores=False):
        n = layout.n
        theta = [Dual(float(v), np.eye(n)[i]) for i, v in enumerate(params)]
        y = self.data[:, 3]
        ll, grad, outer = 0.0, np.zeros(n), np.zeros((n, n))
        for rows in self.fit_sets:
            chosen = [i for i in rows if math.trunc(y[i]) != 0]
            if not chosen:
                continue
            p = self.prob(layout, theta, rows, chosen[-1], kind, seed, start, R)
            ll += math.log(max(p.v, TINY))
            g = p.d / p.v
            grad += g
            outer += np.outer(g, g)
        return ll, grad, outer

    def predictions(self, layout, params, kind, seed, start, R):
        """P and x'b of every row of the prediction pass, in data order."""
        theta = [const(float(v), layout.n) for v in params]
        out = {}
        for rows in self.pred_sets:
            for i in rows:
                p = self.prob(layout, theta, rows, i, kind, seed, start, R).v
                out[int(i)] = (p, float(self.x[i] @ np.array(params[:len(COEFS)])))
        return out


def hessian(group, layout, theta, kind, seed, hstart, R, free):
    """The Hessian over the free parameters by central differences of the
    gradient, symmetrised."""
    H = np.zeros((len(free), len(free)))
    for a, i in enumerate(free):
        h = 1e-5 * max(1.0, abs(theta[i]))
        up, down = theta.copy(), theta.copy()
        up[i] += h
        down[i] -= h
        H[:, a] = (group.loglik(layout, up, kind, seed, hstart, R)[1][free] -
                   group.loglik(layout, down, kind, seed, hstart, R)[1][free]) / (2 * h)
    return (H + H.T) / 2


def newton(group, layout, start, kind, seed, hstart, R, free):
    """The MLE over the free parameters by Newton steps with a Hessian from
    central differences of the gradient."""
    theta = np.array(start, dtype=float)
    for _ in range(40):
        ll, g, _ = group.loglik(layout, theta, kind, seed, hstart, R)
        gf = g[free]
        if VERBOSE:
            print("newton", ll, np.max(np.abs(gf)), file=sys.stderr)
        if np.max(np.abs(gf)) < 1e-9:
            break
        H = hessian(group, layout, theta, kind, seed, hstart, R, free)
        # Far from the optimum the Hessian may not be negative definite:
        # shift it until it is, so the step rises.
        shift = 0.0
        while np.max(np.linalg.eigvalsh(H - shift * np.eye(len(free)))) >= 0:
            shift = max(2 * shift, 1e-3 * np.max(np.abs(H)))
        step = np.linalg.solve(H - shift * np.eye(len(free)), -gf)
        t = 1.0
        while True:
            trial = theta.copy()
            trial[free] += t * step
            try:
                lt = group.loglik(layout, trial, kind, seed, hstart, R)[0]
            except ValueError:
                lt = -math.inf
            if lt >= ll - 1e-10 or t < 1e-4:
                break
            t /= 2
        theta = trial
    ll, g, outer = group.loglik(layout, theta, kind, seed, hstart, R)
    return theta, ll, g, outer


def reference(data, warm=None):
    """warm: the expected.json on file, whose optima start the Newton steps
    (the optimum does not depend on the start; this only saves time)."""
    groups = {int(g): Group(data[data[:, 0] == g]) for g in np.unique(data[:, 0])}
    g1 = groups[1]
    lay = Layout(g1.codes)
    ref = {"names": lay.names, "codes": g1.codes, "evaluations": {}}
    for name, kind, seed, R, start in EVALUATIONS:
        ll, grad, _ = g1.loglik(lay, start, kind, seed, 11, R)
        preds = g1.predictions(lay, start, kind, seed, 11, R)
        ref["evaluations"][name] = {
            "randnum": kind, "seed": seed, "nsimul": R, "start": start, "loglik": ll,
            "gradient": list(grad), "choice_sets": sum(1 for s in g1.fit_sets
                                                      if any(math.trunc(g1.data[i, 3]) != 0 for i in s)),
            "predictions": [[i, p, xb] for i, (p, xb) in sorted(preds.items())],
        }
    # The fit of group 1 from START.
    free = list(range(lay.n))
    start1 = warm["fit"]["estimates"] if warm else START
    theta, ll, g, outer = newton(g1, lay, start1, "HALTON", 0, 11, FIT_DRAWS, free)
    cov = np.linalg.inv(outer)
    sets = [rows for rows in g1.fit_sets if any(math.trunc(g1.data[i, 3]) != 0 for i in rows)]
    null = -sum(math.log(len(rows)) for rows in sets)
    k = lay.n
    h_cov = np.linalg.inv(-hessian(g1, lay, theta, "HALTON", 0, 11, FIT_DRAWS, free))
    preds = g1.predictions(lay, list(theta), "HALTON", 0, 11, FIT_DRAWS)
    ref["fit"] = {"nsimul": FIT_DRAWS, "estimates": list(theta), "loglik": ll, "max_gradient": float(np.max(np.abs(g))),
                  "op_stderr": list(np.sqrt(np.diag(cov))), "null_loglik": null,
                  "aic": 2 * (k - ll), "sbc": -2 * ll + k * math.log(len(sets)),
                  "hessian_stderr": list(np.sqrt(np.diag(h_cov))), "op_cov": [list(r) for r in cov],
                  "predictions": [[i, p, xb] for i, (p, xb) in sorted(preds.items())]}
    # TEST asc4 = 0, asc7 = 0: the restricted fit over the others.
    tested = [lay.names.index(n) for n in TESTED]
    others = [i for i in free if i not in tested]
    if warm and "test" in warm:
        start_r = warm["test"]["restricted_estimates"]
    else:
        start_r = [0.0 if i in tested else v for i, v in enumerate(theta)]
    theta_r, ll_r, g_r, outer_r = newton(g1, lay, start_r, "HALTON", 0, 11, FIT_DRAWS, others)
    d = theta[tested]
    stats = {"Wald": float(d @ np.linalg.solve(cov[np.ix_(tested, tested)], d)), "LR": 2 * (ll - ll_r),
             "LM": float(g_r @ np.linalg.solve(outer_r, g_r))}
    ref["test"] = {"tested": TESTED, "restricted_estimates": list(theta_r), "restricted_loglik": ll_r,
                   "rows": [{"type": t, "statistic": stats[t], "prob_chisq": math.exp(-stats[t] / 2)}
                            for t in ("Wald", "LR", "LM")]}
    # The binary group: closed form, Omega = 2, asc4 and asc7 held at START.
    g2 = groups[2]
    lay2 = Layout(g2.codes)
    free2 = [0, 3, 4]
    start2 = warm["binary"]["estimates"] if warm else START[:5]
    theta2, ll2, _, _ = newton(g2, lay2, start2, "HALTON", 0, 11, 1, free2)
    b = theta2
    closed = 0.0
    for rows in g2.fit_sets:
        c = next(i for i in rows if g2.data[i, 3] != 0)
        o = next(i for i in rows if i != c)
        closed += math.log(cdf((g2.x[c] - g2.x[o]) @ b / math.sqrt(2)))
    ref["binary"] = {"codes": g2.codes, "estimates": list(theta2), "loglik": ll2, "closed_form": closed}
    return ref


def close(a, b, path="$"):
    if isinstance(a, dict) and isinstance(b, dict):
        if a.keys() != b.keys():
            return f"{path}: keys {sorted(a)} vs {sorted(b)}"
        for k in a:
            m = close(a[k], b[k], f"{path}.{k}")
            if m:
                return m
        return ""
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return f"{path}: {len(a)} vs {len(b)} entries"
        for i, (x, y) in enumerate(zip(a, b)):
            m = close(x, y, f"{path}[{i}]")
            if m:
                return m
        return ""
    if isinstance(a, float) and isinstance(b, (int, float)):
        return "" if abs(a - b) <= 1e-8 * max(abs(a), abs(b), 1e-3) else f"{path}: {a} vs {b}"
    return "" if a == b else f"{path}: {a!r} vs {b!r}"


def main(argv):
    if argv not in ([], ["--generate"], ["--check"]):
        sys.exit(__doc__)
    if argv == ["--generate"]:
        generate(CSV)
    warm = None
    if argv != ["--generate"] and os.path.exists(EXPECTED):
        with open(EXPECTED) as f:
            warm = json.load(f)
    ref = reference(read_csv(CSV), warm)
    if abs(ref["binary"]["loglik"] - ref["binary"]["closed_form"]) > 1e-10 * abs(ref["binary"]["closed_form"]):
        sys.exit("the binary group's simulated log-likelihood is not its closed form")
    if argv == ["--check"]:
        m = close(warm, json.loads(json.dumps(ref)))
        if m:
            sys.exit(f"expected.json differs from what mnp_reference.csv gives: {m}")
        print("expected.json agrees with mnp_reference.csv")
        return
    with open(EXPECTED, "w") as f:
        json.dump(ref, f, indent=1)
        f.write("\n")
    print("fit", dict(zip(ref["names"], ref["fit"]["estimates"])), ref["fit"]["loglik"], ref["fit"]["max_gradient"])
    print("binary", ref["binary"]["estimates"], ref["binary"]["loglik"])


if __name__ == "__main__":
    main(sys.argv[1:])
