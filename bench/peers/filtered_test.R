# What edgeR's and limma's pipelines share, sourced by edger_ql.R, edger_exact.R and
# limma_voom.R: the arguments (COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT [SHEET FORMULA]]]; the
# design from design.R), the packages' check, the timed part's reading of the table,
# filterByExpr and TMM normalisation (calcNormFactors), then the script's own test, its
# Benjamini-Hochberg adjustment and the one line printed: seconds, units tested, adjusted p <=
# level. With PADJ_OUT every unit's adjusted p-value goes there (id, padj; NA for the units
# filterByExpr removed), outside the timed part.
#
# `test(y, design)` returns the p-values of the units y keeps, in its order, for the contrast
# design$coef of design$matrix (design.R). A script whose test takes two groups alone passes
# designs = FALSE and refuses a sheet.
source(file.path(here, "design.R"))  # `here`: the sourcing script's folder
run_filtered_test <- function(script, packages, test, designs = TRUE) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) < 3 || length(args) == 6 || (!designs && length(args) > 5)) {
    message("usage: Rscript bench/peers/", script, " COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT",
            if (designs) " [SHEET FORMULA]", "]]")
    quit(status = 64)
  }
  for (package in packages) {
    if (!requireNamespace(package, quietly = TRUE)) {
      message(script, ": the R package ", package, " is not installed (Debian: r-bioc-",
              tolower(package), ")")
      quit(status = 3)
    }
  }
  level <- if (length(args) >= 4) as.numeric(args[4]) else 0.05
  suppressPackageStartupMessages(for (package in packages) library(package, character.only = TRUE))
  start <- Sys.time()
  counts <- read.delim(args[1], row.names = 1, check.names = FALSE, comment.char = "#")
  design <- peer_design(script, args)
  counts <- as.matrix(counts[, design$samples])
  if (length(args) < 7) {  # two groups: filterByExpr by group, as without a design
    group <- design$data$group
    y <- edgeR::DGEList(counts, group = group)
    keep <- edgeR::filterByExpr(y, group = group)
  } else {
    y <- edgeR::DGEList(counts)
    keep <- edgeR::filterByExpr(y, design = design$matrix)
  }
  y <- y[keep, , keep.lib.sizes = FALSE]
  y <- edgeR::calcNormFactors(y)
  padj <- p.adjust(test(y, design), method = "BH")
  seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
  if (length(args) >= 5) {
    all <- rep(NA_real_, nrow(counts))
    all[keep] <- padj
    write.table(data.frame(id = rownames(counts), padj = all), args[5], sep = "\t", quote = FALSE,
                row.names = FALSE, na = "NA")
  }
  cat(sprintf("%.2f %d %d\n", seconds, sum(keep), sum(padj <= level)))
}
