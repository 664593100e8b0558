# The analysis of `discotune analyze`, run inside R through libdiscotune_analysis.

# The entries of 'group' in the samples' order: a named 'group' by name, whose names must then
# be exactly the samples, each once (a name missing or misspelt is an error naming it, never a
# match by position); an unnamed one by position.
group_by_sample <- function(group, samples) {
  given <- names(group)
  if (is.null(given)) return(group)
  quoted <- function(x) paste0("'", x, "'", collapse = ", ")
  missing <- samples[!samples %in% given]
  extra <- unique(given[!given %in% samples])
  problems <- c(if (length(missing) > 0L) paste("it lacks the sample(s)", quoted(missing)),
                if (length(extra) > 0L) paste("it has", quoted(extra), "which are not samples"),
                if (anyDuplicated(given) > 0L) "it names a sample twice")
  if (length(problems) > 0L)
    stop("'group' is named, so its names must be the samples: ",
         paste(problems, collapse = "; "), call. = FALSE)
  group[match(samples, given)]
}

# Group codes 1, 2 and 0 (not analysed) and the two labels. Numbers are codes, whole ones only
# (2.0 is 2; 1.5 is an error, never a label).
group_codes <- function(group, samples, labels) {
  group <- group_by_sample(group, samples)
  if (length(group) != length(samples))
    stop(sprintf("'group' has %d values for %d samples", length(group), length(samples)),
         call. = FALSE)
  if (is.numeric(group)) {
    codes <- ifelse(is.na(group), 0, group)
    bad <- codes[!codes %in% c(0, 1, 2)]
    if (length(bad) > 0L)
      stop(sprintf(paste("group codes must be the whole numbers 1 and 2, or 0 or NA for a",
                         "sample in neither group, not %s"), format(bad[1], digits = 17)),
           call. = FALSE)
    names <- c("group1", "group2")
  } else {
    levels <- if (is.factor(group)) levels(droplevels(group)) else unique(group[!is.na(group)])
    group <- as.character(group)
    if (length(levels) != 2L)
      stop(sprintf("'group' must have exactly two levels (NA: not analysed), not %d",
                   length(levels)), call. = FALSE)
    codes <- ifelse(is.na(group), 0, match(group, levels))
    names <- as.character(levels)
  }
  if (!is.null(labels)) {
    if (!is.character(labels) || length(labels) != 2L || anyNA(labels))
      stop("'labels' must be two group labels", call. = FALSE)
    names <- labels
  }
  list(codes = as.integer(codes), labels = names)
}

# An option's value as the texts the library's request takes, as the command line spells
# them: a whole number in full, any other number to 17 digits (it reads back the same), TRUE
# and FALSE as true and false; only draws_units takes several.
option_texts <- function(value, name) {
  several <- name == "draws_units"
  if ((!several && length(value) != 1L) || anyNA(value))
    stop(sprintf("'%s' must be a single value", name), call. = FALSE)
  if (is.logical(value)) return(ifelse(value, "true", "false"))
  if (is.numeric(value))
    return(ifelse(value == round(value) & abs(value) <= 2^53, sprintf("%.0f", value),
                  sprintf("%.17g", value)))
  if (is.factor(value)) value <- as.character(value)
  if (is.character(value)) {
    if (name %in% c("engine", "dispersion", "calibration", "normalisation"))
      value <- gsub("_", "-", value)
    return(value)
  }
  stop(sprintf("'%s' must be a number, a string or TRUE or FALSE", name), call. = FALSE)
}

# The library's messages name the command line's options (--chains, --calibration-keep); here
# they name the arguments of analyze() and simulate_counts() that set them (chains,
# calibration_keep).
r_option_names <- function(text) {
  found <- gregexpr("(?<![[:alnum:]_-])--(?!help\\b)[a-z][a-z0-9]*(-[a-z0-9]+)*", text,
                    perl = TRUE)
  regmatches(text, found) <- lapply(regmatches(text, found),
                                    function(x) gsub("-", "_", substring(x, 3L), fixed = TRUE))
  text
}

# The report's path is checked before the run, so that a run is not lost to a typo.
check_report_path <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    stop("'report' must be the path of the file to write", call. = FALSE)
  if (dir.exists(path))
    stop(sprintf("'report' names the folder '%s': name a file", path), call. = FALSE)
  if (!dir.exists(dirname(path)))
    stop(sprintf("cannot write the report '%s': the folder '%s' does not exist", path,
                 dirname(path)), call. = FALSE)
}

# Writes text (UTF-8) to the file path whole or not at all: into a new file beside it, renamed
# over it once written.
write_whole <- function(text, path) {
  folder <- dirname(path)
  partial <- tempfile(".discotune-report-", tmpdir = folder)
  on.exit(unlink(partial))
  con <- file(partial, "wb")
  writeBin(charToRaw(enc2utf8(text)), con)
  close(con)
  if (!file.rename(partial, path))
    stop(sprintf("cannot write the report '%s'", path), call. = FALSE)
  invisible(path)
}

# A design's formula as the library reads it, the program's --design: a formula deparsed to one
# line, or its text.
design_text <- function(design) {
  if (inherits(design, "formula"))
    return(paste(deparse(design, width.cutoff = 500L), collapse = " "))
  if (is.character(design) && length(design) == 1L && !is.na(design)) return(design)
  stop("'design' must be a formula such as ~ batch + condition, or its text", call. = FALSE)
}

# The contrast as the program's --contrast spells it: the column and the two levels joined by
# commas, a comma or backslash inside one escaped by a backslash.
contrast_text <- function(contrast) {
  if (!is.character(contrast) || length(contrast) != 3L || anyNA(contrast))
    stop(paste("'contrast' must be a column and two of its levels, numerator first, e.g.",
               "c(\"condition\", \"treated\", \"control\")"), call. = FALSE)
  escaped <- gsub(",", "\\,", gsub("\\", "\\\\", contrast, fixed = TRUE), fixed = TRUE)
  paste(escaped, collapse = ",")
}

# The columns of the samples' data as the texts of a sample sheet, one per sample in the counts'
# order: rows named by sample are matched by name (all the samples, each once), unnamed ones
# taken by position; a factor by its labels, a number to 17 digits (so that it reads back as
# itself and the column stays numeric), NA as an empty text (refused where a design reads it).
sample_texts <- function(data, samples) {
  if (!is.data.frame(data)) data <- as.data.frame(data)
  if (.row_names_info(data) > 0L) {
    given <- rownames(data)
    if (!setequal(given, samples) || anyDuplicated(given) > 0L)
      stop("'sample_data' has rows named by sample, so its row names must be the samples, ",
           "each once", call. = FALSE)
    data <- data[match(samples, given), , drop = FALSE]
  } else if (nrow(data) != length(samples)) {
    stop(sprintf("'sample_data' has %d rows for %d samples", nrow(data), length(samples)),
         call. = FALSE)
  }
  texts <- lapply(names(data), function(name) {
    x <- data[[name]]
    if (is.factor(x) || is.logical(x)) {
      x <- as.character(x)
    } else if (is.numeric(x)) {
      x <- ifelse(is.na(x), NA_character_, sprintf("%.17g", as.double(x)))
    } else if (!is.character(x)) {
      stop(sprintf("'sample_data' column '%s' is neither text, a factor nor numbers", name),
           call. = FALSE)
    }
    ifelse(is.na(x), "", enc2utf8(x))
  })
  names(texts) <- names(data)
  texts
}

# A SummarizedExperiment's count matrix (its assay "counts", else its first) with a group given
# as the name of one of its colData columns, or as per-sample values.
from_summarized_experiment <- function(se, group) {
  if (!requireNamespace("SummarizedExperiment", quietly = TRUE))
    stop("'counts' is a SummarizedExperiment, but that package is not installed", call. = FALSE)
  assays <- SummarizedExperiment::assayNames(se)
  if (length(SummarizedExperiment::assays(se)) == 0L)
    stop("'counts' is a SummarizedExperiment without an assay", call. = FALSE)
  counts <- as.matrix(SummarizedExperiment::assay(se, if ("counts" %in% assays) "counts" else 1L))
  if (is.character(group) && length(group) == 1L && ncol(counts) != 1L) {
    data <- SummarizedExperiment::colData(se)
    if (!group %in% names(data))
      stop(sprintf("'group' is '%s', which is no column of the colData (%s)", group,
                   paste(names(data), collapse = ", ")), call. = FALSE)
    group <- data[[group]]
    if (!is.null(colnames(counts))) names(group) <- colnames(counts)
  }
  list(counts = counts, group = group, sample_data = SummarizedExperiment::colData(se))
}

analyze <- function(counts, group = NULL, fdr = NULL, seed = NULL, threads = NULL, engine = NULL,
                    dispersion = NULL, calibration = NULL, normalisation = NULL, chains = NULL,
                    burnin = NULL, keep = NULL, calibration_burnin = NULL,
                    calibration_keep = NULL, calibration_tables = NULL, min_mean_count = NULL,
                    n_sim = NULL, save_draws = NULL, draws_units = NULL, scale_factors = NULL,
                    labels = NULL, report = NULL, design = NULL, sample_data = NULL,
                    contrast = NULL, ...) {
  if (inherits(counts, "SummarizedExperiment")) {
    given <- from_summarized_experiment(counts, group)
    counts <- given$counts
    group <- given$group
    if (is.null(sample_data)) sample_data <- given$sample_data
  }
  modelled <- !is.null(design) || !is.null(contrast)
  if (is.data.frame(counts)) counts <- as.matrix(counts)
  if (!is.matrix(counts) || !is.numeric(counts))
    stop("'counts' must be a numeric matrix (units x samples)", call. = FALSE)
  if (anyNA(counts)) stop("'counts' holds NA", call. = FALSE)
  if (!is.integer(counts)) {
    if (any(counts != round(counts)) || any(abs(counts) > .Machine$integer.max))
      stop("'counts' must hold integers that fit 32 bits", call. = FALSE)
    storage.mode(counts) <- "integer"
  }
  ids <- rownames(counts)
  if (is.null(ids)) ids <- as.character(seq_len(nrow(counts)))
  samples <- colnames(counts)
  if (is.null(samples)) samples <- as.character(seq_len(ncol(counts)))
  if (modelled) {
    if (!is.null(group) || !is.null(labels))
      stop("under a 'design' or a 'contrast' the contrast chooses the groups from 'sample_data': ",
           "give no 'group' or 'labels'", call. = FALSE)
    if (is.null(sample_data))
      stop("a 'design' or a 'contrast' names columns of 'sample_data': give it", call. = FALSE)
    groups <- list(codes = NULL, labels = NULL)
  } else {
    if (is.null(group))
      stop("'group' is missing: give it, or a 'design' with 'sample_data'", call. = FALSE)
    groups <- group_codes(group, samples, labels)
  }
  columns <- if (modelled) sample_texts(sample_data, samples) else NULL
  if (!is.null(scale_factors)) {
    if (!is.numeric(scale_factors) || length(scale_factors) != ncol(counts) ||
        anyNA(scale_factors) || any(scale_factors != round(scale_factors)) ||
        any(abs(scale_factors) > .Machine$integer.max))
      stop("'scale_factors' must be one 32-bit integer per sample", call. = FALSE)
    scale_factors <- as.integer(scale_factors)
  }
  if (!is.null(report)) check_report_path(report)
  extra <- list(...)
  if (length(extra) > 0L && (is.null(names(extra)) || any(names(extra) == "")))
    stop("every option in ... must be named", call. = FALSE)
  if (!is.null(seed) && is.numeric(seed) && length(seed) == 1L && !is.na(seed) &&
      (seed != round(seed) || abs(seed) > 2^53))
    stop("'seed' must be a whole number of magnitude at most 2^53", call. = FALSE)
  # Every option of the program (its command-line reference), underscores for dashes; one left
  # NULL takes the library's default, the program's own. The library checks the names, the
  # values and the rules on which options go together.
  given <- c(list(fdr = fdr, seed = seed, threads = threads, engine = engine,
                  dispersion = dispersion, calibration = calibration,
                  normalisation = normalisation, chains = chains,
                  burnin = burnin, keep = keep, calibration_burnin = calibration_burnin,
                  calibration_keep = calibration_keep, calibration_tables = calibration_tables,
                  min_mean_count = min_mean_count, n_sim = n_sim, save_draws = save_draws,
                  draws_units = draws_units), extra)
  given <- Filter(Negate(is.null), given)
  options <- lapply(names(given), function(name) option_texts(given[[name]], name))
  names(options) <- names(given)
  if (!is.null(design)) options$design <- design_text(design)
  if (!is.null(contrast)) options$contrast <- contrast_text(contrast)

  out <- tryCatch(
    .Call(C_dt_analyze, counts, groups$codes, scale_factors, options, ids, samples,
          groups$labels, !is.null(report), columns),
    error = function(e) stop(r_option_names(sub("(see discotune --help)", "(see ?analyze)",
                                                conditionMessage(e), fixed = TRUE)),
                             call. = FALSE))

  # One row per row of 'counts', in its order, named by its ids, as results() of DESeq2 gives
  # them; the rank orders them as the program's results table does. mean_normalised_count,
  # unit_phi and p_value come from that table's text, which the program writes in full
  # precision.
  text <- read.delim(text = out$results, colClasses = "character", quote = "\"",
                     na.strings = character(), check.names = FALSE, comment.char = "")
  text <- text[match(ids, text$id), , drop = FALSE]
  rate_names <- names(text)[4:5]
  result <- data.frame(rank = ifelse(out$rank > 0L, out$rank, NA_integer_), score = out$score,
                       rate1 = out$rate1, rate2 = out$rate2,
                       log2_ratio_mean = out$log2_ratio_mean, log2_ratio_sd = out$log2_ratio_sd,
                       declared = out$declared == 1L, q_value = out$q_value,
                       stringsAsFactors = FALSE)
  for (column in seq_along(result)) if (is.double(result[[column]]))
    result[[column]][is.nan(result[[column]])] <- NA_real_
  result$mean_normalised_count <- as.numeric(text$mean_normalised_count)
  result$status <- c("fitted", "all_zero", "low_count")[out$status + 1L]
  result$unit_phi <- suppressWarnings(as.numeric(text$unit_phi))
  result$p_value <- suppressWarnings(as.numeric(text$p_value))
  names(result)[3:4] <- rate_names
  rownames(result) <- ids

  summary <- fromJSON(out$summary, simplifyVector = TRUE)
  attr(result, "cut") <- sum(out$declared)
  attr(result, "dispersion") <- summary$dispersion
  attr(result, "calibration") <- summary$calibration
  attr(result, "summary") <- summary
  attr(result, "summary_json") <- out$summary
  attr(result, "scale_factors") <- stats::setNames(out$scale_factors, samples)
  attr(result, "pooled_rate") <- stats::setNames(out$pooled_rate, ids)
  attr(result, "unit_phi") <- stats::setNames(out$unit_phi, ids)
  if (!is.null(out$draws))
    attr(result, "draws") <- read.delim(text = out$draws, check.names = FALSE)
  if (!is.null(report)) {
    write_whole(out$report, report)
    attr(result, "report") <- normalizePath(report)
  }
  if (length(out$warnings) > 0L)
    for (w in out$warnings) warning(r_option_names(w), call. = FALSE)
  result
}

discotune_version <- function() .Call(C_dt_version)
