# limma-voom on a two-group count table, timed as a user runs it: read the table, edgeR's
# filterByExpr and TMM normalisation (calcNormFactors), voom, lmFit, eBayes, the
# Benjamini-Hochberg adjustment of the group coefficient's moderated t-test (filtered_test.R has
# the parts the pipelines share).
#
#   Rscript bench/peers/limma_voom.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]
#   (GROUP1, GROUP2: comma-separated sample names)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "filtered_test.R"))
run_filtered_test("limma_voom.R", c("edgeR", "limma"), function(y, group) {
  design <- model.matrix(~group)
  limma::eBayes(limma::lmFit(limma::voom(y, design), design))$p.value[, 2]
})
