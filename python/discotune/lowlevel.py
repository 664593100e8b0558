"""The routines of libdiscotune.so, libgibbsone.so and libgibbstwo.so, numpy arrays in and out.

Each library keeps one generator state per loaded copy. ``Library("gibbsone")`` is the copy the
process shares (every ``Library("gibbsone")`` object, and any other host code in the process
that loaded the same file, draws from one stream); ``Library.fresh("gibbsone")`` loads a private
copy of the file, with a generator and blocks of its own, starting from the built-in table as a
freshly started process does. Only the first ``seed`` of a copy seeds it (a later one writes the
library's warning and changes nothing), so a fresh copy is the way to start a new stream::

    from discotune.lowlevel import Library
    a = Library.fresh("discotune"); a.seed(1)
    a.uniform(3)          # array([0.25097399141054366, ...])
    a.block["modulus"]    # the generator block zbql0001_: history[43], modulus, carry

The samplers take and return numpy arrays too: ``gamcal1`` (libgibbsone), ``gamcal2``
(libgibbstwo), ``gamcalp`` (libdiscotune); ``.cdll`` is the raw ctypes handle for the rest.
"""

import ctypes

import numpy as np

from . import _loader

NAMES = ("discotune", "gibbsone", "gibbstwo")

_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_int32_p = ctypes.POINTER(ctypes.c_int32)


class GeneratorBlock(ctypes.Structure):
    """The block zbql0001_: the generator's last 43 values, the base B and the borrow."""
    _fields_ = [("history", ctypes.c_double * 43), ("modulus", ctypes.c_double),
                ("carry", ctypes.c_double)]


# name: (argument types, result type); every argument is passed by address.
_VARIATES = {
    "zbqlu01_": ((ctypes.c_double,), ctypes.c_double),
    "zbqluab_": ((ctypes.c_double, ctypes.c_double), ctypes.c_double),
    "zbqlexp_": ((ctypes.c_double,), ctypes.c_double),
    "zbqlnor_": ((ctypes.c_double, ctypes.c_double), ctypes.c_double),
    "zbqlgam_": ((ctypes.c_double, ctypes.c_double), ctypes.c_double),
    "zbqlbet1_": ((ctypes.c_double, ctypes.c_double), ctypes.c_double),
    "zbqlwei_": ((ctypes.c_double, ctypes.c_double), ctypes.c_double),
    "zbqlpar_": ((ctypes.c_double, ctypes.c_double), ctypes.c_double),
    "zbqlpoi_": ((ctypes.c_double,), ctypes.c_int32),
    "zbqlbin_": ((ctypes.c_int32, ctypes.c_double), ctypes.c_int32),
    "zbqlgeo_": ((ctypes.c_double,), ctypes.c_int32),
    "zbqlnb_": ((ctypes.c_double, ctypes.c_double), ctypes.c_int32),
    "zbqllg_": ((ctypes.c_double,), ctypes.c_double),
    "psi_": ((ctypes.c_double,), ctypes.c_double),
    "trigam_": ((ctypes.c_double,), ctypes.c_double),
}


class Library:
    """One loaded copy of lib<name>.so (name: "discotune", "gibbsone" or "gibbstwo").

    Variates take the number of draws and their parameters, each a scalar or an array of that
    length (parameter i is used for draw i), and return a numpy array, drawn in order."""

    def __init__(self, name, _handle=None):
        if name not in NAMES:
            raise ValueError(f"unknown library {name!r}; one of {', '.join(NAMES)}")
        self.name = name
        self._handle = _handle if _handle is not None else _loader.load(name)
        self._functions = {}
        for symbol, (arguments, result) in _VARIATES.items():
            function = getattr(self._handle, symbol)
            function.argtypes = [ctypes.POINTER(a) for a in arguments]
            function.restype = result
            self._functions[symbol] = (function, arguments, result)
        self._handle.zbqlini_.argtypes = [_c_int32_p]
        self._handle.zbqlini_.restype = None
        self._block = GeneratorBlock.in_dll(self._handle, "zbql0001_")

    @classmethod
    def fresh(cls, name):
        """A private copy of lib<name>.so: its own generator, unseeded, and its own blocks."""
        return cls(name, _handle=_loader.load_private_copy(name))

    @property
    def cdll(self):
        """The ctypes handle, for the routines not wrapped here (the samplers, nelmin_)."""
        return self._handle

    def __repr__(self):
        return f"<discotune.lowlevel.Library {self.name!r} at {self._handle._handle:#x}>"

    # The generator and its block.

    def seed(self, seed):
        """zbqlini_: seeds this copy's generator (0: from the clock). Only the first call seeds."""
        self._handle.zbqlini_(ctypes.byref(ctypes.c_int32(int(seed))))

    @property
    def block(self):
        """The generator block as a dict of numpy views that read and write the library's own
        memory: "history" (43 values), "modulus" and "carry" (0-d arrays)."""
        base = ctypes.addressof(self._block)
        whole = np.ctypeslib.as_array((ctypes.c_double * 45).from_address(base))
        return {"history": whole[:43], "modulus": whole[43:44].reshape(()),
                "carry": whole[44:45].reshape(())}

    # Variates.

    def _draw(self, symbol, n, *parameters):
        function, arguments, result = self._functions[symbol]
        n = int(n)
        if n < 0:
            raise ValueError(f"n must be non-negative, not {n}")
        columns = []
        for kind, value in zip(arguments, parameters):
            dtype = np.int32 if kind is ctypes.c_int32 else np.float64
            column = np.asarray(value, dtype=dtype)
            if column.ndim > 1 or (column.ndim == 1 and column.shape[0] != n):
                raise ValueError(f"a parameter must be a scalar or have length {n}")
            columns.append(np.broadcast_to(column, (n,)))
        out = np.empty(n, dtype=np.int32 if result is ctypes.c_int32 else np.float64)
        cells = [kind() for kind in arguments]
        pointers = [ctypes.byref(cell) for cell in cells]
        for i in range(n):
            for cell, column in zip(cells, columns):
                cell.value = column[i].item()
            out[i] = function(*pointers)
        return out

    def uniform(self, n, lower=None, upper=None):
        """n uniforms on (0, 1) (zbqlu01_), or between lower and upper (zbqluab_)."""
        if lower is None and upper is None:
            return self._draw("zbqlu01_", n, 0.0)
        return self._draw("zbqluab_", n, 0.0 if lower is None else lower,
                          1.0 if upper is None else upper)

    def exponential(self, n, mean):
        return self._draw("zbqlexp_", n, mean)

    def normal(self, n, mean=0.0, sd=1.0):
        return self._draw("zbqlnor_", n, mean, sd)

    def gamma(self, n, shape, rate=1.0):
        """Gamma of the given shape and rate (the rate divides)."""
        return self._draw("zbqlgam_", n, shape, rate)

    def beta(self, n, shape1, shape2):
        return self._draw("zbqlbet1_", n, shape1, shape2)

    def weibull(self, n, shape, scale):
        return self._draw("zbqlwei_", n, shape, scale)

    def pareto(self, n, shape, scale):
        return self._draw("zbqlpar_", n, shape, scale)

    def poisson(self, n, mean):
        return self._draw("zbqlpoi_", n, mean)

    def binomial(self, n, trials, prob):
        return self._draw("zbqlbin_", n, trials, prob)

    def geometric(self, n, prob):
        return self._draw("zbqlgeo_", n, prob)

    def negative_binomial(self, n, size, prob):
        """Negative binomial of mean size * prob / (1 - prob)."""
        return self._draw("zbqlnb_", n, size, prob)

    # The samplers, each in its own library. counts: n_units x n_cols integers, the n_reps[0]
    # replicates of group 1 first, then group 2's; scale_factors: one positive integer per
    # column; priors: beta_shape, beta_scale, theta_shape, theta_scale.

    def _sampler(self, symbol):
        owner = {"gamcal1_": "gibbsone", "gamcal2_": "gibbstwo", "gamcalp_": "discotune"}[symbol]
        if self.name != owner:
            raise ValueError(f"{symbol} is in lib{owner}.so, not lib{self.name}.so")
        return getattr(self._handle, symbol)

    @staticmethod
    def _design(counts, n_reps, scale_factors, burnin, keep, priors):
        counts = np.asfortranarray(counts, dtype=np.int32)
        if counts.ndim != 2:
            raise ValueError("counts must be 2-D: units x columns")
        n_units, n_cols = counts.shape
        scale = np.ascontiguousarray(scale_factors, dtype=np.int32)
        if scale.shape != (n_cols,):
            raise ValueError(f"one scale factor per column: {n_cols}")
        reps = np.ascontiguousarray(n_reps, dtype=np.int32)
        if reps.shape != (2,) or reps.sum() != n_cols:
            raise ValueError(f"n_reps must be two numbers summing to the {n_cols} columns")
        ints = [ctypes.c_int32(v) for v in (burnin, keep, n_units, 2, n_cols)]
        reals = [ctypes.c_double(v) for v in priors]
        return counts, scale, reps, ints, reals

    @staticmethod
    def _p(array):
        kind = ctypes.c_int32 if array.dtype == np.int32 else ctypes.c_double
        return array.ctypes.data_as(ctypes.POINTER(kind))

    def gamcal1(self, counts, n_reps, scale_factors, burnin=200, keep=200,
                priors=(1.0, 1.0, 1.0, 1.0), rates=None, phi=None):
        """gamcal1_ (libgibbsone): the two-group chain from the fixed start (rates 0.1, phi 4),
        or from `rates` (n_units x 2) and `phi` (2) when given. Returns a dict of the posterior
        mean "rates" (n_units x 2), "phi" (2), "log_ratio_mean", "log_ratio_sd" and "scores"."""
        function = self._sampler("gamcal1_")
        counts, scale, reps, (b, k, n, g, c), reals = self._design(counts, n_reps,
                                                                   scale_factors, burnin, keep,
                                                                   priors)
        n_units = counts.shape[0]
        start = ctypes.c_int32(1 if rates is None and phi is None else 0)
        rates = (np.full((n_units, 2), 0.1) if rates is None
                 else np.array(rates, dtype=np.float64, order="F"))
        phi = np.full(2, 4.0) if phi is None else np.array(phi, dtype=np.float64)
        rates = np.asfortranarray(rates)
        if rates.shape != (n_units, 2) or phi.shape != (2,):
            raise ValueError("rates must be n_units x 2 and phi 2 values")
        mean, sd, scores = (np.zeros(n_units) for _ in range(3))
        function(None, ctypes.byref(start), ctypes.byref(b), ctypes.byref(k), ctypes.byref(n),
                 ctypes.byref(g), self._p(reps), ctypes.byref(c), self._p(counts),
                 self._p(scale), *[ctypes.byref(r) for r in reals], self._p(rates),
                 self._p(phi), self._p(mean), self._p(sd), self._p(scores))
        return {"rates": rates, "phi": phi, "log_ratio_mean": mean, "log_ratio_sd": sd,
                "scores": scores}

    def gamcal2(self, counts, n_reps, scale_factors, burnin=200, keep=200,
                priors=(1.0, 1.0, 1.0, 1.0)):
        """gamcal2_ (libgibbstwo): the pooled chain. Returns "rates" (n_units) and "phi"."""
        function = self._sampler("gamcal2_")
        counts, scale, reps, (b, k, n, g, c), reals = self._design(counts, n_reps,
                                                                   scale_factors, burnin, keep,
                                                                   priors)
        rates, phi = np.zeros(counts.shape[0]), np.zeros(2)
        function(None, ctypes.byref(b), ctypes.byref(k), ctypes.byref(n), ctypes.byref(g),
                 self._p(reps), ctypes.byref(c), self._p(counts), self._p(scale),
                 *[ctypes.byref(r) for r in reals], self._p(rates), self._p(phi))
        return {"rates": rates, "phi": float(phi[0])}

    def gamcalp(self, counts, n_reps, scale_factors, burnin=200, keep=200,
                priors=(1.0, 1.0, 1.0, 1.0)):
        """gamcalp_ (libdiscotune): the scoring chain. Returns "scores", "rates" (n_units x 2)
        and "phi" (2)."""
        function = self._sampler("gamcalp_")
        counts, scale, reps, (b, k, n, g, c), reals = self._design(counts, n_reps,
                                                                   scale_factors, burnin, keep,
                                                                   priors)
        n_units = counts.shape[0]
        scores, rates, phi = np.zeros(n_units), np.zeros((n_units, 2), order="F"), np.zeros(2)
        function(None, ctypes.byref(b), ctypes.byref(k), ctypes.byref(n), ctypes.byref(g),
                 self._p(reps), ctypes.byref(c), self._p(counts), self._p(scale),
                 *[ctypes.byref(r) for r in reals], self._p(scores), self._p(rates),
                 self._p(phi))
        return {"scores": scores, "rates": rates, "phi": phi}

    # Functions (no draws).

    def _map(self, symbol, x):
        x = np.asarray(x, dtype=np.float64)
        values = self._draw(symbol, x.size, x.reshape(-1)).reshape(x.shape)
        return values[()] if x.ndim == 0 else values

    def log_gamma(self, x):
        """ln Gamma(x), elementwise (zbqllg_)."""
        return self._map("zbqllg_", x)

    def digamma(self, x):
        return self._map("psi_", x)

    def trigamma(self, x):
        return self._map("trigam_", x)
