#!/usr/bin/env python3
"""Writes log_gamma.tsv, the reference table of ln Gamma(x) for the log-gamma tests.

Every input is a double: dyadic values (exact in binary) and a few decimal values replaced by
the double nearest to them. Each is printed with 17 significant digits, which reads back as the
same double, and ln Gamma is evaluated at that exact binary value with mpmath at 50 digits and
printed with 30 significant digits. The inputs cover (0, 200]: dense in (0, 2), closing in on
the zeros of ln Gamma at 1 and 2 from both sides, and sparser up to 200.

Usage: python3 make_log_gamma_table.py [output path]   (default: log_gamma.tsv beside this file)
"""

import os
import sys
from fractions import Fraction

import mpmath


def inputs():
    xs = set()
    # (0, 2) in steps of 1/256, and tiny arguments down to 2^-30.
    xs.update(Fraction(k, 256) for k in range(1, 512))
    xs.update(Fraction(1, 2**j) for j in range(9, 31))
    # Closing in on the zeros at 1 and 2 from both sides: offsets of 2^-j.
    for centre in (1, 2):
        for j in range(9, 41):
            xs.add(centre - Fraction(1, 2**j))
            xs.add(centre + Fraction(1, 2**j))
    # [2, 20] in steps of 1/16, then (20, 200] in steps of 1/2, the integers included.
    xs.update(Fraction(k, 16) for k in range(32, 321))
    xs.update(Fraction(k, 2) for k in range(41, 401))
    # Decimal values, taken as the doubles nearest to them.
    decimals = ["0.1", "0.3", "0.7", "0.9", "0.999", "1.001", "1.1", "1.3", "1.7", "1.999",
                "2.001", "2.3", "3.3", "4.7", "9.99", "10.01", "33.3", "99.9", "123.456",
                "199.99"]
    xs.update(Fraction(float(d)) for d in decimals)
    return sorted(x for x in xs if 0 < x <= 200)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "log_gamma.tsv")
    mpmath.mp.dps = 50
    with open(path, "w") as out:
        out.write("# x (a double, 17 significant digits)\tln Gamma(x) (30 significant digits)\n")
        for x in inputs():
            as_double = float(x)
            assert Fraction(as_double) == x, x  # every input is exactly a double
            exact = mpmath.mpf(as_double)  # the binary value, not the printed decimal
            value = mpmath.loggamma(exact)
            text = mpmath.nstr(value, 30, strip_zeros=False, min_fixed=0, max_fixed=0)
            out.write("%.17g\t%s\n" % (as_double, text))


if __name__ == "__main__":
    main()
