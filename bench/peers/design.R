# The design of a peer's fit, sourced by filtered_test.R and deseq2.R. Without a sample sheet
# it is the two groups alone (~group, group 2 over group 1). With SHEET and FORMULA (the
# arguments after PADJ_OUT) every sample of the sheet is fitted by the formula, whose last term
# is the condition; the contrast is the condition level of GROUP2's samples over that of
# GROUP1's. The sheet is a TSV with a `sample` column and one column per term; a column whose
# every value is a number is a numeric covariate, any other a factor (levels in sheet order).
#
# Returns samples (the count columns fitted, in order), data (their data frame, the condition's
# reference level that of GROUP1), formula, condition (its name), numerator and denominator
# (the contrasted levels as the data frame holds them), matrix (the design matrix) and coef (the
# column of the contrast in it).
peer_design <- function(script, args) {
  g1 <- strsplit(args[2], ",")[[1]]
  g2 <- strsplit(args[3], ",")[[1]]
  if (length(args) < 7) {
    data <- data.frame(group = factor(c(rep("a", length(g1)), rep("b", length(g2)))))
    formula <- ~group
    return(list(samples = c(g1, g2), data = data, formula = formula, condition = "group",
                numerator = "b", denominator = "a", matrix = model.matrix(formula, data),
                coef = 2))
  }
  fail <- function(...) {
    message(script, ": ", ...)
    quit(status = 64)
  }
  sheet <- read.delim(args[6], check.names = FALSE, colClasses = "character")
  formula <- as.formula(args[7])
  terms <- attr(terms(formula), "term.labels")
  missing <- setdiff(c("sample", terms), names(sheet))
  if (length(terms) == 0 || length(missing) > 0) {
    fail(args[6], ": no column ", paste(missing, collapse = ", "), " for ", args[7])
  }
  condition <- terms[length(terms)]
  data <- sheet[, terms, drop = FALSE]
  rownames(data) <- sheet$sample
  for (term in terms) {
    values <- data[[term]]
    numbers <- suppressWarnings(as.numeric(values))
    # Factor levels are renamed L1, L2, ... so that labels such as DBA/2J need not be R names.
    data[[term]] <- if (term != condition && !anyNA(numbers)) numbers else
      factor(paste0("L", match(values, unique(values))))
  }
  level_of <- function(samples) {
    if (!all(samples %in% sheet$sample)) fail("a group sample is not in ", args[6])
    level <- unique(as.character(data[samples, condition]))
    if (length(level) != 1) fail("the samples of a group span several ", condition, " levels")
    level
  }
  denominator <- level_of(g1)
  numerator <- level_of(g2)
  data[[condition]] <- relevel(data[[condition]], ref = denominator)
  matrix <- model.matrix(formula, data)
  coef <- match(paste0(condition, numerator), colnames(matrix))
  if (qr(matrix)$rank < ncol(matrix)) fail("the design ", args[7], " is not of full rank")
  list(samples = sheet$sample, data = data, formula = formula, condition = condition,
       numerator = numerator, denominator = denominator, matrix = matrix, coef = coef)
}
