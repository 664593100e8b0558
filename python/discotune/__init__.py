"""discotune from Python: the analysis in process, simulated tables, and the libraries' routines.

A tour of the main calls. ``simulate`` draws a table from the model by running the
``discotune`` program; with these arguments it is the table bundled with the sources as
``examples/`` (2,000 units, 3 + 3 replicates, a tenth changed fourfold), so the truth is
known::

    >>> import discotune
    >>> sim = discotune.simulate(units=2000, reps=(3, 3), changed=0.1, fold=4, phi=5, seed=1)
    >>> sim.counts.shape, sim.group[:4]
    ((2000, 6), ['control', 'control', 'control', 'treated'])

``analyze`` runs the whole of ``discotune analyze`` in this process, with the program's
defaults (the fast engine, a dispersion per unit, the null-curve calibration at level 0.05) and
its numbers; options carry the program's names with underscores for dashes (chains,
save_draws, ...), and ``report=`` writes the run's HTML report. The result is the program's
results table with one row per unit in the input's order, indexed by unit id; ``rank`` gives
the program's order::

    >>> res = discotune.analyze(sim.counts, sim.group, scale_factors=sim.scale_factors,
    ...                         threads=2, report="sim.report.html")
    >>> res.index.equals(sim.counts.index)
    True
    >>> list(res.columns[:8])
    ['rank', 'score', 'rate_control', 'rate_treated', 'log2_ratio_mean', 'log2_ratio_sd', 'declared', 'q_value']
    >>> declared = res[res.declared]                  # the units declared at the level
    >>> stricter = res[res.q_value <= 0.01]           # those of level 0.01, without a rerun
    >>> top = res.sort_values("rank").head(10)        # the strongest evidence first

The run's summary (the program's summary.json, as a dict) and its warnings (also issued as
``AnalysisWarning``; at the default lengths this table's chains converge, so there are none,
and a warning names the keywords that answer it: ``burnin``, ``keep``, ``chains``)::

    >>> summary = res.attrs["summary"]
    >>> summary["calibration"]["method"], summary["units"]["declared"] == len(declared)
    ('null-curve', True)
    >>> sorted(summary["dispersion"]["trend"])        # ln phi_j ~ N(alpha + gamma ln m_j, tau^2)
    ['alpha', 'gamma', 'tau']
    >>> res.attrs["warnings"]
    []
    >>> realised_fdp = 1 - sim.truth.changed[declared.index].mean()

Other choices, and refusals (``AnalysisError``, a ``ValueError``, with the program's message and
exit status as ``.code``; an option the program does not have is a ``TypeError``)::

    >>> search = discotune.analyze(sim.counts, sim.group, dispersion="common",
    ...                            calibration="search", threads=2)
    >>> search.q_value.isna().all()                   # the search gives no q-values
    True
    >>> try:
    ...     discotune.analyze(sim.counts, sim.group, engine="exact", dispersion="per-unit")
    ... except discotune.AnalysisError as error:
    ...     error.code, str(error)
    (64, 'dispersion per-unit needs the fast engine')

``plot_ma`` and ``plot_volcano`` draw the report's two plots of the units with matplotlib,
when it is installed (``discotune.plot_ma(res)``, on the current axes or ``ax=``).

``read_results`` reads a results file the program wrote into the same DataFrame, and
``discotune.lowlevel`` wraps the three libraries' generator, variates and samplers; a private
copy of a library has a stream of its own::

    >>> from discotune.lowlevel import Library
    >>> g = Library.fresh("gibbsone"); g.seed(1)
    >>> float(g.uniform(1)[0])
    0.25097399141054366

The shared libraries are found through DISCOTUNE_LIBRARY_DIR or the dynamic loader's path
(LD_LIBRARY_PATH, ldconfig), at first use; the program through DISCOTUNE_PROGRAM, else in the
bin folder of the prefix the libraries were loaded from, else on PATH
(``discotune.simulate.program()``).
"""

from ._loader import LibraryNotFoundError
from .analysis import AnalysisError, AnalysisWarning, analyze, read_results, version
from .plot import plot_ma, plot_volcano
from .simulate import simulate

__all__ = ["analyze", "simulate", "read_results", "plot_ma", "plot_volcano", "version",
           "AnalysisError", "AnalysisWarning", "LibraryNotFoundError"]
__version__ = "0.1.0"
