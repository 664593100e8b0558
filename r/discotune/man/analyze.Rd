\name{analyze}
\alias{analyze}
\title{Two-group analysis of a count table, in process}
\description{
Runs what \code{discotune analyze} does inside the R process through
\code{libdiscotune_analysis}: the same inputs and options give the same numbers.
}
\usage{
analyze(counts, group = NULL, fdr = NULL, seed = NULL, threads = NULL, engine = NULL,
        dispersion = NULL, calibration = NULL, normalisation = NULL, chains = NULL,
        burnin = NULL, keep = NULL, calibration_burnin = NULL, calibration_keep = NULL,
        calibration_tables = NULL, min_mean_count = NULL, n_sim = NULL, save_draws = NULL,
        draws_units = NULL, scale_factors = NULL, labels = NULL, report = NULL,
        design = NULL, sample_data = NULL, contrast = NULL, ...)
}
\arguments{
  \item{counts}{an integer matrix, units x samples, with the unit ids as row names and the
    sample names as column names; or a \code{SummarizedExperiment} (with that package
    installed), whose assay \code{"counts"} (else its first) is taken.}
  \item{group}{per sample: a factor or character vector with exactly two levels (group 1 is
    the first level, or the first to appear), or the codes 1, 2 and 0 (whole numbers; 2.0 is 2,
    1.5 an error); \code{NA} or 0 leaves a sample out of both groups. A named \code{group} is
    matched to the samples by name, and its names must then be exactly the column names of
    \code{counts}: a missing or misspelt name is an error naming the samples, never a match
    by position. An unnamed one is taken in the columns' order. With a
    \code{SummarizedExperiment}, \code{group} may also name a column of its \code{colData}
    (a factor's first level is group 1). Under a \code{design} or a \code{contrast},
    \code{group} and \code{labels} are not given: the contrast chooses the groups.}
  \item{fdr, seed, threads, chains, burnin, keep, calibration_burnin, calibration_keep,
    calibration_tables, min_mean_count, n_sim}{the program's options of those names;
    \code{NULL} (or \code{threads = 0}) takes the program's default, which the library gives
    (the fdr 0.05, the seed 20240101, four chains, 200 kept sweeps, a minimum mean count of 10;
    the burn-in and the threads by engine: see the command-line reference). \code{seed} is a
    whole number of magnitude at most 2^53; \code{chains} needs the fast engine.}
  \item{save_draws}{\code{TRUE} keeps the chains' draws of the model's parameters (and of
    the units of \code{draws_units}) as \code{attr(result, "draws")}.}
  \item{draws_units}{a character vector of unit ids whose log2 ratios (and, under the
    per-unit model, dispersions) are kept in the draws; it implies \code{save_draws}.}
  \item{engine}{\code{NULL} (the fast engine), \code{"fast"} or \code{"exact"}.}
  \item{dispersion}{\code{NULL}, \code{"common"} or \code{"per-unit"}.}
  \item{calibration}{\code{NULL}, \code{"null-curve"} or \code{"search"}.}
  \item{normalisation}{\code{NULL} (by engine: \code{"median-ratio"} for the fast one,
    \code{"library-size"} for the exact one), \code{"median-ratio"}, \code{"tmm"} or
    \code{"library-size"}: how the scale factors are computed when \code{scale_factors} is
    \code{NULL}; refused beside \code{scale_factors}.}
  \item{scale_factors}{one positive integer per sample, or \code{NULL} for the samples' sizes
    by \code{normalisation}, relative to their geometric mean, times 1000.}
  \item{labels}{two group labels, naming the rate columns (default: the levels of
    \code{group}, or \code{group1}, \code{group2} for a numeric one).}
  \item{report}{the path of an HTML file to write the run's report to: one self-contained page
    of plots, the top units, the settings and the chains' diagnostics, the page of
    \code{discotune analyze --report}. The file is written whole or not at all; its folder
    must exist.}
  \item{design}{the program's \code{--design}: an additive formula of columns of
    \code{sample_data}, such as \code{~ batch + condition} (deparsed to its text; a text is
    taken as it is). The last term is the condition unless \code{contrast} names another; the
    other terms are fitted as nuisance effects (a column of numbers is a covariate, any other a
    factor). It needs the fast engine's per-unit model with the marginal sampler and the
    null-curve calibration (the defaults). The library codes and checks it as the program does,
    with its messages (confounded terms named, too few samples, an unknown column or level).}
  \item{sample_data}{a data frame (or a \code{DataFrame}) of the samples, read under a
    \code{design} or a \code{contrast}: rows named by sample are matched to the columns of
    \code{counts} by name, unnamed ones taken in their order. A factor is passed as its labels
    (its levels are ordered as they first appear in the samples, as in a sample sheet), a
    number with 17 digits (the column stays numeric), \code{NA} as a missing value. With a
    \code{SummarizedExperiment}, its \code{colData} by default.}
  \item{contrast}{the program's \code{--contrast}: a column and two of its levels, numerator
    first, e.g. \code{c("condition", "treated", "control")}; group 1 is the denominator's
    samples, group 2 the numerator's, and samples at the column's other levels are left out.
    \code{NULL}: the condition's first two levels in the samples' order, the first as group 1.
    Without a \code{design} it compares a column named \code{group}.}
  \item{...}{any other option of \code{discotune analyze} (its command-line reference), with
    underscores for dashes: \code{beta_shape}, \code{beta_scale}, \code{theta_shape},
    \code{theta_scale}, \code{start_score}, \ldots; the library refuses a name it does not
    have.}
}
\value{
A data frame with one row per row of \code{counts}, in its order, the unit ids as row names
(as \code{results()} of DESeq2 gives them): \code{rank} (1 for the strongest evidence; the
program's results table lists the units in this order), \code{score},
\code{rate_<group1>}, \code{rate_<group2>}, \code{log2_ratio_mean}, \code{log2_ratio_sd},
\code{declared} (logical), \code{q_value}, \code{mean_normalised_count}, \code{status}
(\code{fitted}, \code{all_zero}, \code{low_count}), \code{unit_phi} (the unit's own
dispersion under the per-unit model) and \code{p_value} (the tail probability of its evidence
under the null curve); \code{NA} for units not fitted. \code{result[order(result$rank), ]} is
the program's results table. Its attributes: \code{cut} (units declared), \code{dispersion}
and \code{calibration} (from the summary), \code{summary} (the whole summary, parsed) and
\code{summary_json} (its text), \code{scale_factors} (as used; 0 for a sample left out),
\code{pooled_rate} and \code{unit_phi} (named by unit id), when the run saved draws
\code{draws} (the program's draws table), and with \code{report} the report's full path as
\code{report}. \code{mean_normalised_count} and \code{p_value} are read from the library's
text and may differ from the program's by one unit in the last place; the other columns are
the library's values.
An error of the library (bad data, an option out of range) is an R error with its message; the
library's warnings are R warnings. Both name the options as the arguments of this function
(\code{chains}, \code{calibration_keep}), not as the command line spells them.
}
\examples{
\dontrun{
counts <- as.matrix(read.delim("counts.tsv", row.names = 1, check.names = FALSE))
result <- analyze(counts, c("ctl", "ctl", "ctl", "trt", "trt", "trt"), seed = 7,
                  report = "run.html")
result["gene42", ]                                # a unit by its id
head(result[order(result$rank), ])                # the strongest first
data <- data.frame(batch = c("a", "b", "a", "b", "a", "b"),
                   condition = c("ctl", "ctl", "ctl", "trt", "trt", "trt"))
batched <- analyze(counts, design = ~ batch + condition, sample_data = data,
                   contrast = c("condition", "trt", "ctl"))
attr(batched, "summary")$nuisance_columns          # "batch[a]"
}
}
