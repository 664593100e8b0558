test_that("analyze gives the program's results, one row per input row, named by its id", {
  example <- read_example()
  outdir <- tempfile("discotune-")
  on.exit(unlink(outdir, recursive = TRUE))
  status <- system2(discotune_program(),
                    c("analyze", "--quiet", "--threads", "2", "--seed", "11",
                      "--counts", file.path(example$dir, "example.counts.tsv"),
                      "--samples", file.path(example$dir, "example.samples.csv"),
                      "--outdir", outdir), stdout = FALSE)
  expect_equal(status, 0)
  written <- read.delim(file.path(outdir, "discotune.results.tsv"), check.names = FALSE,
                        stringsAsFactors = FALSE)
  written$declared <- written$declared == "yes"

  result <- analyze(example$counts, example$group, seed = 11, threads = 2,
                    scale_factors = example$scale_factors)
  expect_identical(rownames(result), rownames(example$counts))
  # The program's table is in rank order; by id it is the same table.
  expected <- written[match(rownames(result), written$id), names(written) != "id"]
  expect_identical(names(result), names(expected))
  # The library's numbers are exact; R's reader of decimal text is not correctly rounded and
  # may miss the written value by an ulp, so the real columns agree to that.
  for (column in names(expected)) {
    if (is.double(expected[[column]])) {
      expect_identical(is.na(result[[column]]), is.na(expected[[column]]))
      expect_equal(result[[column]], expected[[column]], tolerance = 1e-15)
    } else {
      expect_identical(result[[column]], expected[[column]])
    }
  }
  expect_identical(rownames(result)[order(result$rank)][seq_len(100)], written$id[1:100])
  expect_identical(names(attr(result, "pooled_rate")), rownames(result))
  expect_identical(attr(result, "cut"), sum(expected$declared))
  expect_true(attr(result, "cut") > 50)
  expect_equal(attr(result, "dispersion")$nb_dispersion_pooled,
               1 / attr(result, "dispersion")$pooled)
})

test_that("numeric groups, labels and the exact engine's search", {
  example <- read_example()
  rows <- 1:300
  group <- ifelse(example$group == "control", 1, 2)
  group[1] <- NA # left out of both groups
  result <- analyze(example$counts[rows, ], group, labels = c("ctl", "trt"), engine = "exact",
                    keep = 20, burnin = 10, calibration_keep = 20, calibration_burnin = 10,
                    n_sim = 200)
  expect_identical(names(result)[3:4], c("rate_ctl", "rate_trt"))
  expect_identical(rownames(result), rownames(example$counts)[rows])
  expect_true(all(is.na(result$q_value)))
  fitted <- result$status == "fitted"
  expect_identical(sort(result$rank[fitted]), seq_len(sum(fitted)))
  expect_true(all(is.na(result$rank[!fitted])))
  expect_identical(result$declared, !is.na(result$rank) & result$rank <= attr(result, "cut"))
  expect_identical(attr(result, "scale_factors")[[1]], 0L)
  expect_identical(attr(result, "summary")$settings$calibration, "search")
  expect_identical(attr(result, "summary")$scale_factors$method, "library-size")
  # The fast engine's median ratio, or the method named (underscores for dashes too).
  short <- list(example$counts[rows, ], group, keep = 20, burnin = 10, calibration_keep = 20,
                calibration_burnin = 10, n_sim = 200, threads = 2)
  for (method in c("median-ratio", "tmm", "library_size")) {
    result <- do.call(analyze, c(short, normalisation = method))
    expect_identical(attr(result, "summary")$scale_factors$method, gsub("_", "-", method))
  }
  expect_error(analyze(example$counts[rows, ], group, normalisation = "tmm",
                       scale_factors = example$scale_factors),
               "normalisation: the scale factors are given")
})

test_that("every option reaches the library: chains, saved draws and the report", {
  example <- read_example()
  report <- tempfile("report-", fileext = ".html")
  on.exit(unlink(report))
  result <- suppressWarnings(analyze(example$counts, example$group, chains = 2, keep = 20,
                                     burnin = 10, save_draws = TRUE, draws_units = "unit000001",
                                     threads = 2, report = report))
  expect_identical(attr(result, "summary")$settings$chains, 2L)
  draws <- attr(result, "draws")
  expect_identical(nrow(draws), 40L)
  expect_identical(sort(unique(draws$chain)), 1:2)
  expect_true("log2_ratio[unit000001]" %in% names(draws))
  page <- readLines(report, warn = FALSE)
  expect_identical(page[1], "<!DOCTYPE html>")
  expect_true(any(grepl("draws-plot", page, fixed = TRUE)))
  expect_identical(attr(result, "report"), normalizePath(report))
  expect_null(attr(suppressWarnings(analyze(example$counts[1:300, ], example$group, keep = 20,
                                            burnin = 10, n_sim = 200, calibration = "search")),
                   "draws"))
  expect_error(analyze(example$counts, example$group, engine = "exact", chains = 2),
               "^chains needs the fast engine")
  expect_error(analyze(example$counts, example$group, report = tempdir()), "names the folder")
  expect_error(analyze(example$counts, example$group, report = file.path(report, "x.html")),
               "does not exist")
})

test_that("the warnings name the arguments that answer them", {
  example <- read_example()
  warned <- character()
  withCallingHandlers(
    analyze(example$counts[1:300, ], example$group, keep = 20, burnin = 5, n_sim = 200),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_true(length(warned) > 0L)
  expect_false(any(grepl("--", warned, fixed = TRUE)))
  expect_true(any(grepl("(keep)", warned, fixed = TRUE) |
                  grepl("(burnin, keep)", warned, fixed = TRUE)))
})

test_that("bad input is an R error with the library's message", {
  example <- read_example()
  counts <- example$counts[1:50, ]
  negative <- counts
  negative[2, 3] <- -4L
  expect_error(analyze(negative, example$group),
               "counts: negative count -4 of unit 'unit000002' in sample 'control_3'")
  expect_error(analyze(counts, example$group, fdr = 2), "^fdr: 2 is not a number in \\[0, 1\\]")
  expect_error(analyze(counts, c("a", "a", "b", "b", "b", "b")[c(1, 3:6, 2)] ), NA)
  expect_error(analyze(counts, c("a", "b", "b", "b", "b", "b")), "fewer than 2|at least 2")
  expect_error(analyze(counts, rep("a", 6)), "exactly two levels")
  expect_error(analyze(counts, c(1, 1, 1.5, 2, 2, 2)), "whole numbers .* not 1.5")
})

test_that("a named group is matched by name, never guessed", {
  example <- read_example()
  counts <- example$counts[1:300, ]
  short <- list(keep = 20, burnin = 10, n_sim = 200, seed = 3)
  # The results table without its attributes (the summary holds the run's timings).
  run <- function(group) {
    result <- suppressWarnings(do.call(analyze, c(list(counts, group), short)))
    result[, names(result)]
  }
  plain <- run(example$group)
  # The same groups named and in another order give the same results.
  named <- stats::setNames(example$group, colnames(counts))
  expect_equal(run(rev(named)), plain)
  # Codes held as doubles (as a column with an NA becomes) are codes.
  codes <- ifelse(example$group == example$group[1], 1, 2)
  expect_equal(run(as.double(codes))[, -(3:4)], run(as.integer(codes))[, -(3:4)])
  # One misspelt name is an error naming the sample it leaves out, not a match by position.
  typo <- named
  names(typo)[2] <- "control-2"
  expect_error(run(typo), paste0("it lacks the sample\\(s\\) '", colnames(counts)[2], "'; ",
                                 "it has 'control-2' which are not samples"))
  twice <- named
  names(twice)[2] <- names(twice)[1]
  expect_error(run(twice), "names a sample twice")
  expect_error(analyze(counts, example$group, engine = "slow"), "^engine: 'slow'")
  expect_error(analyze(counts, example$group, bogus = 1), "no option 'bogus' \\(see \\?analyze\\)")
})

test_that("a SummarizedExperiment gives what its count matrix gives", {
  skip_if_not_installed("SummarizedExperiment")
  example <- read_example()
  counts <- example$counts[1:300, ]
  condition <- factor(example$group, levels = c("control", "treated"))
  se <- SummarizedExperiment::SummarizedExperiment(
    assays = list(other = counts + 1L, counts = counts),
    colData = S4Vectors::DataFrame(condition = condition, row.names = colnames(counts)))
  short <- list(keep = 20, burnin = 10, n_sim = 200, seed = 3)
  plain <- suppressWarnings(do.call(analyze, c(list(counts, example$group), short)))
  by_column <- suppressWarnings(do.call(analyze, c(list(se, "condition"), short)))
  expect_equal(by_column[, names(by_column)], plain[, names(plain)])
  expect_identical(rownames(by_column), rownames(counts))
  expect_error(analyze(se, "batch"), "'batch', which is no column of the colData \\(condition\\)")
})

test_that("the MA and volcano plots draw the fitted units", {
  example <- read_example()
  result <- suppressWarnings(analyze(example$counts[1:400, ], example$group, keep = 20,
                                     burnin = 10, n_sim = 200))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  fitted <- result[result$status == "fitted", ]
  ma <- plot_ma(result)
  expect_identical(rownames(ma), rownames(fitted))
  expect_identical(ma$x, fitted$mean_normalised_count)
  expect_identical(ma$declared, fitted$declared)
  volcano <- plot_volcano(result)
  positive <- fitted$q_value > 0  # a q-value of 0 is drawn at the top
  expect_identical(volcano$y[positive], -log10(fitted$q_value[positive]))
  expect_true(all(volcano$y[!positive] == max(volcano$y[positive])))
  search <- suppressWarnings(analyze(example$counts[1:400, ], example$group, keep = 20,
                                     burnin = 10, n_sim = 200, calibration = "search"))
  expect_identical(plot_volcano(search)$y, search$score[search$status == "fitted"])
  expect_error(plot_ma(example$counts), "a result of analyze")
})

# The example's samples with a batch crossed with the condition, a numeric covariate and a
# column that repeats the condition.
design_data <- function(example) {
  data.frame(condition = factor(example$group), batch = rep(c("b1", "b2"), 3),
             depth = c(1.5, 2.25, 0.75, 3, 1.25, 2), paired = example$group,
             row.names = colnames(example$counts), stringsAsFactors = FALSE)
}

test_that("a design of the sample data gives the program's run on the same sheet", {
  example <- read_example()
  data <- design_data(example)
  dir <- tempfile("discotune-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  sheet <- file.path(dir, "design.csv")
  write.csv(cbind(sample = rownames(data), data), sheet, row.names = FALSE, quote = FALSE)
  short <- c("--keep", "40", "--calibration-tables", "2", "--seed", "5")
  status <- system2(discotune_program(),
                    c("analyze", "--quiet", "--threads", "2", short,
                      "--counts", file.path(example$dir, "example.counts.tsv"),
                      "--samples", sheet, "--design", shQuote("~ batch + depth + condition"),
                      "--contrast", "condition,treated,control",
                      "--outdir", file.path(dir, "out")), stdout = FALSE)
  expect_equal(status, 0)
  written <- read.delim(file.path(dir, "out", "discotune.results.tsv"), check.names = FALSE,
                        stringsAsFactors = FALSE)

  # Rows in another order are matched by name; such short chains do not converge.
  result <- suppressWarnings(
    analyze(example$counts, design = ~ batch + depth + condition, sample_data = data[6:1, ],
            contrast = c("condition", "treated", "control"), keep = 40, calibration_tables = 2,
            seed = 5, threads = 2))
  summary <- attr(result, "summary")
  expect_identical(summary$design, "~batch + depth + condition")
  expect_identical(summary$contrast[c("column", "numerator", "denominator")],
                   list(column = "condition", numerator = "treated", denominator = "control"))
  expect_identical(summary$nuisance_columns, c("batch[b1]", "depth"))
  expect_identical(names(result)[3:4], c("rate_control", "rate_treated"))
  expected <- written[match(rownames(result), written$id), ]
  expect_identical(result$rank, expected$rank)
  expect_equal(result$log2_ratio_mean, expected$log2_ratio_mean, tolerance = 1e-15)
  expect_identical(attr(result, "cut"), sum(expected$declared == "yes"))
})

test_that("a design the data cannot fit is the program's error", {
  example <- read_example()
  data <- design_data(example)
  short <- list(example$counts[1:300, ], sample_data = data, keep = 20)
  expect_error(do.call(analyze, c(short, design = ~ paired + condition)),
               "the design cannot separate 'condition' from 'paired'")
  expect_error(do.call(analyze, c(short, design = ~ lane + condition)),
               "design: 'lane' is no column of the sample sheet sample_data")
  expect_error(do.call(analyze, c(short, design = ~ batch + condition, engine = "exact")),
               "this run has engine exact")
  expect_error(do.call(analyze, c(short, design = ~ batch + condition, group = "x")),
               "give no 'group' or 'labels'")
  expect_error(analyze(example$counts, design = ~ condition, sample_data = data[1:5, ]),
               "its row names must be the samples, each once")
  unnamed <- data[1:5, ]
  rownames(unnamed) <- NULL
  expect_error(analyze(example$counts, design = ~ condition, sample_data = unnamed),
               "'sample_data' has 5 rows for 6 samples")
})

test_that("a SummarizedExperiment's colData is the design's sample data", {
  skip_if_not_installed("SummarizedExperiment")
  example <- read_example()
  counts <- example$counts[1:300, ]
  data <- design_data(example)
  se <- SummarizedExperiment::SummarizedExperiment(
    assays = list(counts = counts), colData = S4Vectors::DataFrame(data))
  short <- list(design = ~ batch + condition, keep = 20, calibration_tables = 2, seed = 3)
  from_se <- suppressWarnings(do.call(analyze, c(list(se), short)))
  plain <- suppressWarnings(do.call(analyze, c(list(counts, sample_data = data), short)))
  expect_identical(from_se$log2_ratio_mean, plain$log2_ratio_mean)
  expect_identical(attr(from_se, "summary")$nuisance_columns, "batch[b1]")
})
