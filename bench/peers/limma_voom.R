# limma-voom on a two-group count table, timed as a user runs it: read the table, edgeR's
# filterByExpr and TMM normalisation (calcNormFactors), voom, lmFit, eBayes, the
# Benjamini-Hochberg adjustment of the group coefficient's moderated t-test. Prints one line: seconds, units tested,
# adjusted p <= level. With PADJ_OUT it also writes every unit's adjusted p-value there (id, padj;
# NA for the units filterByExpr removed), outside the timed part.
#
#   Rscript bench/peers/limma_voom.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]
#   (GROUP1, GROUP2: comma-separated sample names)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3) {
  message("usage: Rscript bench/peers/limma_voom.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]")
  quit(status = 64)
}
if (!requireNamespace("edgeR", quietly = TRUE) || !requireNamespace("limma", quietly = TRUE)) {
  message("limma_voom.R: the R packages edgeR and limma are needed (Debian: r-bioc-edger, r-bioc-limma)")
  quit(status = 3)
}
level <- if (length(args) >= 4) as.numeric(args[4]) else 0.05
suppressPackageStartupMessages({
  library(edgeR)
  library(limma)
})
start <- Sys.time()
counts <- read.delim(args[1], row.names = 1, check.names = FALSE, comment.char = "#")
g1 <- strsplit(args[2], ",")[[1]]
g2 <- strsplit(args[3], ",")[[1]]
counts <- as.matrix(counts[, c(g1, g2)])
group <- factor(c(rep("a", length(g1)), rep("b", length(g2))))
y <- DGEList(counts, group = group)
keep <- filterByExpr(y, group = group)
y <- y[keep, , keep.lib.sizes = FALSE]
y <- calcNormFactors(y)
design <- model.matrix(~group)
v <- voom(y, design)
fit <- eBayes(lmFit(v, design))
padj <- p.adjust(fit$p.value[, 2], method = "BH")
seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
if (length(args) >= 5) {
  all <- rep(NA_real_, nrow(counts))
  all[keep] <- padj
  write.table(data.frame(id = rownames(counts), padj = all), args[5], sep = "\t", quote = FALSE,
              row.names = FALSE, na = "NA")
}
cat(sprintf("%.2f %d %d\n", seconds, sum(keep), sum(padj <= level)))
