# DESeq2's standard pipeline on a count table, timed as a user runs it: read the table, build the
# data set, DESeq(), results(). Two groups, or with SHEET and FORMULA the sheet's design and the
# contrast of GROUP2's condition level over GROUP1's (design.R). Prints one line: seconds, units
# tested, padj < level. With PADJ_OUT it also writes every unit's adjusted p-value there (id,
# padj; NA for the units independent filtering or the outlier check left without one), outside
# the timed part.
#
#   Rscript bench/peers/deseq2.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT [SHEET FORMULA]]]
#   (GROUP1, GROUP2: comma-separated sample names)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3 || length(args) == 6) {
  message("usage: Rscript bench/peers/deseq2.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT [SHEET FORMULA]]]")
  quit(status = 64)
}
if (!requireNamespace("DESeq2", quietly = TRUE)) {
  message("deseq2.R: the R package DESeq2 is not installed (Debian: r-bioc-deseq2)")
  quit(status = 3)
}
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "design.R"))
level <- if (length(args) >= 4) as.numeric(args[4]) else 0.05
suppressPackageStartupMessages(library(DESeq2))
start <- Sys.time()
counts <- read.delim(args[1], row.names = 1, check.names = FALSE, comment.char = "#")
design <- peer_design("deseq2.R", args)
counts <- as.matrix(counts[, design$samples])
dds <- DESeqDataSetFromMatrix(counts, design$data, design$formula)
dds <- DESeq(dds, quiet = TRUE)
res <- results(dds, contrast = c(design$condition, design$numerator, design$denominator),
               alpha = level)
seconds <- as.numeric(difftime(Sys.time(), start, units = "secs"))
if (length(args) >= 5) {
  write.table(data.frame(id = rownames(counts), padj = res$padj), args[5], sep = "\t",
              quote = FALSE, row.names = FALSE, na = "NA")
}
cat(sprintf("%.2f %d %d\n", seconds, sum(!is.na(res$padj)), sum(res$padj < level, na.rm = TRUE)))
