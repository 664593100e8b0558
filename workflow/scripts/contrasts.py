"""The workflow's sample sheet and contrasts: reading the sheet, choosing the pairs of groups,
naming their folders, deciding whether one design run can test them all, and writing one
two-group sheet per contrast for `discotune analyze` where it cannot. Standard library only."""

import csv
import gzip
import hashlib
import itertools
import re

# A group label is its own folder name when it is plain: letters, digits and . _ + -, starting
# with a letter or digit, short, and unlike the two things the names below are built from (the
# "_vs_" between a contrast's groups, the "+" and hash after a label that is not plain).
PLAIN = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*")
UNSAFE = re.compile(r"[^A-Za-z0-9._+-]")
HASHED = re.compile(r"\+[0-9a-f]{8,}$", re.IGNORECASE)
SEPARATOR = re.compile(r"_(vs)_", re.IGNORECASE)
MAX_PLAIN = 64
MAX_STEM = 48
HASH_LENGTH = 8


class SheetError(ValueError):
    """A sample sheet or contrast list the workflow cannot use; the message says why."""


def _read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data.decode("utf-8-sig")


def group_label(field):
    """A sheet's group field as the program reads it: without the spaces and tabs around it."""
    return field.strip(" \t")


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
        label = group_label(row[group_column])
        if not label:
            raise SheetError(f"{path}: record {number}: the group is empty")
        if label not in groups:
            groups.append(label)
    if not rows:
        raise SheetError(f"{path}: no sample rows after the header")
    return header, rows, groups


def is_plain(label):
    """Whether a label can be its folder's name as it is (see PLAIN); the case is ignored, as a
    file system may ignore it."""
    lower = label.lower()
    return (len(label) <= MAX_PLAIN and PLAIN.fullmatch(label) is not None
            and "_vs_" not in lower and not lower.startswith("vs_")
            and not lower.endswith("_vs") and HASHED.search(label) is None)


def label_folder(label, hash_length=HASH_LENGTH, hashed=False):
    """The folder name of a group label: a plain label itself, any other one (or any label
    when `hashed`) made plain (each other character, and a leading . or -, as '_'; its "_vs_"
    as "_vs-"; cut to MAX_STEM characters) followed by '+' and the start of the SHA-256 of the
    label, which tells apart labels made alike: C57BL/6J gives C57BL_6J+a1eb76d7, x/y and x:y
    give x_y and two different hashes, while x_y stays x_y.

    The name has no "_vs_", neither starts with "vs_" nor ends with "_vs" (all without case),
    so a contrast's folder <group1>_vs_<group2> names exactly one pair of folders."""
    if not hashed and is_plain(label):
        return label
    stem = UNSAFE.sub("_", label)
    stem = re.sub(r"^[.-]", "_", stem)
    while SEPARATOR.search(stem):
        stem = SEPARATOR.sub(r"_\1-", stem)
    stem = re.sub(r"^(vs)_", r"\1-", stem, flags=re.IGNORECASE)[:MAX_STEM]
    digest = hashlib.sha256(label.encode("utf-8")).hexdigest()
    return f"{stem}+{digest[:hash_length]}"


def folder_names(labels):
    """{label: folder name} for the labels of one run, no two the same even where the file
    system ignores case: labels whose names differ only in case (wt and WT) both take the hash,
    and should two hashes agree (too rare to see) they are lengthened until they differ."""
    folders = {label: label_folder(label) for label in labels}
    length = HASH_LENGTH
    while True:
        alike = {}
        for label, folder in folders.items():
            alike.setdefault(folder.lower(), []).append(label)
        clashes = [same for same in alike.values() if len(same) > 1]
        if not clashes:
            return folders
        for same in clashes:
            for label in same:
                folders[label] = label_folder(label, length, hashed=True)
        length *= 2


def choose_contrasts(requested, groups, sheet_path):
    """{folder: (group1, group2)} in the requested order, the folder <group1>_vs_<group2> of
    the groups' folder names. `requested` is "all" (every pair of groups, each in the sheet's
    order of first appearance) or a list of [group1, group2]."""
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
    folders = folder_names(groups)
    contrasts = {}
    for a, b in pairs:
        name = f"{folders[a]}_vs_{folders[b]}"
        if name in contrasts:
            raise SheetError(f"contrasts: [{a}, {b}] is listed twice")
        contrasts[name] = (a, b)
    return contrasts


def program_label(label):
    """A label as the program writes it in a contrast's file names: every byte of its UTF-8
    that is not an ASCII letter or digit as '_'."""
    return "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else "_"
                   for b in label.encode("utf-8"))


def program_contrast(group1, group2):
    """The program's name of the contrast group2 / group1 (NUMERATOR_vs_DENOMINATOR), which
    names its files in a run of several contrasts."""
    return f"{program_label(group2)}_vs_{program_label(group1)}"


def contrast_folder(labels, group1, group2):
    """The workflow's folder <group1>_vs_<group2> of a contrast between two of `labels`, the
    group labels of the whole sheet (a label's folder name depends on the others only where
    two differ in case), as choose_contrasts names it."""
    folders = folder_names(labels)
    return f"{folders[group1]}_vs_{folders[group2]}"


# What the program refuses beside --design (the fast engine's per-unit model with the marginal
# sampler and the null-curve calibration only), as {option: the values it takes there}; an
# option left out, or given as false or null, takes its default, which a design allows.
DESIGN_SETTINGS = {"engine": {"fast"}, "dispersion": {"per-unit"}, "unit-sampler": {"marginal"},
                   "calibration": {"null-curve"}}


def design_refusal(options, contrasts):
    """Why one `analyze --design '~ group'` run cannot test all the contrasts ({folder:
    (group1, group2)}) with the `options:` mapping, or None when it can: an option only the
    runs of two groups take, --truth beside several contrasts (it is one contrast's), or two
    contrasts the program would give the same file names."""
    for name, value in (options or {}).items():
        flag = str(name).replace("_", "-")
        if value is None or value is False:
            continue
        if flag in DESIGN_SETTINGS and str(value) not in DESIGN_SETTINGS[flag]:
            return f"options: {name}: {value}"
        if flag == "truth" and len(contrasts) > 1:
            return f"options: {name} (the truth of one contrast) with {len(contrasts)} contrasts"
    named = {}
    for folder, (group1, group2) in contrasts.items():
        name = program_contrast(group1, group2)
        if name in named:
            return (f"contrasts {named[name]} and {folder} would both name their files "
                    f"{name} in one run")
        named[name] = folder
    return None


def write_contrast_sheet(sheet_path, out_path, group1, group2):
    """Writes, as CSV, the sheet's header and the rows of the two groups, group1's first."""
    header, rows, _ = read_sheet(sheet_path)
    group_column = [name.strip().lower() for name in header].index("group")
    with open(out_path, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(header)
        for label in (group1, group2):
            out.writerows(row for row in rows if group_label(row[group_column]) == label)


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 5:
        sys.exit("usage: contrasts.py SHEET OUT.csv GROUP1 GROUP2")
    try:
        write_contrast_sheet(*sys.argv[1:])
    except (OSError, SheetError) as error:
        sys.exit(f"contrasts.py: {error}")
