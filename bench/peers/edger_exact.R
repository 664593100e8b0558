# edgeR's classic pipeline on a two-group count table, timed as a user runs it: read the table,
# filterByExpr, TMM normalisation (calcNormFactors), estimateDisp, the exact test (exactTest),
# Benjamini-Hochberg adjustment (filtered_test.R has the parts the pipelines share). The exact
# test compares two groups: it takes no design.
#
#   Rscript bench/peers/edger_exact.R COUNTS GROUP1 GROUP2 [LEVEL [PADJ_OUT]]
#   (GROUP1, GROUP2: comma-separated sample names)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
source(file.path(here, "filtered_test.R"))
run_filtered_test("edger_exact.R", "edgeR", function(y, design) edgeR::exactTest(edgeR::estimateDisp(y))$table$PValue,
                  designs = FALSE)
