\name{discotune_seed}
\alias{discotune_seed}
\alias{discotune_runif}
\alias{discotune_runif_ab}
\alias{discotune_rexp}
\alias{discotune_rnorm}
\alias{discotune_rgamma}
\alias{discotune_rbeta}
\alias{discotune_rweibull}
\alias{discotune_rpareto}
\alias{discotune_rpois}
\alias{discotune_rbinom}
\alias{discotune_rgeom}
\alias{discotune_rnbinom}
\alias{discotune_lgamma}
\alias{discotune_digamma}
\alias{discotune_trigamma}
\alias{discotune_version}
\alias{discotune_library}
\alias{print.discotune_library}
\title{The generator, variates and special functions of libdiscotune}
\description{
Vectorised calls of \code{zbqlini_}, \code{zbqlu01_}, \code{zbqluab_}, \code{zbqlexp_},
\code{zbqlnor_}, \code{zbqlgam_}, \code{zbqlbet1_}, \code{zbqlwei_}, \code{zbqlpar_},
\code{zbqlpoi_}, \code{zbqlbin_}, \code{zbqlgeo_}, \code{zbqlnb_}, \code{zbqllg_},
\code{psi_} and \code{trigam_}. The parameters are recycled over the \code{n} draws, which
are made in order.

Without \code{library}, the variates come from the \code{libdiscotune} the package links: one
stream that starts from the library's built-in state, or from \code{discotune_seed}, which
seeds once; a second call warns and changes nothing, as the library does.

\code{discotune_library} loads \code{libdiscotune}, \code{libgibbsone} or \code{libgibbstwo}
with \code{dlopen} from the folder of the linked \code{libdiscotune}, and looks its routines up
by name. With \code{fresh = FALSE} it is the process-wide copy (for \code{"discotune"}, the
linked stream itself). With \code{fresh = TRUE} the library's file is copied to
\code{tempdir()} and that copy loaded privately: a generator of its own, unseeded, which no
other handle moves (the copy is removed once loaded; the handle's finaliser unloads it). Each
copy is seeded once. A handle does not outlive its R session.
}
\usage{
discotune_library(name = c("discotune", "gibbsone", "gibbstwo"), fresh = FALSE)
\method{print}{discotune_library}(x, \dots)
discotune_seed(seed, library = NULL)
discotune_runif(n, library = NULL)
discotune_runif_ab(n, lower, upper, library = NULL)
discotune_rexp(n, mean, library = NULL)
discotune_rnorm(n, mean, sd, library = NULL)
discotune_rgamma(n, shape, rate, library = NULL)
discotune_rbeta(n, shape1, shape2, library = NULL)
discotune_rweibull(n, shape, scale, library = NULL)
discotune_rpareto(n, shape, scale, library = NULL)
discotune_rpois(n, mean, library = NULL)
discotune_rbinom(n, trials, prob, library = NULL)
discotune_rgeom(n, prob, library = NULL)
discotune_rnbinom(n, size, prob, library = NULL)
discotune_lgamma(x)
discotune_digamma(x)
discotune_trigamma(x)
discotune_version()
}
\arguments{
  \item{seed}{a 32-bit integer; 0 seeds from the clock.}
  \item{n}{the number of draws.}
  \item{lower, upper, mean, sd, shape, rate, shape1, shape2, scale, trials, prob, size}{the
    parameters of the library's routine, as numeric vectors.}
  \item{x}{a numeric vector, or for \code{print} a library handle.}
  \item{name}{the library: \code{lib<name>.so.0}.}
  \item{fresh}{\code{TRUE} for a private copy with its own generator.}
  \item{library}{\code{NULL} for the linked \code{libdiscotune}, or a handle of
    \code{discotune_library}.}
  \item{\dots}{ignored.}
}
\value{A double vector (an integer one for the discrete variates); \code{discotune_version}
gives the analysis library's version; \code{discotune_library} an external pointer of class
\code{"discotune_library"}.}
\examples{
\dontrun{
discotune_seed(1)
discotune_runif(1)  # 0.25097399141054366
g <- discotune_library("gibbsone", fresh = TRUE)
discotune_seed(1, library = g)
discotune_rgamma(3, shape = 2, rate = 1, library = g)
}
}
