test_that("the generator gives its pinned stream and the variates their moments", {
  discotune_seed(1)
  expect_identical(discotune_runif(1), 0.25097399141054366)
  expect_warning(discotune_seed(2), "seeded already")
  x <- discotune_rgamma(20000, shape = 3, rate = 2)
  expect_lt(abs(mean(x) - 1.5), 0.03)
  expect_lt(abs(var(x) - 0.75), 0.05)
  p <- discotune_rpois(20000, mean = c(2, 50))
  expect_type(p, "integer")
  expect_lt(abs(mean(p[c(TRUE, FALSE)]) - 2), 0.05)
  expect_lt(abs(mean(p[c(FALSE, TRUE)]) - 50), 0.3)
  z <- discotune_rnorm(20000, mean = -1, sd = 2)
  expect_lt(abs(mean(z) + 1), 0.06)
  expect_lt(abs(sd(z) - 2), 0.05)
  expect_length(discotune_runif(0), 0)
  replay <- discotune_library("discotune", fresh = TRUE)
  discotune_seed(1, library = replay)
  expect_identical(discotune_runif(1, library = replay), 0.25097399141054366)
  expect_identical(discotune_rgamma(20000, shape = 3, rate = 2, library = replay), x)
  expect_identical(discotune_rpois(20000, mean = c(2, 50), library = replay), p)
})


test_that("each variate of a handle is the library's routine of that name", {
  # A private copy of libdiscotune and the linked one draw the same distributions: their means
  # agree within five standard errors, which a routine looked up under the wrong name fails.
  lib <- discotune_library("discotune", fresh = TRUE)
  discotune_seed(11, library = lib)
  cases <- list(
    list(discotune_runif), list(discotune_runif_ab, 2, 6), list(discotune_rexp, 3),
    list(discotune_rnorm, -1, 2), list(discotune_rgamma, 3, 2), list(discotune_rbeta, 2, 5),
    list(discotune_rweibull, 2, 3), list(discotune_rpareto, 5, 2), list(discotune_rpois, 4),
    list(discotune_rgeom, 0.3), list(discotune_rnbinom, 3, 0.4), list(discotune_rbinom, 10, 0.3))
  n <- 20000
  for (case in cases) {
    f <- case[[1]]
    x <- do.call(f, c(list(n), case[-1]))
    y <- do.call(f, c(list(n), case[-1], list(library = lib)))
    expect_identical(typeof(y), typeof(x))
    expect_lt(abs(mean(x) - mean(y)), 5 * sqrt((var(x) + var(y)) / n))
  }
})

test_that("the process-wide copy of libdiscotune is the linked stream", {
  lib <- discotune_library("discotune")
  expect_warning(discotune_seed(3, library = lib), "seeded already")
  expect_output(print(lib), "<discotune library libdiscotune>")
  expect_output(print(discotune_library("gibbsone", fresh = TRUE)), "a private copy")
  expect_length(discotune_rnorm(3, 0, 1, library = discotune_library("gibbstwo")), 3)
})

test_that("the special functions match R's", {
  x <- c(0.5, 1, 3.7, 20)
  expect_equal(discotune_lgamma(x), lgamma(x), tolerance = 1e-10)
  expect_equal(discotune_digamma(x), digamma(x), tolerance = 1e-8)
  expect_equal(discotune_trigamma(x), trigamma(x), tolerance = 1e-8)
  expect_identical(discotune_digamma(-1), 0)
})
