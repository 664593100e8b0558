# limma-voom on a count table, timed as a user runs it: read the table, edgeR's filterByExpr and
# TMM normalisation (calcNormFactors), voom, lmFit, eBayes, the Benjamini-Hochberg adjustment of
# the contrast coefficient's moderated t-test (filtered_test.R has the parts the pipelines
# share). Two groups, or with SHEET and FORMULA the sheet's design and the contrast of GROUP2's
# condition level over GROUP1's (design.R).
#
#   Rscript bench/peers/limma_voom.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT [SHEET FORMULA]]]
#   (GROUP1, GROUP2: comma-separated sample names)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "filtered_test.R"))
run_filtered_test("limma_voom.R", c("edgeR", "limma"), function(y, design) {
  m <- design$matrix
  limma::eBayes(limma::lmFit(limma::voom(y, m), m))$p.value[, design$coef]
})
