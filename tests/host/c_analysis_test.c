/* The analysis library as a C host uses it: include/discotune/analysis.h compiled as ISO C11,
 * libdiscotune_analysis.so linked by file name. Reads the bundled example's counts and sample
 * sheet, runs the analysis with the program's defaults on 2 threads and checks that its results
 * text is byte for byte the results file the program wrote for the same inputs (argv[1]), and
 * that each column holds the numbers of that file. Then gives bad inputs and checks each status
 * code, message, and that *out is left as it was.
 *
 * Prints each failed check and exits 1 when there is any. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "discotune/analysis.h"

enum { kMaxUnits = 4096, kSamples = 6, kLine = 4096 };

static int failures = 0;

static void fail(int line, const char* what) {
  ++failures;
  fprintf(stderr, "c_analysis_test.c:%d: %s\n", line, what);
}
#define CHECK(condition)                          \
  do {                                            \
    if (!(condition)) fail(__LINE__, #condition); \
  } while (0)

static char* read_all(const char* path) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) return NULL;
  size_t size = 0, capacity = 1 << 16;
  char* text = malloc(capacity);
  for (size_t got; text != NULL && (got = fread(text + size, 1, capacity - size - 1, in)) > 0;) {
    size += got;
    if (capacity - size < 2) {
      char* grown = realloc(text, capacity *= 2);
      if (grown == NULL) free(text);
      text = grown;
    }
  }
  fclose(in);
  if (text != NULL) text[size] = '\0';
  return text;
}

/* The example: unit ids, counts column-major, sample names, groups and scale factors. */
typedef struct Example {
  int64_t n_units;
  char* ids[kMaxUnits];
  int32_t counts[kSamples * kMaxUnits];
  char samples[kSamples][32];
  int32_t group[kSamples];
  int32_t scale_factors[kSamples];
} Example;

static int read_example(const char* folder, Example* e) {
  char path[1024], line[kLine];
  snprintf(path, sizeof path, "%s/example.counts.tsv", folder);
  FILE* in = fopen(path, "r");
  if (in == NULL || fgets(line, sizeof line, in) == NULL) return 0;
  strtok(line, "\t\n");
  for (int s = 0; s < kSamples; ++s)
    snprintf(e->samples[s], sizeof e->samples[s], "%s", strtok(NULL, "\t\n"));
  int32_t rows[kMaxUnits][kSamples];
  e->n_units = 0;
  while (e->n_units < kMaxUnits && fgets(line, sizeof line, in) != NULL) {
    const char* id = strtok(line, "\t\n");
    e->ids[e->n_units] = malloc(strlen(id) + 1);
    strcpy(e->ids[e->n_units], id);
    for (int s = 0; s < kSamples; ++s) rows[e->n_units][s] = (int32_t)atol(strtok(NULL, "\t\n"));
    ++e->n_units;
  }
  fclose(in);
  for (int s = 0; s < kSamples; ++s) {
    for (int64_t j = 0; j < e->n_units; ++j) e->counts[s * e->n_units + j] = rows[j][s];
  }
  snprintf(path, sizeof path, "%s/example.samples.csv", folder);
  in = fopen(path, "r");
  if (in == NULL || fgets(line, sizeof line, in) == NULL) return 0;
  while (fgets(line, sizeof line, in) != NULL) {
    const char* sample = strtok(line, ",\n");
    const char* group = strtok(NULL, ",\n");
    const int32_t factor = (int32_t)atol(strtok(NULL, ",\n"));
    for (int s = 0; s < kSamples; ++s) {
      if (strcmp(sample, e->samples[s]) != 0) continue;
      e->group[s] = strcmp(group, "control") == 0 ? 1 : 2;
      e->scale_factors[s] = factor;
    }
  }
  fclose(in);
  return 1;
}

static int32_t row_of(const Example* e, const char* id) {
  for (int64_t j = 0; j < e->n_units; ++j) {
    if (strcmp(e->ids[j], id) == 0) return (int32_t)j;
  }
  return -1;
}

/* A field of the program's table: NA as NaN, a number as the double it reads back as. */
static double number(const char* field) {
  return strcmp(field, "NA") == 0 ? NAN : strtod(field, NULL);
}

/* The text up to the next `separator` (or the end), terminated there; *cursor moves past it. NULL
 * at the end. */
static char* next_field(char** cursor, char separator) {
  char* start = *cursor;
  if (start == NULL || *start == '\0') return NULL;
  char* end = strchr(start, separator);
  if (end == NULL) {
    *cursor = start + strlen(start);
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return start;
}

static int same(double a, double b) { return (isnan(a) && isnan(b)) || a == b; }

/* Every row of the program's results file against the columns. */
static void compare_columns(const Example* e, const dta_result* result, char* table) {
  static double score[kMaxUnits], rate1[kMaxUnits], rate2[kMaxUnits], lmean[kMaxUnits],
      lsd[kMaxUnits], q[kMaxUnits], p[kMaxUnits];
  static int32_t rank[kMaxUnits], declared[kMaxUnits], status[kMaxUnits];
  CHECK(dta_result_real_column(result, DTA_COLUMN_SCORE, score) == DTA_OK);
  CHECK(dta_result_real_column(result, DTA_COLUMN_RATE1, rate1) == DTA_OK);
  CHECK(dta_result_real_column(result, DTA_COLUMN_RATE2, rate2) == DTA_OK);
  CHECK(dta_result_real_column(result, DTA_COLUMN_LOG2_RATIO_MEAN, lmean) == DTA_OK);
  CHECK(dta_result_real_column(result, DTA_COLUMN_LOG2_RATIO_SD, lsd) == DTA_OK);
  CHECK(dta_result_real_column(result, DTA_COLUMN_Q_VALUE, q) == DTA_OK);
  CHECK(dta_result_real_column(result, DTA_COLUMN_P_VALUE, p) == DTA_OK);
  CHECK(dta_result_integer_column(result, DTA_COLUMN_RANK, rank) == DTA_OK);
  CHECK(dta_result_integer_column(result, DTA_COLUMN_DECLARED, declared) == DTA_OK);
  CHECK(dta_result_integer_column(result, DTA_COLUMN_STATUS, status) == DTA_OK);
  CHECK(dta_result_real_column(result, (dta_real_column)99, score) == DTA_USAGE);

  int rows = 0, declared_rows = 0;
  char* cursor = table;
  next_field(&cursor, '\n'); /* the header */
  for (char* line; (line = next_field(&cursor, '\n')) != NULL; ++rows) {
    char* fields[13];
    for (int f = 0; f < 13; ++f) fields[f] = next_field(&line, '\t');
    if (fields[12] == NULL) {
      fail(__LINE__, "a row of the results file has fewer than 13 fields");
      continue;
    }
    const int32_t j = row_of(e, fields[0]);
    if (j < 0) {
      fail(__LINE__, "a unit of the results file is not in the counts");
      continue;
    }
    const int fitted = strcmp(fields[1], "NA") != 0;
    CHECK(rank[j] == (fitted ? atoi(fields[1]) : 0));
    CHECK(status[j] == DTA_UNIT_FITTED || !fitted);
    CHECK(same(score[j], number(fields[2])));
    CHECK(same(rate1[j], number(fields[3])));
    CHECK(same(rate2[j], number(fields[4])));
    CHECK(same(lmean[j], number(fields[5])));
    CHECK(same(lsd[j], number(fields[6])));
    CHECK(declared[j] == (strcmp(fields[7], "yes") == 0));
    CHECK(same(q[j], number(fields[8])));
    CHECK(same(p[j], number(fields[12])));
    declared_rows += declared[j];
  }
  dta_summary summary;
  CHECK(dta_result_summary(result, &summary) == DTA_OK);
  CHECK(rows == e->n_units);
  CHECK(summary.n_units == e->n_units);
  CHECK(summary.cut == declared_rows);
  CHECK(summary.n_fitted + summary.n_all_zero + summary.n_low_count == e->n_units);
  CHECK(summary.engine == DTA_ENGINE_FAST && summary.dispersion == DTA_DISPERSION_PER_UNIT &&
        summary.calibration == DTA_CALIBRATION_NULL_CURVE);
  CHECK(summary.burnin == 10 && summary.keep == 200 && summary.threads == 2);
}

/* A bad input: its code, its message, and *out untouched. */
typedef struct BadCase {
  const char* what;
  int status;
  const char* message;
} BadCase;

static void check_bad(const BadCase* c, const Example* e, const int32_t* counts,
                      const int32_t* group, const int32_t* scale_factors, const dta_options* o) {
  dta_result* const sentinel = (dta_result*)&failures;
  dta_result* out = sentinel;
  char message[512];
  const int status =
      dta_run(counts, e->n_units, kSamples, group, scale_factors, o, &out, message, sizeof message);
  if (status != c->status || strcmp(message, c->message) != 0 || out != sentinel) {
    char line[1024];
    snprintf(line, sizeof line, "%s: status %d, message '%s'; expected %d, '%s'%s", c->what, status,
             message, c->status, c->message, out != sentinel ? "; *out was written" : "");
    fail(__LINE__, line);
  }
}

static void check_bad_inputs(Example* e) {
  dta_options o;
  int32_t group[kSamples], factors[kSamples];
  memcpy(group, e->group, sizeof group);
  memcpy(factors, e->scale_factors, sizeof factors);

  dta_options_default(&o);
  o.fdr = 2.0;
  const BadCase fdr = {"fdr", DTA_USAGE, "--fdr: 2 is not a number in [0, 1]"};
  check_bad(&fdr, e, e->counts, group, factors, &o);

  dta_options_default(&o);
  o.engine = DTA_ENGINE_EXACT;
  o.dispersion = DTA_DISPERSION_PER_UNIT;
  const BadCase per_unit = {"per-unit, exact", DTA_USAGE,
                            "--dispersion per-unit needs the fast engine"};
  check_bad(&per_unit, e, e->counts, group, factors, &o);

  dta_options_default(&o);
  o.engine = 2;
  const BadCase engine = {"engine 2", DTA_USAGE,
                          "engine is 2; it takes 0 .. 1 (see discotune/analysis.h)"};
  check_bad(&engine, e, e->counts, group, factors, &o);

  dta_options_default(&o);
  o.group_labels[0] = "A-1";
  o.group_labels[1] = "A_1";
  const BadCase same_column = {
      "labels of one rate column", DTA_USAGE,
      "group_labels: the group labels 'A-1' and 'A_1' both give the results column 'rate_A_1' "
      "(characters other than letters and digits are written as '_'): rename one"};
  check_bad(&same_column, e, e->counts, group, factors, &o);

  const BadCase null_counts = {"null counts", DTA_USAGE, "counts is NULL"};
  check_bad(&null_counts, e, NULL, group, factors, NULL);

  group[4] = 0;
  group[5] = 0;
  const BadCase small = {"one sample in group 2", DTA_BAD_DATA,
                         "group: group 'group2' has 1 sample(s); each group needs at least 2"};
  check_bad(&small, e, e->counts, group, factors, NULL);
  group[4] = 3;
  const BadCase code = {"group code 3", DTA_BAD_DATA,
                        "group: sample '5' has group 3; a group is 1, 2 or 0 (not analysed)"};
  check_bad(&code, e, e->counts, group, factors, NULL);
  memcpy(group, e->group, sizeof group);

  factors[1] = 0;
  const BadCase factor = {"scale factor 0", DTA_BAD_DATA,
                          "scale factors: sample '2' has 0; a scale factor must be positive"};
  check_bad(&factor, e, e->counts, group, factors, NULL);

  const int32_t saved = e->counts[3];
  e->counts[3] = -1;
  const BadCase negative = {"negative count", DTA_BAD_DATA,
                            "counts: negative count -1 of unit '4' in sample '1'"};
  check_bad(&negative, e, e->counts, group, NULL, NULL);
  e->counts[3] = saved;

  dta_options_default(&o);
  o.min_mean_count = 1e9;
  const BadCase none = {"nothing to fit", DTA_BAD_DATA,
                        "counts: no unit reaches a mean count of 1e+09 per analysed sample; "
                        "nothing to fit (see --min-mean-count)"};
  check_bad(&none, e, e->counts, group, NULL, &o);

  /* A run too large for the machine is refused from its dimensions, before the names are read
   * (unit_ids[3] is NULL) or the table copied: 1e8 synthetic units keeping 1e5 sweeps each under
   * the common model, whose scoring chain keeps every kept log ratio (80 TB). */
  {
    const char* ids[kMaxUnits] = {"a", "b", "c", NULL};
    dta_options_default(&o);
    o.unit_ids = ids;
    o.dispersion = DTA_DISPERSION_COMMON;
    o.n_sim = 100000000;
    o.calibration_keep = 100000;
    dta_result* const sentinel = (dta_result*)&failures;
    dta_result* big_out = sentinel;
    char big[512];
    CHECK(dta_run(e->counts, e->n_units, kSamples, group, NULL, &o, &big_out, big, sizeof big) ==
          DTA_BAD_DATA);
    CHECK(strncmp(big, "the analysis needs about 8", 26) == 0);
    CHECK(big_out == sentinel);
  }

  /* Counts whose last offset, in bytes, is past the largest pointer difference: refused before
   * anything is read or allocated. */
  {
    dta_result* const sentinel = (dta_result*)&failures;
    dta_result* huge_out = sentinel;
    char huge[512];
    CHECK(dta_run(e->counts, (int64_t)1 << 61, 1, group, NULL, NULL, &huge_out, huge,
                  sizeof huge) == DTA_USAGE);
    CHECK(strcmp(huge, "n_units x n_samples counts do not fit the address space") == 0);
    CHECK(huge_out == sentinel);
  }

  /* The message is cut to its buffer and terminated. */
  char message[8];
  dta_result* out = NULL;
  CHECK(dta_run(NULL, 1, 1, group, NULL, NULL, &out, message, sizeof message) == DTA_USAGE);
  CHECK(strcmp(message, "counts ") == 0 && out == NULL);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: c_analysis_test EXAMPLES_FOLDER PROGRAM_RESULTS_TSV\n");
    return 2;
  }
  static Example e;
  char* table = read_all(argv[2]);
  if (!read_example(argv[1], &e) || table == NULL) {
    fprintf(stderr, "c_analysis_test: cannot read the example or %s\n", argv[2]);
    return 2;
  }

  dta_options o;
  dta_options_default(&o);
  CHECK(o.engine == DTA_ENGINE_FAST && o.burnin == -1 && o.keep == 200 && o.fdr == 0.05 &&
        o.seed == 20240101 && o.threads == 0 && isnan(o.start_score));
  o.threads = 2;
  const char* names[kSamples];
  for (int s = 0; s < kSamples; ++s) names[s] = e.samples[s];
  o.unit_ids = (const char* const*)e.ids;
  o.sample_names = names;
  o.group_labels[0] = "control";
  o.group_labels[1] = "treated";
  dta_result* result = NULL;
  char message[512] = "unwritten";
  const int status = dta_run(e.counts, e.n_units, kSamples, e.group, e.scale_factors, &o, &result,
                             message, sizeof message);
  CHECK(status == DTA_OK);
  CHECK(message[0] == '\0');
  if (status != DTA_OK) {
    fprintf(stderr, "dta_run: %d %s\n", status, message);
    return 1;
  }
  const char* text = dta_result_text(result, DTA_TEXT_RESULTS);
  CHECK(text != NULL && strcmp(text, table) == 0);
  CHECK(dta_result_text(result, (dta_text)7) == NULL);
  CHECK(strstr(dta_result_text(result, DTA_TEXT_SUMMARY), "\"engine\": \"fast\"") != NULL);
  int32_t factors[kSamples];
  CHECK(dta_result_scale_factors(result, factors) == DTA_OK);
  CHECK(memcmp(factors, e.scale_factors, sizeof factors) == 0);
  compare_columns(&e, result, table);
  dta_result_free(result);
  check_bad_inputs(&e);
  CHECK(strcmp(dta_version(), "") != 0);

  free(table);
  for (int64_t j = 0; j < e.n_units; ++j) free(e.ids[j]);
  if (failures > 0) {
    fprintf(stderr, "c_analysis_test: %d failed checks\n", failures);
    return 1;
  }
  printf("c_analysis_test: all checks passed\n");
  return 0;
}
