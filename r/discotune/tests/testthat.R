library(testthat)
library(discotune)
test_check("discotune")
