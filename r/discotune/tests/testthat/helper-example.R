# The bundled example, found through DISCOTUNE_EXAMPLES (r/check.sh sets it) or the source tree.
example_dir <- function() {
  dir <- Sys.getenv("DISCOTUNE_EXAMPLES")
  if (!nzchar(dir)) dir <- file.path("..", "..", "..", "..", "examples")
  if (!file.exists(file.path(dir, "example.counts.tsv"))) skip("the bundled example is not here")
  normalizePath(dir)
}

read_example <- function() {
  dir <- example_dir()
  table <- read.delim(file.path(dir, "example.counts.tsv"), check.names = FALSE,
                      stringsAsFactors = FALSE)
  counts <- as.matrix(table[, -1])
  rownames(counts) <- table$id
  sheet <- read.csv(file.path(dir, "example.samples.csv"), stringsAsFactors = FALSE)
  sheet <- sheet[match(colnames(counts), sheet$sample), ]
  list(dir = dir, counts = counts, group = sheet$group, scale_factors = sheet$scale_factor)
}
