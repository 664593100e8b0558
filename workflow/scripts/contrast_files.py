#!/usr/bin/env python3
"""A contrast's folder from a design run of several contrasts: the run's files of the contrast
under the names a run of one contrast gives them, linked (copied where the file system makes no
links), and the contrast's part of the run's summary as its own summary.

    contrast_files.py CONTRAST RUN_SUMMARY.json SUMMARY.json [FROM TO]...

CONTRAST is the workflow's name of the contrast (<group1>_vs_<group2>), as collect_summaries.py
names the run's contrasts. Standard library only."""

import json
import os
import shutil
import sys

from collect_summaries import contrasts_of


def link(source, target):
    if os.path.lexists(target):
        os.remove(target)
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


def main(argv):
    if len(argv) < 4 or len(argv) % 2:
        sys.exit("usage: contrast_files.py CONTRAST RUN_SUMMARY.json SUMMARY.json [FROM TO]...")
    contrast, run_summary, summary = argv[1:4]
    found = [s for name, s in contrasts_of(run_summary) if name == contrast]
    if len(found) != 1:
        sys.exit(f"contrast_files.py: {run_summary} holds no contrast {contrast}")
    with open(summary, "w", encoding="utf-8", newline="\n") as f:
        json.dump(found[0], f, indent=2, ensure_ascii=False)
        f.write("\n")
    for source, target in zip(argv[4::2], argv[5::2]):
        link(source, target)


if __name__ == "__main__":
    main(sys.argv)
