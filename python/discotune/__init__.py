"""discotune from Python: the analysis in process, simulated tables, and the libraries' routines.

    import discotune
    results = discotune.analyze(counts, group, fdr=0.05, seed=7)
    results[results.declared]
    results.attrs["summary"]["calibration"]["cut"]

The shared libraries are found through DISCOTUNE_LIBRARY_DIR or the dynamic loader's path
(LD_LIBRARY_PATH, ldconfig), at first use; see discotune.lowlevel for the routines of each
library and a private copy with its own stream.
"""

from ._loader import LibraryNotFoundError
from .analysis import AnalysisError, AnalysisWarning, analyze, read_results, version
from .simulate import simulate

__all__ = ["analyze", "simulate", "read_results", "version", "AnalysisError", "AnalysisWarning",
           "LibraryNotFoundError"]
__version__ = "0.1.0"
