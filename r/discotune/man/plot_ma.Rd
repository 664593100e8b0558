\name{plot_ma}
\alias{plot_ma}
\alias{plot_volcano}
\title{MA and volcano plots of a result}
\description{
The report's two plots of the units, in base graphics: \code{plot_ma} draws each fitted unit's
posterior mean log2 ratio against its mean normalised count (log scale), \code{plot_volcano}
the log2 ratio against \eqn{-\log_{10}} of the q-value (a q-value of 0 at the largest finite
height; a dashed line at the run's fdr), or against the score when the calibration gave no
q-values (the search). The declared units are drawn last, in the first colour.
}
\usage{
plot_ma(result, col = c("red", "grey40"), pch = 20, cex = 0.5, main = "MA plot", ...)
plot_volcano(result, col = c("red", "grey40"), pch = 20, cex = 0.5,
             main = "Volcano plot", ...)
}
\arguments{
  \item{result}{a result of \code{\link{analyze}}.}
  \item{col}{the colours of the declared units and of the others.}
  \item{pch, cex, main}{as for \code{plot}.}
  \item{...}{further arguments to \code{plot}.}
}
\value{Invisibly, a data frame of the points drawn, named by unit id: \code{x}, \code{y} and
\code{declared}.}
\examples{
\dontrun{
result <- analyze(counts, group)
plot_ma(result)
plot_volcano(result)
}
}
