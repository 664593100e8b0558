import ctypes

import numpy as np
import pytest

from discotune.lowlevel import NAMES, Library


@pytest.mark.parametrize("name", NAMES)
def test_seed_1_gives_the_pinned_first_uniform_in_every_library(name):
    library = Library.fresh(name)
    library.seed(1)
    block = library.block
    assert block["history"][0] == 1.0
    assert block["history"][1] == 30269.0
    assert block["modulus"] == 4294967291.0
    assert library.uniform(1)[0] == 0.25097399141054366


def test_fresh_copies_seeded_alike_give_the_same_stream_and_do_not_move_each_other():
    a, b, c = Library.fresh("gibbsone"), Library.fresh("gibbsone"), Library.fresh("gibbsone")
    a.seed(12345)
    b.seed(12345)
    c.seed(777)
    reference_c = Library.fresh("gibbsone")
    reference_c.seed(777)
    first_a = a.gamma(50, shape=2.5, rate=1.0)
    a.uniform(1000)  # drawing from a moves neither b nor c
    assert np.array_equal(b.gamma(50, shape=2.5, rate=1.0), first_a)
    assert np.array_equal(c.uniform(20), reference_c.uniform(20))
    assert not np.array_equal(first_a, Library.fresh("gibbsone").gamma(50, 2.5, 1.0))


def test_a_second_seed_only_warns_and_keeps_the_stream(capfd):
    a, b = Library.fresh("gibbstwo"), Library.fresh("gibbstwo")
    a.seed(5)
    b.seed(5)
    a.uniform(3)
    b.uniform(3)
    capfd.readouterr()
    a.seed(99)
    assert "You have called routine ZBQLINI more than" in capfd.readouterr().out
    assert np.array_equal(a.uniform(10), b.uniform(10))


def test_library_objects_of_one_name_share_the_process_copy():
    first, second = Library("discotune"), Library("discotune")
    assert first.cdll._handle == second.cdll._handle
    assert Library.fresh("discotune").cdll._handle != first.cdll._handle


def test_the_wrappers_pass_their_parameters_as_the_routines_take_them():
    wrapped, raw = Library.fresh("discotune"), Library.fresh("discotune")
    wrapped.seed(42)
    raw.seed(42)
    lib = raw.cdll

    def by_address(symbol, restype, *values):
        function = getattr(lib, symbol)
        function.restype = restype
        return function(*[ctypes.byref(v) for v in values])

    got = [wrapped.gamma(1, 2.5, 3.0)[0], wrapped.normal(1, 10.0, 2.0)[0],
           wrapped.poisson(1, 4.5)[0], wrapped.binomial(1, 20, 0.3)[0],
           wrapped.negative_binomial(1, 3.0, 0.4)[0], wrapped.uniform(1, 5.0, 6.0)[0],
           wrapped.beta(1, 2.0, 3.0)[0]]
    expected = [
        by_address("zbqlgam_", ctypes.c_double, ctypes.c_double(2.5), ctypes.c_double(3.0)),
        by_address("zbqlnor_", ctypes.c_double, ctypes.c_double(10.0), ctypes.c_double(2.0)),
        by_address("zbqlpoi_", ctypes.c_int32, ctypes.c_double(4.5)),
        by_address("zbqlbin_", ctypes.c_int32, ctypes.c_int32(20), ctypes.c_double(0.3)),
        by_address("zbqlnb_", ctypes.c_int32, ctypes.c_double(3.0), ctypes.c_double(0.4)),
        by_address("zbqluab_", ctypes.c_double, ctypes.c_double(5.0), ctypes.c_double(6.0)),
        by_address("zbqlbet1_", ctypes.c_double, ctypes.c_double(2.0), ctypes.c_double(3.0)),
    ]
    assert got == expected


def test_variates_have_their_moments_and_take_a_parameter_per_draw():
    library = Library.fresh("gibbsone")
    library.seed(2024)
    gamma = library.gamma(40000, shape=2.5, rate=2.0)  # mean 1.25, variance 0.625
    assert abs(gamma.mean() - 1.25) < 0.015 and abs(gamma.var() - 0.625) < 0.025
    poisson = library.poisson(40000, mean=3.0)
    assert poisson.dtype == np.int32 and abs(poisson.mean() - 3.0) < 0.03
    normal = library.normal(3, mean=[0.0, 1e3, 1e6], sd=1.0)
    assert np.all(np.abs(normal - [0.0, 1e3, 1e6]) < 6)
    with pytest.raises(ValueError, match="length 3"):
        library.normal(3, mean=[0.0, 1.0], sd=1.0)


def test_functions_map_over_arrays():
    library = Library("discotune")
    x = np.array([[0.5, 1.0], [2.0, 10.0]])
    assert np.allclose(library.log_gamma(x), [[np.log(np.sqrt(np.pi)), 0.0],
                                              [0.0, np.log(362880.0)]], rtol=1e-12, atol=1e-13)
    assert library.digamma(1.0) == pytest.approx(-0.5772156649015329, rel=1e-8)  # AS 103: 1e-9
    assert library.trigamma(1.0) == pytest.approx(np.pi**2 / 6, rel=1e-8)


def test_writing_the_block_changes_that_copys_stream_only():
    a, b, untouched = Library.fresh("discotune"), Library.fresh("discotune"), Library("discotune")
    a.seed(3)
    b.seed(3)
    before = untouched.block["history"].copy()
    a.block["history"][:] = b.block["history"][::-1]
    assert not np.array_equal(a.uniform(5), b.uniform(5))
    assert np.array_equal(untouched.block["history"], before)


def test_the_samplers_on_fresh_copies_reproduce_the_exact_engine(example):
    # The exact engine is a host that seeds gibbsone, gibbstwo and discotune with the stage
    # seeds and calls gamcal1_ and gamcal2_ on the fitted units: so are these copies.
    import discotune

    counts, sheet = example["counts"].iloc[:300], example["sheet"]
    results = discotune.analyze(counts, list(sheet["group"]),
                                scale_factors=list(sheet["scale_factor"]), engine="exact",
                                burnin=20, keep=30, calibration_burnin=5, calibration_keep=10,
                                n_sim=300, seed=5)
    summary = results.attrs["summary"]
    fitted = results[results["status"] == "fitted"]  # in the table's order, as the samplers
    table = counts.loc[fitted.index].to_numpy()

    two_group = Library.fresh("gibbsone")
    two_group.seed(summary["seeds"]["gibbsone"])
    out = two_group.gamcal1(table, (3, 3), sheet["scale_factor"], burnin=20, keep=30)
    assert np.array_equal(out["rates"][:, 0], fitted["rate_control"].to_numpy())
    assert np.array_equal(out["rates"][:, 1], fitted["rate_treated"].to_numpy())
    assert np.array_equal(out["scores"], fitted["score"].to_numpy())
    assert list(out["phi"]) == [summary["dispersion"]["group1"], summary["dispersion"]["group2"]]
    assert np.allclose(out["log_ratio_mean"] / np.log(2), fitted["log2_ratio_mean"],
                       rtol=1e-14, atol=0)

    pooled = Library.fresh("gibbstwo")
    pooled.seed(summary["seeds"]["gibbstwo"])
    assert pooled.gamcal2(table, (3, 3), sheet["scale_factor"], 20, 30)["phi"] == \
        summary["dispersion"]["pooled"]
    with pytest.raises(ValueError, match="gamcal2_ is in libgibbstwo.so"):
        two_group.gamcal2(table, (3, 3), sheet["scale_factor"])


def test_gamcalp_scores_as_gamcal1_does_from_the_fixed_start(example):
    counts = example["counts"]
    table = counts[counts.mean(axis=1) >= 10].iloc[:200].to_numpy()
    scale_factors = [900, 908, 1100, 1000, 950, 1050]
    scoring, two_group = Library.fresh("discotune"), Library.fresh("gibbsone")
    scoring.seed(4)
    two_group.seed(4)
    p = scoring.gamcalp(table, (3, 3), scale_factors, 20, 30)
    q = two_group.gamcal1(table, (3, 3), scale_factors, 20, 30)
    assert np.array_equal(p["scores"], q["scores"])
    assert 0.05 < np.mean(p["scores"] > 0.5) < 0.5 and np.all(p["phi"] > 1)
