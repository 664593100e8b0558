# The analysis of `discotune analyze`, run inside R through libdiscotune_analysis.

choice <- function(value, name, allowed) {
  if (is.null(value)) return(0L)
  if (!is.character(value) || length(value) != 1L || is.na(value))
    stop(sprintf("'%s' must be one of %s", name, paste(names(allowed), collapse = ", ")),
         call. = FALSE)
  code <- allowed[gsub("_", "-", value, fixed = TRUE)]
  if (is.na(code))
    stop(sprintf("'%s' must be one of %s, not '%s'", name,
                 paste(names(allowed), collapse = ", "), value), call. = FALSE)
  unname(code)
}

single_number <- function(value, name, unset) {
  if (is.null(value)) return(unset)
  if (!is.numeric(value) || length(value) != 1L || is.na(value))
    stop(sprintf("'%s' must be a single number", name), call. = FALSE)
  as.double(value)
}

# Group codes 1, 2 and 0 (not analysed) and the two labels.
group_codes <- function(group, n_samples, labels) {
  if (length(group) != n_samples)
    stop(sprintf("'group' has %d values for %d samples", length(group), n_samples),
         call. = FALSE)
  if (is.numeric(group)) {
    codes <- ifelse(is.na(group), 0, group)
    if (any(!codes %in% c(0, 1, 2)))
      stop("a numeric 'group' holds 1, 2, or 0 or NA for a sample in neither group",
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

analyze <- function(counts, group, fdr = NULL, seed = NULL, threads = NULL, engine = "fast",
                    dispersion = NULL, calibration = NULL, burnin = NULL, keep = NULL,
                    calibration_burnin = NULL, calibration_keep = NULL,
                    calibration_tables = NULL, min_mean_count = NULL, n_sim = NULL,
                    scale_factors = NULL, labels = NULL, ...) {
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
  groups <- group_codes(group, ncol(counts), labels)
  if (!is.null(scale_factors)) {
    if (!is.numeric(scale_factors) || length(scale_factors) != ncol(counts) ||
        anyNA(scale_factors) || any(scale_factors != round(scale_factors)) ||
        any(abs(scale_factors) > .Machine$integer.max))
      stop("'scale_factors' must be one 32-bit integer per sample", call. = FALSE)
    scale_factors <- as.integer(scale_factors)
  }
  extra <- list(...)
  known <- c("beta_shape", "beta_scale", "theta_shape", "theta_scale", "start_score")
  if (length(extra) > 0L && (is.null(names(extra)) || any(!names(extra) %in% known)))
    stop(sprintf("unknown option: %s (the others are %s)",
                 paste(setdiff(names(extra), known), collapse = ", "),
                 paste(known, collapse = ", ")), call. = FALSE)
  # An option left NULL takes the library's default (dta_options_default), the program's own.
  seed <- single_number(seed, "seed", NULL)
  if (!is.null(seed) && (seed != round(seed) || abs(seed) > 2^53))
    stop("'seed' must be a whole number of magnitude at most 2^53", call. = FALSE)
  options <- list(
    engine = choice(engine, "engine", c(fast = 0L, exact = 1L)),
    dispersion = choice(dispersion, "dispersion", c(`per-unit` = 1L, common = 2L)),
    calibration = choice(calibration, "calibration", c(`null-curve` = 1L, search = 2L)),
    calibration_tables = single_number(calibration_tables, "calibration_tables", NULL),
    fdr = single_number(fdr, "fdr", NULL),
    min_mean_count = single_number(min_mean_count, "min_mean_count", NULL),
    n_sim = single_number(n_sim, "n_sim", NULL),
    burnin = single_number(burnin, "burnin", NULL),
    keep = single_number(keep, "keep", NULL),
    calibration_burnin = single_number(calibration_burnin, "calibration_burnin", NULL),
    calibration_keep = single_number(calibration_keep, "calibration_keep", NULL),
    seed = seed,
    threads = single_number(threads, "threads", NULL))
  for (name in names(extra)) options[[name]] <- single_number(extra[[name]], name, NA)
  options <- Filter(Negate(is.null), options)
  for (name in setdiff(names(options), c("fdr", "min_mean_count", "seed", names(extra))))
    if (options[[name]] != round(options[[name]]) || abs(options[[name]]) > .Machine$integer.max)
      stop(sprintf("'%s' must be a whole number that fits 32 bits", name), call. = FALSE)

  out <- .Call(C_dt_analyze, counts, groups$codes, scale_factors, options, ids, samples,
               groups$labels)

  # The program's results table: the fitted units by rank, then the others in the matrix's
  # order. mean_normalised_count and unit_phi come from its text, which the program writes in
  # full precision.
  order <- c(which(out$rank > 0L)[order(out$rank[out$rank > 0L])], which(out$rank == 0L))
  text <- read.delim(text = out$results, colClasses = "character", quote = "\"",
                     na.strings = character(), check.names = FALSE, comment.char = "")
  rate_names <- names(text)[4:5]
  status <- c("fitted", "all_zero", "low_count")[out$status + 1L]
  rank <- ifelse(out$rank > 0L, out$rank, NA_integer_)
  result <- data.frame(id = ids, rank = rank, score = out$score, rate1 = out$rate1,
                       rate2 = out$rate2, log2_ratio_mean = out$log2_ratio_mean,
                       log2_ratio_sd = out$log2_ratio_sd, declared = out$declared == 1L,
                       q_value = out$q_value, stringsAsFactors = FALSE)[order, ]
  for (column in 2:9) if (is.double(result[[column]]))
    result[[column]][is.nan(result[[column]])] <- NA_real_
  result$mean_normalised_count <- as.numeric(text$mean_normalised_count)
  result$status <- status[order]
  result$unit_phi <- suppressWarnings(as.numeric(text$unit_phi))
  names(result)[4:5] <- rate_names
  rownames(result) <- NULL

  summary <- fromJSON(out$summary, simplifyVector = TRUE)
  attr(result, "cut") <- sum(out$declared)
  attr(result, "dispersion") <- summary$dispersion
  attr(result, "calibration") <- summary$calibration
  attr(result, "summary") <- summary
  attr(result, "summary_json") <- out$summary
  attr(result, "scale_factors") <- stats::setNames(out$scale_factors, samples)
  attr(result, "pooled_rate") <- out$pooled_rate[order]
  attr(result, "unit_phi") <- out$unit_phi[order]
  if (length(out$warnings) > 0L) for (w in out$warnings) warning(w, call. = FALSE)
  result
}

discotune_version <- function() .Call(C_dt_version)
