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
\title{The generator, variates and special functions of libdiscotune}
\description{
Vectorised calls of \code{zbqlini_}, \code{zbqlu01_}, \code{zbqluab_}, \code{zbqlexp_},
\code{zbqlnor_}, \code{zbqlgam_}, \code{zbqlbet1_}, \code{zbqlwei_}, \code{zbqlpar_},
\code{zbqlpoi_}, \code{zbqlbin_}, \code{zbqlgeo_}, \code{zbqlnb_}, \code{zbqllg_},
\code{psi_} and \code{trigam_}. The parameters are recycled over the \code{n} draws, which
are made in order.

The package links one copy of \code{libdiscotune}, so an R process has one stream: it starts
from the library's built-in state, or from \code{discotune_seed}, which seeds once; a second
call warns and changes nothing, as the library does. A fresh stream needs a new R process (or
a host that loads a private copy of the library with \code{dlopen}).
}
\usage{
discotune_seed(seed)
discotune_runif(n)
discotune_runif_ab(n, lower, upper)
discotune_rexp(n, mean)
discotune_rnorm(n, mean, sd)
discotune_rgamma(n, shape, rate)
discotune_rbeta(n, shape1, shape2)
discotune_rweibull(n, shape, scale)
discotune_rpareto(n, shape, scale)
discotune_rpois(n, mean)
discotune_rbinom(n, trials, prob)
discotune_rgeom(n, prob)
discotune_rnbinom(n, size, prob)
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
  \item{x}{a numeric vector.}
}
\value{A double vector (an integer one for the discrete variates); \code{discotune_version}
gives the analysis library's version.}
\examples{
\dontrun{
discotune_seed(1)
discotune_runif(1)  # 0.25097399141054366
}
}
