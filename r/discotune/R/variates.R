# The generator, variates and special functions of libdiscotune, vectorised. The package links
# one copy of the library: the default stream, seeded once, by discotune_seed or else from the
# library's built-in start. discotune_library loads any of the three libraries with dlopen, the
# process-wide copy or a private one with a stream of its own, for the `library` argument.

discotune_library <- function(name = c("discotune", "gibbsone", "gibbstwo"), fresh = FALSE) {
  name <- match.arg(name)
  if (!is.logical(fresh) || length(fresh) != 1L || is.na(fresh))
    stop("'fresh' must be TRUE or FALSE", call. = FALSE)
  handle <- .Call(C_dt_library, name, fresh, tempdir())
  attr(handle, "name") <- name
  attr(handle, "fresh") <- fresh
  class(handle) <- "discotune_library"
  handle
}

print.discotune_library <- function(x, ...) {
  cat("<discotune library lib", attr(x, "name"), if (attr(x, "fresh")) ": a private copy",
      ">\n", sep = "")
  invisible(x)
}

discotune_seed <- function(seed, library = NULL) {
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max)
    stop("'seed' must be a 32-bit integer (0: from the clock)", call. = FALSE)
  if (!.Call(C_dt_seed, as.integer(seed), library))
    warning("the generator was seeded already; each copy of a library is seeded once",
            call. = FALSE)
  invisible(NULL)
}

draw <- function(which, n, library, a = 0, b = 0) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || n != round(n))
    stop("'n' must be a non-negative whole number", call. = FALSE)
  if (!is.numeric(a) || !is.numeric(b) || length(a) == 0L || length(b) == 0L)
    stop("the parameters must be non-empty numeric vectors", call. = FALSE)
  .Call(C_dt_draw, as.integer(which), as.double(n), as.double(a), as.double(b), library)
}

discotune_runif <- function(n, library = NULL) draw(0L, n, library)
discotune_runif_ab <- function(n, lower, upper, library = NULL) draw(1L, n, library, lower, upper)
discotune_rexp <- function(n, mean, library = NULL) draw(2L, n, library, mean)
discotune_rnorm <- function(n, mean, sd, library = NULL) draw(3L, n, library, mean, sd)
discotune_rgamma <- function(n, shape, rate, library = NULL) draw(4L, n, library, shape, rate)
discotune_rbeta <- function(n, shape1, shape2, library = NULL) draw(5L, n, library, shape1, shape2)
discotune_rweibull <- function(n, shape, scale, library = NULL) draw(6L, n, library, shape, scale)
discotune_rpareto <- function(n, shape, scale, library = NULL) draw(7L, n, library, shape, scale)
discotune_rpois <- function(n, mean, library = NULL) as.integer(draw(8L, n, library, mean))
discotune_rgeom <- function(n, prob, library = NULL) as.integer(draw(9L, n, library, prob))
discotune_rnbinom <- function(n, size, prob, library = NULL)
  as.integer(draw(10L, n, library, size, prob))
discotune_rbinom <- function(n, trials, prob, library = NULL)
  as.integer(draw(11L, n, library, trials, prob))

special <- function(which, x) {
  if (!is.numeric(x)) stop("'x' must be numeric", call. = FALSE)
  .Call(C_dt_special, which, as.double(x))
}
discotune_lgamma <- function(x) special(0L, x)
discotune_digamma <- function(x) special(1L, x)
discotune_trigamma <- function(x) special(2L, x)
