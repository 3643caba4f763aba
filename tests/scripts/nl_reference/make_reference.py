#!/usr/bin/python3
"""Reference values of nested logit fits for the end-to-end tests.

    make_reference.py             read nl_reference.csv, write expected.json
    make_reference.py --check     the same, but compare with the committed
                                  expected.json instead of writing it
    make_reference.py --generate  draw nl_reference.csv anew (fixed seed)
                                  from tree T3, then write expected.json

Six alternatives in four level-1 nests: 1 2 @ 1, 3 @ 2, 4 5 @ 3, 6 @ 4.
  T2: the four nests under the root; level-1 utility cost time (one shared
      pair of coefficients), one inclusive value per nest (SAMESCALE: one
      for all; SPSCALE: the single-alternative nests 2 and 4 share one).
  T3: nests 1 2 under node 1 and 3 4 under node 2 of level 2, both under
      the root; level 1 cost time, node 1 of level 2 d_a, the root incx.
A child c of node v has W_c = U(v, first row below c) + tau_c ln S_c with
S_c the sum of exp(W) (level 1: exp(U)) over c's members present in the
set; the probability of the chosen alternative is the product over the
levels of exp(W_chosen child) / S_parent.  Everything is computed here with
numpy from these formulas: log-sum-exp with a max-shift, derivatives by the
complex step (gradient, per-set scores), the Hessian by central differences
of the complex-step gradient, Newton to max|g| < 1e-10; covariances,
information criteria and fit measures as for the conditional logit.
"""
import json
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

def _cl_formulas():
    """The conditional-logit reference's fit measures, criteria and
    covariance forms, which hold for every model type."""
    import importlib.util
    spec = importlib.util.spec_from_file_location("cl_formulas", os.path.join(HERE, "..", "cl_reference",
                                                                              "make_reference.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


_CL = _cl_formulas()
GOF_ROWS, close, covariances, fit_measures = _CL.GOF_ROWS, _CL.close, _CL.covariances, _CL.fit_measures
info_criteria, null_space = _CL.info_criteria, _CL.null_space

CSV = os.path.join(HERE, "nl_reference.csv")
EXPECTED = os.path.join(HERE, "expected.json")
SEED = 28
N_DM = 600
J = 6
NEST_OF = [0, 0, 1, 2, 2, 3]          # alternative index -> level-1 nest
GROUP_OF = [0, 0, 1, 1]               # level-1 nest -> level-2 node (T3)
VARS = ["cost", "time", "d_a", "incx"]
STEP = 1e-20

# Trees: per level above 1, for each node the variables of its utility with
# their parameter index, and per child the inclusive-value index.
T2 = {
    "names": ["cost_L1", "time_L1", "INC_L2G1C1", "INC_L2G1C2", "INC_L2G1C3", "INC_L2G1C4"],
    "upper": [[{"children": [0, 1, 2, 3], "util": [], "iv": [2, 3, 4, 5]}]],
}
T2_SAME = {"names": ["cost_L1", "time_L1", "INC_L2G1"],
           "upper": [[{"children": [0, 1, 2, 3], "util": [], "iv": [2, 2, 2, 2]}]]}
T2_SP = {"names": ["cost_L1", "time_L1", "INC_L2G1C1", "INC_L2G1C2", "INC_L2G1C3"],
         "upper": [[{"children": [0, 1, 2, 3], "util": [], "iv": [2, 3, 4, 3]}]]}
T3 = {
    "names": ["cost_L1", "time_L1", "d_a_L2G1", "INC_L2G1C1", "INC_L2G1C2", "INC_L2G2C3", "INC_L2G2C4",
              "incx_L3G1", "INC_L3G1C1", "INC_L3G1C2"],
    "upper": [[{"children": [0, 1], "util": [("d_a", 2)], "iv": [3, 4]},
               {"children": [2, 3], "util": [], "iv": [5, 6]}],
              [{"children": [0, 1], "util": [("incx", 7)], "iv": [8, 9]}]],
}
TRUE_T3 = np.array([-1.0, -0.8, 0.5, 0.6, 0.8, 0.7, 1.6, 0.4, 0.7, 0.8])
NEG = -1e300   # the utility of a missing member: exp gives 0


def lse(w, present):
    """log sum exp over the last axis of the present entries (complex-safe:
    shift by the real maximum); -inf style NEG where nothing is present."""
    wr = np.where(present, w.real, -np.inf)
    m = wr.max(axis=-1)
    m = np.where(np.isfinite(m), m, 0.0)
    e = np.where(present, np.exp(np.where(present, w - m[..., None], NEG)), 0)
    s = e.sum(axis=-1)
    anyp = present.any(axis=-1)
    return np.where(anyp, np.log(np.where(anyp, s, 1)) + m, NEG), anyp


class Frame:
    """The usable rows (regressors and response present; the response is
    not needed for predictions) as sets of six slots."""

    def __init__(self, rows, predict=False):
        ids = sorted({r["pid"] for r in rows})
        self.n = len(ids)
        at = {p: i for i, p in enumerate(ids)}
        self.x = np.zeros((self.n, J, len(VARS)))
        self.present = np.zeros((self.n, J), dtype=bool)
        self.chosen = np.full(self.n, -1)
        for r in rows:
            if any(r[v] is None for v in VARS) or (r["choice"] is None and not predict):
                continue
            s, a = at[r["pid"]], r["alt"] - 1
            self.x[s, a] = [r[v] for v in VARS]
            self.present[s, a] = True
            if r["choice"] is not None and r["choice"] != 0:
                self.chosen[s] = a
        self.rows_per_set = self.present.sum(axis=1)


def set_logprob(frame, tree, b, chosen):
    """ln P of alternative index chosen[s] in every set s."""
    x, present = frame.x, frame.present
    n = frame.n
    u1 = b[0] * x[:, :, 0] + b[1] * x[:, :, 1]
    ln_s = []
    nodes_present = []
    lead = []
    for j in range(4):
        mask = np.array([NEST_OF[a] == j for a in range(J)])
        w = np.where(present & mask, u1, NEG)
        s, p = lse(w, present & mask)
        ln_s.append(s)
        nodes_present.append(p)
        lead.append(np.argmax(present & mask, axis=1))
    rows = np.arange(n)
    lp = u1[rows, chosen] - np.array(ln_s)[np.array(NEST_OF)[chosen], rows]
    path = np.array(NEST_OF)[chosen]
    for level in tree["upper"]:
        new_s, new_p, new_lead = [], [], []
        w_child = {}
        up = np.zeros(n, dtype=int)
        for v, node in enumerate(level):
            ws = []
            for c, iv in zip(node["children"], node["iv"]):
                util = sum(b[i] * x[rows, lead[c], VARS.index(name)] for name, i in node["util"]) if node["util"] \
                    else np.zeros(n)
                w = util + b[iv] * ln_s[c]
                w_child[c] = w
                ws.append(w)
            pres = np.array([nodes_present[c] for c in node["children"]]).T
            s, p = lse(np.array(ws).T, pres)
            new_s.append(s)
            new_p.append(p)
            leads = np.array([np.where(nodes_present[c], lead[c], J) for c in node["children"]])
            new_lead.append(np.minimum(leads.min(axis=0), J - 1))
            for c in node["children"]:
                up = np.where(path == c, v, up)
        wc = np.array([w_child[c] for c in range(len(w_child))])
        lp = lp + wc[path, rows] - np.array(new_s)[up, rows]
        ln_s, nodes_present, lead, path = new_s, new_p, new_lead, up
    return lp


def loglik_sets(frame, tree, b):
    fit = frame.chosen >= 0
    return set_logprob(frame, tree, b, np.where(fit, frame.chosen, 0))[fit]


def scores(frame, tree, b):
    """Per-set gradients by the complex step: (sets, K)."""
    k = len(b)
    out = []
    for i in range(k):
        bc = b.astype(complex)
        bc[i] += 1j * STEP
        out.append(loglik_sets(frame, tree, bc).imag / STEP)
    return np.array(out).T


def evaluate(frame, tree, b):
    ll = float(loglik_sets(frame, tree, b).real.sum())
    s = scores(frame, tree, b)
    g = s.sum(axis=0)
    k = len(b)
    h = np.zeros((k, k))
    for i in range(k):
        d = 1e-5 * max(1.0, abs(b[i]))
        bp, bm = b.copy(), b.copy()
        bp[i] += d
        bm[i] -= d
        h[:, i] = (scores(frame, tree, bp).sum(axis=0) - scores(frame, tree, bm).sum(axis=0)) / (2 * d)
    h = (h + h.T) / 2
    return ll, g, h, s.T @ s


def newton(frame, tree, rmat, rvec, start):
    """MLE subject to R b = r on b = b0 + Z t: damped Newton (the damping
    goes once the negated Hessian is positive definite and the full step
    climbs) to max|Z'g| < 1e-10."""
    z = null_space(rmat)
    b0 = rmat.T @ np.linalg.solve(rmat @ rmat.T, rvec) if rmat.shape[0] else np.zeros(len(start))
    t = z.T @ (start - b0)
    mu = 1.0
    for _ in range(300):
        b = b0 + z @ t
        ll, g, h, _ = evaluate(frame, tree, b)
        gz = z.T @ g
        if np.abs(gz).max() < 1e-10:
            return b, z
        m = -(z.T @ h @ z)
        for _ in range(60):
            step = np.linalg.solve(m + mu * np.eye(len(t)), gz)
            if float(loglik_sets(frame, tree, b0 + z @ (t + step)).sum()) >= ll - 1e-12 * abs(ll):
                break
            mu = max(mu * 4, 1e-3)
        mu = 0.0 if mu < 1e-3 else mu / 8
        t = t + step
    sys.exit(f"Newton did not reach max|g| < 1e-10 (max|g| {np.abs(gz).max()}, b {b})")


def read_csv(path):
    rows = []
    with open(path) as f:
        head = f.readline().strip().split(",")
        for line in f:
            cells = line.strip().split(",")
            r = {h: (None if c in ("", ".") else float(c)) for h, c in zip(head, cells)}
            r["pid"], r["alt"] = int(r["pid"]), int(r["alt"])
            rows.append(r)
    return rows


def generate(path):
    """600 decision makers choose by T3's probabilities; three rows lose a
    value: a cost in a two-member nest, the cost of alternative 6 (nest 4
    absent from that set), a response (the row is only predicted)."""
    rng = np.random.default_rng(SEED)
    rows = []
    for pid in range(1, N_DM + 1):
        income = round(rng.uniform(1.0, 10.0), 2)
        for a in range(J):
            rows.append({"pid": pid, "top": GROUP_OF[NEST_OF[a]] + 1, "nest": NEST_OF[a] + 1, "alt": a + 1,
                         "choice": 0.0, "cost": round(rng.uniform(0.5, 5.0), 2), "time": round(rng.uniform(0.2, 3.0), 2),
                         "d_a": 1.0 if a < 2 else 0.0, "incx": round(income / 5, 3) if a < 3 else 0.0})
    frame = Frame(rows)
    logp = np.array([set_logprob(frame, T3, TRUE_T3, np.full(frame.n, a)) for a in range(J)]).T
    p = np.exp(logp)
    for s in range(frame.n):
        a = rng.choice(J, p=p[s] / p[s].sum())
        rows[s * J + a]["choice"] = 1.0
    def blank(pid, alt, var):
        r = rows[(pid - 1) * J + alt - 1]
        assert r["choice"] == 0.0
        r[var] = None
    blank(*next((pid, 4) for pid in range(7, N_DM) if rows[(pid - 1) * J + 3]["choice"] == 0), "cost")
    blank(*next((pid, 6) for pid in range(20, N_DM) if rows[(pid - 1) * J + 5]["choice"] == 0), "cost")
    blank(*next((pid, 2) for pid in range(33, N_DM) if rows[(pid - 1) * J + 1]["choice"] == 0), "choice")

    def cell(v):
        if v is None:
            return ""
        return str(int(v)) if float(v).is_integer() else repr(v)
    with open(path, "w") as f:
        f.write("pid,top,nest,alt,choice,cost,time,d_a,incx\n")
        for r in rows:
            f.write(",".join(cell(r[c]) for c in ("pid", "top", "nest", "alt", "choice", "cost", "time", "d_a",
                                                   "incx")) + "\n")


def fit_record(frame, tree, b, z, free):
    ll, g, h, bop = evaluate(frame, tree, b)
    n_sets = int((frame.chosen >= 0).sum())
    aic, sbc = info_criteria(ll, free, n_sets)
    covs = covariances(-h, bop, z)
    kinds = {kind: {"stderr": [math.sqrt(v[i, i]) if v[i, i] > 1e-300 else None for i in range(len(b))]}
             for kind, v in covs.items()}
    return {"names": tree["names"], "estimates": b.tolist(), "loglik": ll, "aic": aic, "sbc": sbc,
            "free_params": free, "max_abs_gradient": float(np.abs(z.T @ g).max()), "covest": kinds}


def start(tree):
    k = len(tree["names"])
    b = np.full(k, 1.0)
    b[0], b[1] = -0.5, -0.5
    for i, name in enumerate(tree["names"]):
        if not name.startswith("INC"):
            b[i] = 0.1 if i > 1 else b[i]
    return b


def reference(rows):
    frame = Frame(rows)
    n_sets = int((frame.chosen >= 0).sum())
    l0 = float(-np.log(frame.rows_per_set[frame.chosen >= 0]).sum())
    out = {"about": "made by make_reference.py from nl_reference.csv; do not edit by hand",
           "rows": len(rows), "choice_sets": n_sets, "null_loglik": l0}
    for key, tree in (("t2", T2), ("t2_samescale", T2_SAME), ("t2_spscale", T2_SP), ("t3", T3)):
        k = len(tree["names"])
        none = np.zeros((0, k)), np.zeros(0)
        b, z = newton(frame, tree, *none, start(tree))
        rec = fit_record(frame, tree, b, z, k)
        # The adjusted measure's K is the MODEL statement's variable count,
        # not the tree's parameter count.
        m = fit_measures(rec["loglik"], l0, n_sets, 4 if tree is T3 else 2)
        rec["goodness_of_fit"] = [{"measure": name, "entry": e, "value": m[e]} for e, name in GOF_ROWS]
        out[key] = rec
    # T2 with INC_L2G1C4 <= 1 (binding) and with the four inclusive values
    # equal (the SAMESCALE fit).
    k = len(T2["names"])
    rmat = np.zeros((1, k))
    rmat[0, 5] = 1
    b, z = newton(frame, T2, rmat, np.array([1.0]), np.array(out["t2"]["estimates"]))
    out["t2_bound"] = fit_record(frame, T2, b, z, k - 1)
    rmat = np.zeros((3, k))
    for r in range(3):
        rmat[r, 2], rmat[r, 3 + r] = 1, -1
    b, z = newton(frame, T2, rmat, np.zeros(3), np.array(out["t2"]["estimates"]))
    out["t2_equal_ivs"] = fit_record(frame, T2, b, z, k - 3)
    # T3 with all six inclusive values 1: the conditional logit of cost
    # time d_a incx.
    k = len(T3["names"])
    ivs = [i for i, name in enumerate(T3["names"]) if name.startswith("INC")]
    rmat = np.zeros((len(ivs), k))
    for r, i in enumerate(ivs):
        rmat[r, i] = 1
    b, z = newton(frame, T3, rmat, np.ones(len(ivs)), np.array(out["t3"]["estimates"]))
    out["t3_ivs_one"] = fit_record(frame, T3, b, z, k - len(ivs))
    # TEST of the six inclusive values at 1 under COVEST=HESSIAN: Wald with
    # the fit's covariance, LR, LM with the inverse negated Hessian at the
    # restricted fit.
    b_hat = np.array(out["t3"]["estimates"])
    ll_hat, _, h_hat, _ = evaluate(frame, T3, b_hat)
    ll_r, g_r, h_r, _ = evaluate(frame, T3, b)
    d = rmat @ b_hat - np.ones(len(ivs))
    cov = np.linalg.inv(-h_hat)
    lm = float(g_r @ np.linalg.inv(-h_r) @ g_r)
    # The negated Hessian at the restricted fit is not positive definite
    # here, so the form is negative: no statistic.
    out["t3_test"] = {"Wald": float(d @ np.linalg.solve(rmat @ cov @ rmat.T, d)), "LR": 2 * (ll_hat - ll_r),
                      "LM": lm if lm >= 0 else None}
    # OUT= P= at the T3 estimates: every row with its regressors present,
    # also the one without a response.
    pframe = Frame(rows, predict=True)
    bt3 = np.array(out["t3"]["estimates"])
    logp = np.array([set_logprob(pframe, T3, bt3, np.full(pframe.n, a)) for a in range(J)]).T
    at = {p: i for i, p in enumerate(sorted({r["pid"] for r in rows}))}
    p = []
    for r in rows:
        s, a = at[r["pid"]], r["alt"] - 1
        p.append(float(math.exp(logp[s, a])) if pframe.present[s, a] else None)
    out["t3_predictions"] = p
    return out


def self_checks(ref):
    for key in ("t2", "t2_samescale", "t2_spscale", "t3"):
        for name, v in zip(ref[key]["names"], ref[key]["estimates"]):
            if name.startswith("INC") and not 0.05 < v < 3:
                sys.exit(f"{key} {name} = {v}: not an interior inclusive value")
    if not ref["t2"]["estimates"][5] > 1.02:
        sys.exit(f"INC_L2G1C4 = {ref['t2']['estimates'][5]}: BOUNDS INC_L2G1C4 <= 1 would not bind")
    for key in ("t2", "t3"):
        se = ref[key]["covest"]["OP"]["stderr"]
        if not all(s is not None and s < 1 for s in se):
            sys.exit(f"{key} OP standard errors {se}: not well identified")


def main(argv):
    if argv not in ([], ["--generate"], ["--check"]):
        sys.exit(__doc__)
    if argv == ["--generate"]:
        generate(CSV)
    ref = reference(read_csv(CSV))
    self_checks(ref)
    if argv == ["--check"]:
        with open(EXPECTED) as f:
            m = close(json.load(f), json.loads(json.dumps(ref)))
        if m:
            sys.exit(f"expected.json differs from what nl_reference.csv gives: {m}")
        print("expected.json agrees with nl_reference.csv")
        return
    with open(EXPECTED, "w") as f:
        json.dump(ref, f, indent=1)
        f.write("\n")
    for key in ("t2", "t2_samescale", "t2_spscale", "t3", "t2_bound", "t2_equal_ivs", "t3_ivs_one"):
        print(key, ref[key]["loglik"], dict(zip(ref[key]["names"], np.round(ref[key]["estimates"], 4))))


if __name__ == "__main__":
    main(sys.argv[1:])
