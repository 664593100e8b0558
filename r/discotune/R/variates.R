# The generator, variates and special functions of libdiscotune, vectorised. The package links
# one copy of the library, so the R process has one stream: seeded once, by discotune_seed or
# else from the library's built-in start. A fresh stream needs a new R process.

discotune_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max)
    stop("'seed' must be a 32-bit integer (0: from the clock)", call. = FALSE)
  if (!.Call(C_dt_seed, as.integer(seed)))
    warning("the generator was seeded already; it is seeded once per R process", call. = FALSE)
  invisible(NULL)
}

draw <- function(which, n, a = 0, b = 0) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || n != round(n))
    stop("'n' must be a non-negative whole number", call. = FALSE)
  if (!is.numeric(a) || !is.numeric(b) || length(a) == 0L || length(b) == 0L)
    stop("the parameters must be non-empty numeric vectors", call. = FALSE)
  .Call(C_dt_draw, as.integer(which), as.double(n), as.double(a), as.double(b))
}

discotune_runif <- function(n) draw(0L, n)
discotune_runif_ab <- function(n, lower, upper) draw(1L, n, lower, upper)
discotune_rexp <- function(n, mean) draw(2L, n, mean)
discotune_rnorm <- function(n, mean, sd) draw(3L, n, mean, sd)
discotune_rgamma <- function(n, shape, rate) draw(4L, n, shape, rate)
discotune_rbeta <- function(n, shape1, shape2) draw(5L, n, shape1, shape2)
discotune_rweibull <- function(n, shape, scale) draw(6L, n, shape, scale)
discotune_rpareto <- function(n, shape, scale) draw(7L, n, shape, scale)
discotune_rpois <- function(n, mean) as.integer(draw(8L, n, mean))
discotune_rgeom <- function(n, prob) as.integer(draw(9L, n, prob))
discotune_rnbinom <- function(n, size, prob) as.integer(draw(10L, n, size, prob))
discotune_rbinom <- function(n, trials, prob) as.integer(draw(11L, n, trials, prob))

special <- function(which, x) {
  if (!is.numeric(x)) stop("'x' must be numeric", call. = FALSE)
  .Call(C_dt_special, which, as.double(x))
}
discotune_lgamma <- function(x) special(0L, x)
discotune_digamma <- function(x) special(1L, x)
discotune_trigamma <- function(x) special(2L, x)
