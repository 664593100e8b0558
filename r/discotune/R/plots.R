# The report's MA and volcano plots in base graphics, from the result of analyze(): the fitted
# units, the declared ones in red and drawn last, so that they stay visible.

ratio_label <- function(result) {
  groups <- sub("^rate_", "", grep("^rate_", names(result), value = TRUE))
  sprintf("log2 ratio (%s / %s)", groups[2], groups[1])
}

fitted_units <- function(result) {
  if (!is.data.frame(result) ||
      !all(c("log2_ratio_mean", "declared", "status", "q_value", "score",
             "mean_normalised_count") %in% names(result)))
    stop("'result' must be a result of analyze()", call. = FALSE)
  result[result$status == "fitted" & is.finite(result$log2_ratio_mean), , drop = FALSE]
}

# Draws the points (x, y), the declared ones over the others, with the legend; returns them.
draw_units <- function(x, y, declared, ids, col, pch, cex, xlab, ylab, main, log, ...) {
  graphics::plot(x, y, type = "n", log = log, xlab = xlab, ylab = ylab, main = main, ...)
  graphics::points(x[!declared], y[!declared], col = col[[2]], pch = pch, cex = cex)
  graphics::points(x[declared], y[declared], col = col[[1]], pch = pch, cex = cex)
  graphics::legend("topright", bty = "n", pch = pch, col = col[1:2],
                   legend = c(sprintf("declared (%d)", sum(declared)),
                              sprintf("not declared (%d)", sum(!declared))))
  invisible(data.frame(x = x, y = y, declared = declared, row.names = ids))
}

plot_ma <- function(result, col = c("red", "grey40"), pch = 20, cex = 0.5, main = "MA plot",
                    ...) {
  units <- fitted_units(result)
  units <- units[units$mean_normalised_count > 0, , drop = FALSE]
  drawn <- draw_units(units$mean_normalised_count, units$log2_ratio_mean, units$declared,
                      rownames(units), col, pch, cex, "mean normalised count (log scale)",
                      ratio_label(result), main, "x", ...)
  graphics::abline(h = 0, lty = 2, col = "grey60")
  drawn
}

plot_volcano <- function(result, col = c("red", "grey40"), pch = 20, cex = 0.5,
                         main = "Volcano plot", ...) {
  units <- fitted_units(result)
  have_q <- any(!is.na(units$q_value))
  if (have_q) {
    # -log10 q, a q of 0 at the largest finite height.
    units <- units[!is.na(units$q_value), , drop = FALSE]
    height <- -log10(units$q_value)
    top <- if (any(units$q_value > 0)) max(height[units$q_value > 0]) else 0
    height[units$q_value == 0] <- top
    ylab <- "-log10 q-value"
  } else {
    height <- units$score
    ylab <- "score (no q-values under the search calibration)"
  }
  drawn <- draw_units(units$log2_ratio_mean, height, units$declared, rownames(units), col, pch,
                      cex, ratio_label(result), ylab, main, "",
                      ylim = range(c(0, height)), ...)
  fdr <- attr(result, "summary")$settings$fdr
  if (have_q && is.numeric(fdr) && length(fdr) == 1L && fdr > 0)
    graphics::abline(h = -log10(fdr), lty = 2, col = "grey60")
  drawn
}
