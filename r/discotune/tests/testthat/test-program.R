test_that("the program is looked for in the prefix of the libraries, multiarch too", {
  expect_identical(program_candidates("/opt/dt/lib"), "/opt/dt/bin/discotune")
  expect_identical(program_candidates("/usr/lib/x86_64-linux-gnu"),
                   c("/usr/lib/bin/discotune", "/usr/bin/discotune"))
})

test_that("the program beside the libraries is found without the PATH", {
  path <- Sys.getenv("PATH")
  on.exit(Sys.setenv(PATH = path))
  Sys.setenv(PATH = "")
  beside <- program_candidates(normalizePath(.Call(C_dt_library_folder)))
  if (!any(file.exists(beside))) skip("the libraries are not installed with the program")
  expect_identical(discotune_program(), beside[file.exists(beside)][1])
  sim <- simulate_counts(units = 50, reps = c(2, 3), seed = 4)
  expect_identical(dim(sim$counts), c(50L, 5L))
  expect_identical(rownames(sim$counts), sim$truth$id)
  expect_error(simulate_counts(units = 0), "^units: '0' is not a whole number .*simulate_counts")
})

test_that("a program not found is an error naming where it was looked for", {
  path <- Sys.getenv("PATH")
  on.exit(Sys.setenv(PATH = path))
  Sys.setenv(PATH = "")
  empty <- file.path(tempfile("prefix-"), "lib")
  expect_error(discotune_program(empty),
               paste0("not beside the package's libraries \\(", dirname(empty),
                      "/bin/discotune\\) nor on the PATH"))
})
