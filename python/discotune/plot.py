"""The report's MA and volcano plots of a result of analyze(), with matplotlib: the fitted units,
the declared ones in red and drawn last, so that they stay visible. matplotlib is optional: it is
imported when a plot is drawn, and its absence is an ImportError saying so."""

import numpy as np


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError("discotune's plots need matplotlib (pip install matplotlib; Debian "
                          "python3-matplotlib)") from None
    return plt


def _fitted(result):
    needed = {"log2_ratio_mean", "declared", "status", "q_value", "score",
              "mean_normalised_count"}
    if not needed <= set(getattr(result, "columns", ())):
        raise TypeError("result must be a DataFrame that discotune.analyze() returned")
    units = result[result["status"] == "fitted"]
    return units[np.isfinite(units["log2_ratio_mean"].to_numpy(dtype=float))]


def _ratio_label(result):
    groups = [c[len("rate_"):] for c in result.columns if c.startswith("rate_")]
    return f"log2 ratio ({groups[1]} / {groups[0]})"


def _draw(ax, x, y, declared, colors, size):
    ax.scatter(x[~declared], y[~declared], s=size, color=colors[1], linewidths=0,
               label=f"not declared ({int((~declared).sum())})")
    ax.scatter(x[declared], y[declared], s=size, color=colors[0], linewidths=0,
               label=f"declared ({int(declared.sum())})")
    ax.legend(loc="upper right", frameon=False)
    return ax


def plot_ma(result, ax=None, colors=("red", "grey"), size=4):
    """Each fitted unit's posterior mean log2 ratio against its mean normalised count (log
    scale), on `ax` (default: the current axes); returns the axes."""
    units = _fitted(result)
    units = units[units["mean_normalised_count"] > 0]
    ax = ax if ax is not None else _pyplot().gca()
    _draw(ax, units["mean_normalised_count"].to_numpy(float),
          units["log2_ratio_mean"].to_numpy(float), units["declared"].to_numpy(bool), colors,
          size)
    ax.set_xscale("log")
    ax.axhline(0.0, color="0.6", linestyle="--", linewidth=0.8)
    ax.set_xlabel("mean normalised count (log scale)")
    ax.set_ylabel(_ratio_label(result))
    ax.set_title("MA plot")
    return ax


def plot_volcano(result, ax=None, colors=("red", "grey"), size=4):
    """Each fitted unit's posterior mean log2 ratio against -log10 of its q-value (a q-value of
    0 at the largest finite height; a dashed line at the run's fdr), or against its score when
    the calibration gave no q-values (the search); on `ax` (default: the current axes); returns
    the axes."""
    units = _fitted(result)
    q = units["q_value"].to_numpy(float)
    have_q = bool(np.any(~np.isnan(q)))
    if have_q:
        units, q = units[~np.isnan(q)], q[~np.isnan(q)]
        with np.errstate(divide="ignore"):
            height = -np.log10(q)
        height[q == 0] = height[q > 0].max() if np.any(q > 0) else 0.0
        label = "-log10 q-value"
    else:
        height = units["score"].to_numpy(float)
        label = "score (no q-values under the search calibration)"
    ax = ax if ax is not None else _pyplot().gca()
    _draw(ax, units["log2_ratio_mean"].to_numpy(float), height,
          units["declared"].to_numpy(bool), colors, size)
    fdr = result.attrs.get("summary", {}).get("settings", {}).get("fdr")
    if have_q and isinstance(fdr, (int, float)) and fdr > 0:
        ax.axhline(-np.log10(fdr), color="0.6", linestyle="--", linewidth=0.8)
    ax.set_ylim(bottom=min(0.0, float(height.min(initial=0.0))))
    ax.set_xlabel(_ratio_label(result))
    ax.set_ylabel(label)
    ax.set_title("Volcano plot")
    return ax
