#!/usr/bin/env python3
"""The report of a finished run, rebuilt by `discotune report`: it parses as HTML (every element
closed in order), holds each plot with labelled axes and the top-units table, and refers to
nothing outside itself (no src, href or url() but in-page anchors, data: URIs and one link to the
run's results file beside it, by its bare name).

    check_page.py PROGRAM RUN_FOLDER      (RUN_FOLDER holds discotune.summary.json and results)
"""
import html.parser
import json
import pathlib
import re
import subprocess
import sys

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}
# Attributes that make a browser fetch or go somewhere.
REFERRING = {"src", "href", "xlink:href", "action", "formaction", "data", "poster", "srcset",
             "background", "cite", "longdesc", "manifest", "ping"}
PLOTS = ["sample-plots", "ma-plot", "volcano-plot", "p-value-histogram", "rank-plot",
         "top-counts-plot", "fdp-plot", "dispersion-plot"]
MAX_BYTES = 1_000_000


class Page(html.parser.HTMLParser):
    def __init__(self, results):
        super().__init__(convert_charrefs=True)
        self.results = results  # the one file the page may link to
        self.stack = []
        self.problems = []
        self.ids = {}
        self.doctype = False
        self.labels = {}     # svg id -> texts of class "label"
        self.rows = 0        # body rows of the top-units table
        self.styles = []
        self.svg = None
        self.in_label = False
        self.in_top = False
        self.in_style = False

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def check_attributes(self, tag, attrs):
        for name, value in attrs:
            value = value or ""
            local = value.startswith("#") or value.startswith("data:")
            if name in REFERRING and not local and not (tag == "a" and value == self.results):
                self.problems.append(f"<{tag} {name}=\"{value}\"> refers outside the page")
            if name == "style":
                self.styles.append(value)
            if name == "id":
                if value in self.ids:
                    self.problems.append(f"id {value!r} used twice")
                self.ids[value] = tag
        if tag in ("script", "iframe", "object", "embed", "link", "img", "base"):
            self.problems.append(f"<{tag}> in a self-contained page")

    def handle_starttag(self, tag, attrs):
        self.check_attributes(tag, attrs)
        attributes = dict(attrs)
        if tag == "svg":
            self.svg = attributes.get("id")
            self.labels.setdefault(self.svg, [])
        if tag == "text" and "label" in (attributes.get("class") or "").split():
            self.in_label = True
        if tag == "table" and attributes.get("id") == "top-units":
            self.in_top = True
        if tag == "tr" and self.in_top and "tbody" in self.stack:
            self.rows += 1
        if tag == "style":
            self.in_style = True
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.check_attributes(tag, attrs)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> closes <{self.stack[-1] if self.stack else None}>")
            return
        self.stack.pop()
        if tag == "svg":
            self.svg = None
        if tag == "text":
            self.in_label = False
        if tag == "table":
            self.in_top = False
        if tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_label and self.svg and data.strip():
            self.labels[self.svg].append(data.strip())
        if self.in_style:
            self.styles.append(data)


def main():
    program, run = sys.argv[1], pathlib.Path(sys.argv[2])
    summary_path = run / "discotune.summary.json"
    done = subprocess.run([program, "report", "--summary", str(summary_path)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"discotune report failed ({done.returncode}): {done.stderr}")
    page_path = run / "discotune.report.html"
    if done.stdout != f"wrote {page_path}\n":
        sys.exit(f"unexpected output: {done.stdout!r}")
    text = page_path.read_text(encoding="utf-8")
    summary = json.loads(summary_path.read_text(encoding="utf-8"))
    results = pathlib.Path(summary["outputs"]["results"]).name
    if not (run / results).is_file():
        sys.exit(f"the results file {results} is not beside the page")
    page = Page(results)
    page.feed(text)
    page.close()
    problems = list(page.problems)
    if not page.doctype:
        problems.append("no <!DOCTYPE html>")
    if page.stack:
        problems.append(f"elements never closed: {page.stack}")
    plots = list(PLOTS)
    if ((summary.get("diagnostics") or {}).get("traces") or {}).get("parameters"):
        plots.append("trace-plot")
    for plot in plots:
        if page.ids.get(plot) != "svg":
            problems.append(f"no <svg id={plot!r}>")
        elif len(page.labels.get(plot, [])) < (1 if plot == "trace-plot" else 2):
            problems.append(f"{plot}: axes not labelled ({page.labels.get(plot)})")
    if page.ids.get("top-units") != "table":
        problems.append("no top-units table")
    fitted = summary["units"]["fitted"]
    if page.rows != min(30, fitted):
        problems.append(f"top-units table has {page.rows} rows")
    for style in page.styles:
        for target in re.findall(r"url\(\s*['\"]?([^'\")]*)", style):
            if not (target.startswith("#") or target.startswith("data:")):
                problems.append(f"url({target}) refers outside the page")
        if "@import" in style:
            problems.append("@import in a style")
    size = len(text.encode("utf-8"))
    if size > MAX_BYTES:
        problems.append(f"{size} bytes, above {MAX_BYTES}")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{page_path}: {size} bytes, plots {', '.join(plots)}")


if __name__ == "__main__":
    main()
