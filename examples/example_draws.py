"""Random draws and CSV writing shared by the example generators.

Every draw comes from random.Random(seed).random(), the Mersenne Twister
stream Python keeps the same across versions, and is turned into the
distribution here with plain arithmetic, so a generator rerun anywhere
writes the same bytes. Standard library only.
"""

import math
import os
import random
import sys


def uniform(rng):
    """A uniform draw in (0, 1): random() may return 0, which no log takes."""
    while True:
        u = rng.random()
        if u > 0.0:
            return u


def gumbel(rng):
    """A standard Gumbel (type I extreme value) draw, -ln(-ln u)."""
    return -math.log(-math.log(uniform(rng)))


# Rational approximation of the standard normal quantile (relative error
# below 1.2e-9), in three pieces: the lower tail, the centre, the upper tail.
_CENTRE_NUM = (-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
               1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00)
_CENTRE_DEN = (-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
               6.680131188771972e+01, -1.328068155288572e+01)
_TAIL_NUM = (-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
             -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00)
_TAIL_DEN = (7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
             3.754408661907416e+00)
_TAIL_BREAK = 0.02425


def _poly(coefs, x, last=None):
    """Horner's rule; LAST, when given, is one more coefficient after COEFS."""
    s = 0.0
    for c in coefs:
        s = s * x + c
    return s if last is None else s * x + last


def normal_quantile(p):
    """The standard normal quantile of p in (0, 1)."""
    if p < _TAIL_BREAK:
        q = math.sqrt(-2.0 * math.log(p))
        return _poly(_TAIL_NUM, q) / _poly(_TAIL_DEN, q, 1.0)
    if p > 1.0 - _TAIL_BREAK:
        q = math.sqrt(-2.0 * math.log(1.0 - p))
        return -_poly(_TAIL_NUM, q) / _poly(_TAIL_DEN, q, 1.0)
    q = p - 0.5
    r = q * q
    return _poly(_CENTRE_NUM, r) * q / _poly(_CENTRE_DEN, r, 1.0)


def normal(rng):
    """A standard normal draw by the inverse of its distribution function."""
    return normal_quantile(uniform(rng))


def between(rng, low, high, digits):
    """A uniform value in [low, high) rounded to DIGITS decimals, as written."""
    return round(low + (high - low) * rng.random(), digits)


def pick(rng, probs):
    """An index drawn with the given probabilities (they sum to 1)."""
    u = rng.random()
    total = 0.0
    for i, p in enumerate(probs):
        total += p
        if u < total:
            return i
    return len(probs) - 1


def write_csv(default_name, header, rows):
    """Writes the rows to the path given as the first argument, else to
    DEFAULT_NAME beside the generator; numbers as the rows hold them."""
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(sys.argv[0])), default_name)
    with open(path, "w", newline="") as f:
        f.write(",".join(header) + "\n")
        for row in rows:
            f.write(",".join(row) + "\n")
