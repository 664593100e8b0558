#!/usr/bin/env python3
"""The report rendered by headless Chromium to a screenshot that is not blank: many distinct
colours, a floor of non-white pixels in all and in the band of the first plots, and the red of
the declared units and the blue of the curves drawn. Exits 77 (skipped) when chromium or PIL
(Debian python3-pil) is absent.

    render_page.py PAGE.html SCREENSHOT.png
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
WIDTH, HEIGHT = 1280, 2400


def render(page, screenshot):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        print("chromium is not installed: skipped (apt-get install chromium)")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as profile:
        subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                        "--hide-scrollbars", "--no-first-run", f"--user-data-dir={profile}",
                        f"--screenshot={screenshot}", f"--window-size={WIDTH},{HEIGHT}",
                        page.resolve().as_uri()],
                       check=True, timeout=180, capture_output=True)


def share(counts, area, test):
    return sum(n for n, colour in counts if test(colour)) / area


def main():
    try:
        from PIL import Image
    except ImportError:
        print("PIL is not installed: skipped (apt-get install python3-pil)")
        sys.exit(SKIP)
    page, screenshot = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    render(page, screenshot)
    image = Image.open(screenshot).convert("RGB")
    problems = []
    if image.size != (WIDTH, HEIGHT):
        problems.append(f"screenshot is {image.size}")
    counts = image.getcolors(WIDTH * HEIGHT)
    not_white = lambda c: min(c) < 235
    red = lambda c: c[0] > 170 and c[1] < 110 and c[2] < 110
    blue = lambda c: c[2] > 140 and c[0] < 90 and c[1] < 150
    band = image.crop((0, 250, WIDTH, 1100))
    band_counts = band.getcolors(WIDTH * 850)
    figures = {
        "distinct colours": (len(counts), 500),
        "non-white share": (share(counts, WIDTH * HEIGHT, not_white), 0.04),
        "non-white share of the first plots": (share(band_counts, WIDTH * 850, not_white), 0.02),
        "red pixels (declared units)": (share(counts, 1, red), 300),
        "blue pixels (curves)": (share(counts, 1, blue), 300),
    }
    for name, (value, floor) in figures.items():
        print(f"{name}: {value:g} (floor {floor:g})")
        if value < floor:
            problems.append(f"{name} {value:g} below {floor:g}: the page rendered blank")
    if problems:
        sys.exit("\n".join(problems))


if __name__ == "__main__":
    main()
