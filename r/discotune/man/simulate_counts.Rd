\name{simulate_counts}
\alias{simulate_counts}
\alias{discotune_program}
\title{Simulated count tables}
\description{
Runs \code{discotune simulate} (the C interface has no simulation) and reads its files back.

\code{discotune_program} finds the program: in the \code{bin} folder of the prefix the
package's libraries were loaded from (\code{PREFIX/bin} for \code{PREFIX/lib}, or for a
multiarch \code{PREFIX/lib/<triplet>}), then on the PATH. When it is in neither, the error
names every place looked in.
}
\usage{
simulate_counts(units = 2000, reps = c(3, 3), changed = 0.1, fold = 4, seed = 1, ...,
                program = NULL)
discotune_program(library_folder = NULL)
}
\arguments{
  \item{units, reps, changed, fold, seed}{the program's options of those names.}
  \item{...}{its other options, underscores for dashes (\code{mean_count = 20},
    \code{phi = c(5, 5)}, \code{dispersion_model = "trend"}, ...).}
  \item{program}{the path of the \code{discotune} program; \code{NULL}:
    \code{discotune_program()}.}
  \item{library_folder}{the folder to look beside (\code{NULL}: the one the package's
    \code{libdiscotune_analysis} was loaded from).}
}
\value{\code{simulate_counts}: a list, \code{counts} (an integer matrix with unit ids and
sample names), \code{samples} (the sample sheet) and \code{truth} (the truth table). A
refusal of the program is an R error with its message, naming the options as this function's
arguments. \code{discotune_program}: the program's path.}
\examples{
\dontrun{
sim <- simulate_counts(units = 500, reps = c(3, 3))
result <- analyze(sim$counts, sim$samples$group, scale_factors = sim$samples$scale_factor)
discotune_program()
}
}
