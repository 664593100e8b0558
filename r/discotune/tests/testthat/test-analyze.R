test_that("analyze gives the program's results table on the bundled example", {
  example <- read_example()
  program <- Sys.which("discotune")
  if (!nzchar(program)) skip("the discotune program is not on the PATH")
  outdir <- tempfile("discotune-")
  on.exit(unlink(outdir, recursive = TRUE))
  status <- system2(program, c("analyze", "--quiet", "--threads", "2", "--seed", "11",
                               "--counts", file.path(example$dir, "example.counts.tsv"),
                               "--samples", file.path(example$dir, "example.samples.csv"),
                               "--outdir", outdir), stdout = FALSE)
  expect_equal(status, 0)
  expected <- read.delim(file.path(outdir, "discotune.results.tsv"), check.names = FALSE,
                         stringsAsFactors = FALSE)
  expected$declared <- expected$declared == "yes"

  result <- analyze(example$counts, example$group, seed = 11, threads = 2,
                    scale_factors = example$scale_factors)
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
  expect_identical(names(result)[4:5], c("rate_ctl", "rate_trt"))
  expect_true(all(is.na(result$q_value)))
  fitted <- result$status == "fitted"
  expect_identical(result$rank[fitted], seq_len(sum(fitted)))
  expect_identical(sum(result$declared), attr(result, "cut"))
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
               "--normalisation: the scale factors are given")
})

test_that("every option of the program reaches the library: several chains and saved draws", {
  example <- read_example()
  result <- suppressWarnings(analyze(example$counts, example$group, chains = 2, keep = 20,
                                     burnin = 10, draws_units = "unit000001", threads = 2))
  expect_identical(attr(result, "summary")$settings$chains, 2L)
  draws <- attr(result, "draws")
  expect_identical(nrow(draws), 40L)
  expect_identical(sort(unique(draws$chain)), 1:2)
  expect_true("log2_ratio[unit000001]" %in% names(draws))
  expect_null(attr(analyze(example$counts[1:300, ], example$group, keep = 20, burnin = 10,
                           n_sim = 200, calibration = "search"), "draws"))
  expect_error(analyze(example$counts, example$group, engine = "exact", chains = 2),
               "--chains needs the fast engine")
})

test_that("bad input is an R error with the library's message", {
  example <- read_example()
  counts <- example$counts[1:50, ]
  negative <- counts
  negative[2, 3] <- -4L
  expect_error(analyze(negative, example$group),
               "counts: negative count -4 of unit 'unit000002' in sample 'control_3'")
  expect_error(analyze(counts, example$group, fdr = 2), "fdr")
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
  expect_equal(run(as.double(codes))[, -(4:5)], run(as.integer(codes))[, -(4:5)])
  # One misspelt name is an error naming the sample it leaves out, not a match by position.
  typo <- named
  names(typo)[2] <- "control-2"
  expect_error(run(typo), paste0("it lacks the sample\\(s\\) '", colnames(counts)[2], "'; ",
                                 "it has 'control-2' which are not samples"))
  twice <- named
  names(twice)[2] <- names(twice)[1]
  expect_error(run(twice), "names a sample twice")
  expect_error(analyze(counts, example$group, engine = "slow"), "engine")
  expect_error(analyze(counts, example$group, bogus = 1), "no option 'bogus'")
})
