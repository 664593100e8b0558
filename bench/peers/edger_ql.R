# edgeR's quasi-likelihood pipeline on a count table, timed as a user runs it: read the table,
# filterByExpr, TMM normalisation (calcNormFactors), estimateDisp, glmQLFit, glmQLFTest,
# Benjamini-Hochberg adjustment (filtered_test.R has the parts the pipelines share). Two groups,
# or with SHEET and FORMULA the sheet's design and the contrast of GROUP2's condition level over
# GROUP1's (design.R).
#
#   Rscript bench/peers/edger_ql.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT [SHEET FORMULA]]]
#   (GROUP1, GROUP2: comma-separated sample names)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "filtered_test.R"))
run_filtered_test("edger_ql.R", "edgeR", function(y, design) {
  fit <- edgeR::glmQLFit(edgeR::estimateDisp(y, design$matrix), design$matrix)
  edgeR::glmQLFTest(fit, coef = design$coef)$table$PValue
})
