\name{simulate_counts}
\alias{simulate_counts}
\title{Simulated count tables}
\description{
Runs \code{discotune simulate} (the C interface has no simulation) and reads its files back.
The program is found on the PATH unless given.
}
\usage{
simulate_counts(units = 2000, reps = c(3, 3), changed = 0.1, fold = 4, seed = 1, ...,
                program = Sys.which("discotune"))
}
\arguments{
  \item{units, reps, changed, fold, seed}{the program's options of those names.}
  \item{...}{its other options, underscores for dashes (\code{mean_count = 20},
    \code{phi = c(5, 5)}, \code{dispersion_model = "trend"}, ...).}
  \item{program}{the \code{discotune} program.}
}
\value{A list: \code{counts} (an integer matrix with unit ids and sample names),
\code{samples} (the sample sheet) and \code{truth} (the truth table).}
\examples{
\dontrun{
sim <- simulate_counts(units = 500, reps = c(3, 3))
result <- analyze(sim$counts, sim$samples$group, scale_factors = sim$samples$scale_factor)
}
}
