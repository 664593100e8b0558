#!/usr/bin/env bash
# Installs the C libraries of build/default into a temporary prefix, then builds the R package
# with its vignette and checks it against them (R CMD check --no-manual; any warning or note of
# the package's own fails). The vignette and the tests run the program from the prefix, found
# beside the libraries (the prefix's bin is not on the PATH), and the vignette builds with knitr
# and markdown (Debian r-cran-knitr, r-cran-markdown).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$root/build/default" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
export LD_LIBRARY_PATH="$work/prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export DISCOTUNE_EXAMPLES="$root/examples"
cd "$work"
# The vignette and the tests need knitr, markdown and testthat; SummarizedExperiment (Debian
# r-bioc-summarizedexperiment) is optional, and its test skips without it.
Rscript -e 'for (p in c("knitr", "markdown", "testthat"))
              if (!requireNamespace(p, quietly = TRUE)) stop("r/check.sh needs the R package ", p)'
R CMD build "$root/r/discotune"
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual discotune_*.tar.gz
log=discotune.Rcheck/00check.log
grep -E '^\[ FAIL' discotune.Rcheck/tests/testthat.Rout || true  # the tests' counts, skips included
if grep -E '^Status: .*(WARNING|NOTE)' "$log"; then
  echo "r/check.sh: R CMD check reported warnings or notes" >&2
  exit 1
fi
