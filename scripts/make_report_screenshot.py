#!/usr/bin/python3
"""Makes docs/report.png, the screenshot of the bundled example's report that README.md and
docs/guide.md show: analyses examples/ with the built program, rebuilds the report with
`discotune report`, renders its first screens with headless Chromium and stores them with a
256-colour palette (small enough for the repository). Needs the Debian packages chromium and
python3-pil (scripts/setup.sh chromium python3-pil), hence the Debian interpreter.

    scripts/make_report_screenshot.py [PROGRAM]     (default: build/default/bin/discotune)
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parent.parent
WIDTH, HEIGHT = 1280, 1900


def main():
    program = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                           ROOT / "build/default/bin/discotune")
    browser = shutil.which("chromium") or sys.exit("chromium is not installed")
    with tempfile.TemporaryDirectory() as work:
        run = pathlib.Path(work) / "example"
        # From the top of the tree, so that the page names the inputs as docs/guide.md does.
        subprocess.run([program.resolve(), "analyze", "--counts", "examples/example.counts.tsv",
                        "--samples", "examples/example.samples.csv", "--outdir", run,
                        "--threads", "4", "--quiet"], check=True, stdout=subprocess.DEVNULL,
                       cwd=ROOT)
        subprocess.run([program, "report", "--summary", run / "discotune.summary.json"],
                       check=True, stdout=subprocess.DEVNULL)
        shot = pathlib.Path(work) / "shot.png"
        subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                        "--hide-scrollbars", "--no-first-run",
                        f"--user-data-dir={pathlib.Path(work) / 'profile'}",
                        f"--screenshot={shot}", f"--window-size={WIDTH},{HEIGHT}",
                        (run / "discotune.report.html").as_uri()],
                       check=True, capture_output=True, timeout=180)
        image = Image.open(shot).convert("RGB").quantize(colors=256, method=Image.MEDIANCUT)
        target = ROOT / "docs/report.png"
        target.parent.mkdir(exist_ok=True)
        image.save(target, optimize=True)
    print(f"wrote {target} ({target.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
