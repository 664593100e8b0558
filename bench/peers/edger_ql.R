# edgeR's quasi-likelihood pipeline on a two-group count table, timed as a user runs it: read
# the table, filterByExpr, TMM normalisation (calcNormFactors), estimateDisp, glmQLFit,
# glmQLFTest, Benjamini-Hochberg adjustment (filtered_test.R has the parts the pipelines share).
#
#   Rscript bench/peers/edger_ql.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]
#   (GROUP1, GROUP2: comma-separated sample names)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "filtered_test.R"))
run_filtered_test("edger_ql.R", "edgeR", function(y, group) {
  design <- model.matrix(~group)
  fit <- edgeR::glmQLFit(edgeR::estimateDisp(y, design), design)
  edgeR::glmQLFTest(fit, coef = 2)$table$PValue
})
