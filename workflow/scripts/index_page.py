#!/usr/bin/env python3
"""Writes the index page of a set of `discotune analyze` runs: one row per contrast, in the
order given (a run of several contrasts gives a row to each, as collect_summaries.py does),
with its groups, the units it declared, its scale factors and dispersion, and links to its
report and results file (relative to the page, so the folder can be moved or archived whole).

    index_page.py OUTPUT.html results/A_vs_B/discotune.summary.json ...

Standard library only. Like the reports, the page holds inline CSS only (no script, nothing
fetched) and is the same, byte for byte, for the same summaries."""

import html
import sys
from pathlib import PurePosixPath
from urllib.parse import quote

from collect_summaries import contrasts_of, pick, values

STYLE = """
body { font: 14px/1.45 system-ui, sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; }
th, td { border-bottom: 1px solid #ddd; padding: 0.35em 0.8em; text-align: left;
         vertical-align: top; }
th { background: #f4f4f4; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.note { color: #666; font-size: 90%; }
"""


def text(value):
    return "NA" if value is None else html.escape(str(value))


def figure(value):
    """A number as the program prints its summary's: four significant digits."""
    return "NA" if value is None else f"{value:.4g}"


def link(folder, file, label):
    """A link to `file` (a path as the summary names it) in the run's folder, from the page."""
    if not file:
        return "NA"
    target = PurePosixPath(folder) / PurePosixPath(file).name
    return f'<a href="{html.escape(quote(str(target), safe="/+"))}">{label}</a>'


def normalisation(s):
    method = pick(s, "scale_factors", "method")
    factors = pick(s, "scale_factors", "values") or []
    if not factors:
        return text(method)
    return f"{text(method)}<br><span class=note>{min(factors)} to {max(factors)}</span>"


def dispersion(s, found):
    """The model's figures: the trend's NB dispersion at the mean log abundance and the spread
    tau of ln phi around it (per-unit model), or each group's phi and NB dispersion (common)."""
    if found["dispersion_model"] == "per-unit":
        return (f"per-unit: NB dispersion {figure(found['nb_dispersion_at_mean'])} at the mean "
                f"log abundance, &tau; {figure(found['trend_tau'])}")
    nb = [pick(s, "dispersion", f"nb_dispersion_group{g}") for g in (1, 2)]
    return (f"common: &phi; {figure(found['phi_group1'])} and {figure(found['phi_group2'])}"
            f"<br><span class=note>NB dispersion {figure(nb[0])} and {figure(nb[1])}</span>")


def place(found):
    """The contrast's folder; for a run of several contrasts, the contrast and the run's
    folder."""
    if found["contrast"] == PurePosixPath(found["folder"]).name:
        return text(found["folder"])
    return f"{text(found['contrast'])} in {text(found['folder'])}"


def samples(found):
    """The samples of the two groups, and those of a design's other levels fitted beside them."""
    pair = f"{text(found['samples_group1'])} + {text(found['samples_group2'])}"
    others = found["samples_others"]
    return f"{pair}<br><span class=note>+ {others} others</span>" if others else pair


def row(path, page, name, s):
    found = values(path, page, name, s)
    declared = (f"{text(found['declared'])} <span class=note>of {text(found['fitted'])} at FDR "
                f"{text(found['fdr_used'])}</span>")
    cells = [
        f"{text(found['group1'])} vs {text(found['group2'])}"
        f"<br><span class=note>{place(found)}</span>",
        samples(found),
        declared,
        normalisation(s),
        dispersion(s, found),
        str(len(s.get("warnings", []))),
        link(found["folder"], found["report"], "report"),
        link(found["folder"], found["results"], "results"),
    ]
    classes = ["", "number", "", "", "", "number", "", ""]
    return "<tr>" + "".join(f"<td class={c}>{cell}</td>" if c else f"<td>{cell}</td>"
                            for c, cell in zip(classes, cells)) + "</tr>"


def page(paths, output):
    found = [row(path, output, name, s) for path in paths for name, s in contrasts_of(path)]
    rows = "\n".join(found)
    heads = ["group1 vs group2", "samples", "declared", "scale factors", "dispersion",
             "warnings", "report", "results"]
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>discotune: {len(found)} contrasts</title>
<style>{STYLE}</style>
</head>
<body>
<h1>{len(found)} contrasts</h1>
<table>
<tr>{"".join(f"<th>{head}</th>" for head in heads)}</tr>
{rows}
</table>
<p class=note>Ratios are group2 / group1. &phi; is the gamma shape of a cell's mean; the
negative binomial (NB) dispersion is 1/&phi;. Under the per-unit model each unit has its own
&phi; around a trend in abundance, and &tau; is the spread of ln &phi; around it. The warnings
are the run's (convergence among them), listed in its report.</p>
</body>
</html>
"""


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: index_page.py OUTPUT.html SUMMARY.json...")
    text_of_page = page(argv[2:], argv[1])
    with open(argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write(text_of_page)


if __name__ == "__main__":
    main(sys.argv)
