# DESeq2's standard pipeline on a two-group count table, timed as a user runs it: read the table,
# build the data set, DESeq(), results(). Prints one line: seconds, units tested, padj < level.
# With PADJ_OUT it also writes every unit's adjusted p-value there (id, padj; NA for the units
# independent filtering or the outlier check left without one), outside the timed part.
#
#   Rscript bench/peers/deseq2.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]
#   (GROUP1, GROUP2: comma-separated sample names)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3) {
  message("usage: Rscript bench/peers/deseq2.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]")
  quit(status = 64)
}
if (!requireNamespace("DESeq2", quietly = TRUE)) {
  message("deseq2.R: the R package DESeq2 is not installed (Debian: r-bioc-deseq2)")
  quit(status = 3)
}
level <- if (length(args) >= 4) as.numeric(args[4]) else 0.05
suppressPackageStartupMessages(library(DESeq2))
start <- Sys.time()
counts <- read.delim(args[1], row.names = 1, check.names = FALSE, comment.char = "#")
g1 <- strsplit(args[2], ",")[[1]]
g2 <- strsplit(args[3], ",")[[1]]
counts <- as.matrix(counts[, c(g1, g2)])
coldata <- data.frame(group = factor(c(rep("a", length(g1)), rep("b", length(g2)))))
dds <- DESeqDataSetFromMatrix(counts, coldata, ~group)
dds <- DESeq(dds, quiet = TRUE)
res <- results(dds, alpha = level)
seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
if (length(args) >= 5) {
  write.table(data.frame(id = rownames(counts), padj = res$padj), args[5], sep = "\t",
              quote = FALSE, row.names = FALSE, na = "NA")
}
cat(sprintf("%.2f %d %d\n", seconds, sum(!is.na(res$padj)), sum(res$padj < level, na.rm = TRUE)))
