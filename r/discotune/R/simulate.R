# Simulated count tables from the `discotune simulate` program: the C interface has no
# simulation, so this runs the program (found on the PATH, or given) and reads its files back.

simulate_counts <- function(units = 2000, reps = c(3, 3), changed = 0.1, fold = 4, seed = 1,
                            ..., program = Sys.which("discotune")) {
  if (!nzchar(program))
    stop("the 'discotune' program is not on the PATH; install it or pass 'program'",
         call. = FALSE)
  outdir <- tempfile("discotune-simulate-")
  on.exit(unlink(outdir, recursive = TRUE), add = TRUE)
  extra <- list(...)
  flag <- function(name, value) c(paste0("--", gsub("_", "-", name, fixed = TRUE)),
                                  paste(format(value, digits = 17, scientific = FALSE),
                                        collapse = ","))
  args <- c("simulate", "--outdir", outdir, flag("units", units), flag("reps", reps),
            flag("changed", changed), flag("fold", fold), flag("seed", seed))
  for (name in names(extra)) args <- c(args, flag(name, extra[[name]]))
  output <- suppressWarnings(system2(program, args, stdout = TRUE, stderr = TRUE))
  status <- attr(output, "status")
  if (!is.null(status) && status != 0)
    stop(paste(output, collapse = "\n"), call. = FALSE)
  read <- function(suffix) {
    file <- list.files(outdir, pattern = paste0(suffix, "$"), full.names = TRUE)
    if (length(file) != 1L) return(NULL)
    read.delim(file, sep = if (grepl("csv$", suffix)) "," else "\t", quote = "\"",
               check.names = FALSE, stringsAsFactors = FALSE, na.strings = character(),
               comment.char = "")
  }
  table <- read("counts.tsv")
  counts <- as.matrix(table[, -1L, drop = FALSE])
  storage.mode(counts) <- "integer"
  rownames(counts) <- table[[1L]]
  list(counts = counts, samples = read("samples.csv"), truth = read("truth.tsv"))
}
