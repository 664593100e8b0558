#!/usr/bin/env python3
"""Writes the crafted seeds of the c_interface fuzz target into corpus/c_interface/, one file
per call, in the byte layout c_interface_fuzz.cpp reads (see the comment at its top and the
order of its reads). Run it again after changing that layout.

    fuzz/make_c_interface_seeds.py
"""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "c_interface"
ROUTINES = {"gamcalp": 0, "gamcal1": 1, "gamcal2": 2, "fdrcal": 3, "dispersion": 4,
            "variates": 5, "nelmin": 6}
GROUPS = {2: 0, 1: 12, 0: 13, 3: 14, -1: 15, 2**31 - 1: 16, -(2**31): 17}
# Indices into the harness's table of ordinary parameters.
ONE, HALF, TWO, TENTH, TEN = 0, 1, 2, 3, 4


def head(routine, seed):
    return bytes([ROUTINES[routine]]) + struct.pack("<i", seed)


def layout(n_groups, reps, n_units, col_delta):
    out = bytes([GROUPS[n_groups]]) + bytes(r + 2 for r in reps)
    return out + bytes([n_units + 2, col_delta + 2])


def cells(n_units, n_cols, pattern):
    return bytes(pattern[(j * 7 + c * 3) % len(pattern)] for c in range(n_cols)
                 for j in range(n_units))


def sampler(routine, n_groups=2, reps=(2, 2), n_units=6, col_delta=0, burnin=4, keep=4,
            priors=(ONE, ONE, ONE, ONE), counts=(3, 7, 12, 0, 25, 1), flag=b"", scale=125):
    used = sum(reps[:2]) if len(reps) >= 2 else 0
    n_cols = max(max(used, 0) + col_delta, 0)
    out = head(routine, 1234) + flag + layout(n_groups, reps, n_units, col_delta)
    out += bytes([burnin + 2, keep + 2]) + bytes(priors)
    out += bytes([scale + c for c in range(n_cols)])
    return out + cells(max(n_units, 0), n_cols, counts)


def fdrcal(n_units=25, reps=(2, 2), n_groups=2, col_delta=1, n_sim=20, level=0, block=0,
           start_mode=0, burnin=3, keep=3):
    used = sum(reps[:2]) if len(reps) >= 2 else 0
    n_cols = max(max(used, 0) + col_delta, 0)
    out = head("fdrcal", 99) + layout(n_groups, reps, n_units, col_delta)
    out += bytes([burnin + 1, keep + 1, ONE, ONE, ONE, ONE, n_sim + 2, level, block + 3, 0 + 1])
    out += bytes([180, start_mode + 1])  # start score 0.9
    out += bytes([125 + c for c in range(n_cols)])
    for j in range(max(n_units, 0)):
        up = j < 6
        out += bytes([200 - 4 * j if up else 100 - j, 20 + j % 5, (80 if j % 2 else 5) if up
                      else 21 + j % 5, 30 + j % 5])
    return out + bytes([5, 6, 5])  # group phi 3, 4; null phi 3


def pos(index):  # a real: an ordinary parameter
    return bytes([0, index])


def neg(index):  # a real: minus an ordinary parameter
    return bytes([128, index])


def raw(value):  # a real: its bits
    return bytes([255]) + struct.pack("<d", value)


def dispersion(seed, args, sweep, start, probe):
    return head("dispersion", seed) + b"".join(args) + bytes([0, sweep + 2]) + start + probe


# What each variate call reads after its kind and two parameters (see one_variate).
VARIATE_EXTRA = {1: pos(HALF), 9: bytes([3, 100]), 10: bytes([100]), 11: bytes([100]),
                 12: pos(TWO), 13: pos(TWO), 14: pos(TWO), 15: bytes([0])}


def variates(seed, params):
    calls = b"".join(bytes([k, params[k % len(params)], params[(k + 1) % len(params)]]) +
                     VARIATE_EXTRA.get(k, b"") for k in range(16))
    return head("variates", seed) + bytes([15]) + calls


SEEDS = {
    "gamcalp_typical": sampler("gamcalp"),
    "gamcalp_spare_column": sampler("gamcalp", col_delta=2, reps=(3, 2), n_units=10),
    "gamcalp_no_units": sampler("gamcalp", n_units=0),
    "gamcalp_one_group": sampler("gamcalp", n_groups=1, reps=(3,)),
    "gamcalp_negative_reps": sampler("gamcalp", reps=(-1, 3)),
    "gamcalp_few_columns": sampler("gamcalp", col_delta=-1),
    "gamcalp_three_groups": sampler("gamcalp", n_groups=3, reps=(2, 2, 2)),
    "gamcalp_large_counts": sampler("gamcalp", counts=(239, 250, 241, 3, 192, 200)),
    "gamcalp_unusable_priors": sampler("gamcalp", priors=(224, 227, 228, 232)),
    "gamcalp_no_kept_sweeps": sampler("gamcalp", keep=0),
    "gamcal1_fixed_start": sampler("gamcal1", flag=b"\x01"),
    "gamcal1_own_start": sampler("gamcal1", flag=b"\x00\x00", n_units=4) + bytes([40] * 8) +
                         bytes([5, 6]),
    "gamcal1_rejected": sampler("gamcal1", flag=b"\x01", n_groups=0, reps=()),
    "gamcal2_exact": sampler("gamcal2", reps=(3, 3), n_units=8),
    "gamcal2_extra_column": sampler("gamcal2", col_delta=1),
    "gamcal2_one_replicate": sampler("gamcal2", reps=(1, 1), n_units=5),
    "fdrcal_typical": fdrcal(),
    "fdrcal_start_score": fdrcal(start_mode=1, n_units=30),
    "fdrcal_few_units": fdrcal(n_units=7, n_sim=7),
    "fdrcal_no_units": fdrcal(n_units=0),
    "fdrcal_rejected": fdrcal(n_groups=1, reps=(2,)),
    "fdrcal_few_columns": fdrcal(col_delta=-2),
    "dispersion_typical": dispersion(7, [pos(ONE), pos(TEN), pos(16), neg(TWO), neg(HALF),
                                         pos(20)], 5, pos(ONE), pos(HALF)),
    "dispersion_late_sweep": dispersion(8, [pos(TWO), pos(HALF), pos(13), pos(10), neg(13),
                                            pos(9)], 14, neg(TENTH), pos(ONE)),
    "dispersion_raw": dispersion(9, [raw(1), raw(1), raw(-3), raw(2), raw(5), raw(1e-300)], 3,
                                 raw(0.5), raw(-1)),
    "variates_each": variates(5, [ONE, HALF, TWO]),
    "variates_unusable": variates(-5, [224, 227, 225]),
    "nelmin_two": head("nelmin", 1) + bytes([4, 1, 7, 200, 0, ONE, 0, ONE, 0, ONE, 0, ONE]),
    "nelmin_bad": head("nelmin", 1) + bytes([25, 1, 7, 200, 0, ONE]),
    "nelmin_ten": head("nelmin", 1) + bytes([12, 1, 3, 250, 0, HALF, 0, TWO] + [0, ONE] * 10),
}

OUT.mkdir(parents=True, exist_ok=True)
for name, data in SEEDS.items():
    (OUT / name).write_bytes(data)
print(f"{len(SEEDS)} seeds in {OUT}")
