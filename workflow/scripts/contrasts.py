"""The workflow's sample sheet and contrasts: reading the sheet, choosing the pairs of groups,
and writing one two-group sheet per contrast for `discotune analyze`. Standard library only."""

import csv
import gzip
import itertools
import re

# Group labels become folder names (results/<group1>_vs_<group2>/).
LABEL = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*")


class SheetError(ValueError):
    """A sample sheet or contrast list the workflow cannot use; the message says why."""


def _read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode("utf-8-sig")


def read_sheet(path):
    """The sheet as (header, rows, groups): header and rows as read, the rows' column indices of
    'sample' and 'group' checked, and the group labels in order of first appearance.

    The delimiter is a tab when the header holds one, otherwise a comma (as the program reads
    it); blank lines are skipped. Column names are matched without case or surrounding blanks."""
    lines = [line for line in _read_text(path).splitlines() if line.strip()]
    if not lines:
        raise SheetError(f"{path}: the sample sheet is empty")
    delimiter = "\t" if "\t" in lines[0] else ","
    records = list(csv.reader(lines, delimiter=delimiter))
    header, rows = records[0], records[1:]
    names = [name.strip().lower() for name in header]
    if "sample" not in names or "group" not in names:
        raise SheetError(f"{path}: the header must name the columns 'sample' and 'group' "
                         "(and optionally 'scale_factor')")
    group_column = names.index("group")
    groups = []
    for number, row in enumerate(rows, start=2):
        if len(row) != len(header):
            raise SheetError(f"{path}: record {number} has {len(row)} fields, the header "
                             f"{len(header)}")
        label = row[group_column].strip()
        if not LABEL.fullmatch(label):
            raise SheetError(f"{path}: record {number}: group {label!r} is not usable as a "
                             "folder name (letters, digits and . _ + -, starting with a letter "
                             "or digit)")
        if label not in groups:
            groups.append(label)
    if not rows:
        raise SheetError(f"{path}: no sample rows after the header")
    return header, rows, groups


def choose_contrasts(requested, groups, sheet_path):
    """{name: (group1, group2)} in the requested order. `requested` is "all" (every pair of
    groups, each in the sheet's order of first appearance) or a list of [group1, group2]."""
    if requested == "all":
        pairs = list(itertools.combinations(groups, 2))
        if not pairs:
            raise SheetError(f"{sheet_path}: 'contrasts: all' needs at least two groups; the "
                             f"sheet names {groups}")
    elif isinstance(requested, list) and requested:
        pairs = []
        for pair in requested:
            if not (isinstance(pair, list) and len(pair) == 2):
                raise SheetError(f"contrasts: each entry is a pair [group1, group2], found "
                                 f"{pair!r}")
            a, b = (str(label) for label in pair)
            for label in (a, b):
                if label not in groups:
                    raise SheetError(f"contrasts: group {label!r} of [{a}, {b}] is not in the "
                                     f"sheet {sheet_path}, which names {', '.join(groups)}")
            if a == b:
                raise SheetError(f"contrasts: [{a}, {b}] compares a group with itself")
            pairs.append((a, b))
    else:
        raise SheetError(f"contrasts: 'all' or a non-empty list of [group1, group2] pairs, "
                         f"found {requested!r}")
    contrasts = {}
    for a, b in pairs:
        name = f"{a}_vs_{b}"
        if name in contrasts:
            raise SheetError(f"contrasts: {name} is listed twice (or two pairs share the "
                             "folder name)")
        contrasts[name] = (a, b)
    return contrasts


def write_contrast_sheet(sheet_path, out_path, group1, group2):
    """Writes, as CSV, the sheet's header and the rows of the two groups, group1's first."""
    header, rows, _ = read_sheet(sheet_path)
    group_column = [name.strip().lower() for name in header].index("group")
    with open(out_path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(header)
        for label in (group1, group2):
            out.writerows(row for row in rows if row[group_column].strip() == label)


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 5:
        sys.exit("usage: contrasts.py SHEET OUT.csv GROUP1 GROUP2")
    try:
        write_contrast_sheet(*sys.argv[1:])
    except (OSError, SheetError) as error:
        sys.exit(f"contrasts.py: {error}")
