# Simulated count tables from the `discotune simulate` program: the C interface has no
# simulation, so this runs the program and reads its files back.

# Where the program is looked for: the install prefix's bin beside the folder the package's
# libraries were loaded from (PREFIX/lib, or a multiarch PREFIX/lib/<triplet>), then the PATH.
program_candidates <- function(library_folder) {
  prefixes <- dirname(library_folder)
  if (basename(prefixes) %in% c("lib", "lib64", "lib32"))
    prefixes <- c(prefixes, dirname(prefixes))
  file.path(prefixes, "bin", "discotune")
}

# The discotune program: the first of program_candidates() that can be run, else the one on
# the PATH, else an error naming every place looked in.
discotune_program <- function(library_folder = NULL) {
  if (is.null(library_folder))
    library_folder <- normalizePath(.Call(C_dt_library_folder), mustWork = FALSE)
  beside <- program_candidates(library_folder)
  for (candidate in beside)
    if (file.exists(candidate) && !dir.exists(candidate) && file.access(candidate, 1L) == 0L)
      return(candidate)
  on_path <- Sys.which("discotune")
  if (nzchar(on_path)) return(unname(on_path))
  stop("the 'discotune' program was not found: not beside the package's libraries (",
       paste(beside, collapse = ", "), ") nor on the PATH; install it with the libraries ",
       "(cmake --install) or pass 'program'", call. = FALSE)
}

simulate_counts <- function(units = 2000, reps = c(3, 3), changed = 0.1, fold = 4, seed = 1,
                            ..., program = NULL) {
  if (is.null(program)) program <- discotune_program()
  if (!is.character(program) || length(program) != 1L || !file.exists(program))
    stop("'program' must be the path of the discotune program", call. = FALSE)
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
    stop(r_option_names(sub("(see --help)", "(see ?simulate_counts)",
                            sub("^discotune: (error: )?", "", paste(output, collapse = "\n")),
                            fixed = TRUE)), call. = FALSE)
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
