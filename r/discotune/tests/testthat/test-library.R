names <- c("discotune", "gibbsone", "gibbstwo")

test_that("each library's private copy gives the pinned stream", {
  for (name in names) {
    lib <- discotune_library(name, fresh = TRUE)
    discotune_seed(1, library = lib)
    expect_identical(discotune_runif(1, library = lib), 0.25097399141054366, label = name)
    expect_warning(discotune_seed(2, library = lib), "seeded already")
  }
})

test_that("two private copies seeded alike agree, and drawing from one leaves the other", {
  for (name in names) {
    a <- discotune_library(name, fresh = TRUE)
    b <- discotune_library(name, fresh = TRUE)
    discotune_seed(7, library = a)
    discotune_seed(7, library = b)
    first <- discotune_rgamma(50, shape = c(0.5, 3), rate = 2, library = a)
    later <- discotune_rpois(50, mean = c(2, 50), library = a)
    expect_identical(discotune_rgamma(50, shape = c(0.5, 3), rate = 2, library = b), first)
    expect_identical(discotune_rpois(50, mean = c(2, 50), library = b), later)
    other <- discotune_library(name, fresh = TRUE)
    discotune_seed(8, library = other)
    expect_false(identical(discotune_rgamma(50, c(0.5, 3), 2, library = other), first))
  }
})

test_that("bad handles and names are refused", {
  expect_error(discotune_runif(1, library = 3), "handle of discotune_library")
  expect_error(discotune_library("gibbsthree"), "should be one of")
  expect_error(discotune_library("gibbsone", fresh = NA), "TRUE or FALSE")
})
