/* The whole analysis of `discotune analyze` inside the calling process: libdiscotune_analysis.so
 * takes a count matrix, the group of each sample and the options, and returns what the program
 * writes, in arrays. The program calls the same code, so the same inputs and options give the
 * same numbers and the same text as its result files.
 *
 *   dta_options options;
 *   dta_options_default(&options);
 *   options.seed = 7;
 *   dta_result* result = NULL;
 *   char message[512];
 *   int status = dta_run(counts, n_units, n_samples, group, NULL, &options, &result, message,
 *                        sizeof message);
 *   if (status != DTA_OK) { fprintf(stderr, "%s\n", message); return status; }
 *   double* q = malloc(n_units * sizeof *q);
 *   dta_result_real_column(result, DTA_COLUMN_Q_VALUE, q);
 *   dta_result_free(result);
 *
 * No routine throws, exits or writes to the standard streams; every failure comes back as a
 * status code and a message. The library keeps no state between calls. */
#ifndef DISCOTUNE_ANALYSIS_H
#define DISCOTUNE_ANALYSIS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#ifndef DISCOTUNE_NOEXCEPT
#define DISCOTUNE_NOEXCEPT noexcept
#endif
extern "C" {
#else
#ifndef DISCOTUNE_NOEXCEPT
#define DISCOTUNE_NOEXCEPT
#endif
#endif

/* Status codes, those of the program's exit status for the same kind of failure. */
enum {
  DTA_OK = 0,
  DTA_USAGE = 64,    /* a null pointer, a negative size, an option out of its range or given
                      * with an engine or calibration it does not belong to */
  DTA_BAD_DATA = 65, /* data that cannot be analysed: a negative count, a group code other than
                      * 0, 1, 2, a group of fewer than 2 samples, a sample zero in every unit, a
                      * scale factor below 1, no unit reaching the minimum mean count, a run too
                      * large for the machine's memory or the work limit */
  DTA_INTERNAL = 70  /* out of memory, or a fault of the library itself */
};

/* The engine: exact gives the numbers of a host of the three libraries; fast is the program's
 * parallel engine (its numbers do not change with the thread count). */
enum { DTA_ENGINE_FAST = 0, DTA_ENGINE_EXACT = 1 };
/* DTA_DEFAULT in `dispersion` and `calibration`: the engine's own (per-unit and the null curve
 * for the fast engine, common and the search for the exact one). */
enum { DTA_DEFAULT = 0 };
enum { DTA_DISPERSION_PER_UNIT = 1, DTA_DISPERSION_COMMON = 2 };
enum { DTA_CALIBRATION_NULL_CURVE = 1, DTA_CALIBRATION_SEARCH = 2 };

/* The options of `discotune analyze`, under the names of its command line (underscores for
 * dashes). dta_options_default fills in the program's defaults; a field left at its "unset"
 * value leaves the choice to the engine, as an option not given on the command line does. */
typedef struct dta_options {
  int32_t engine;             /* DTA_ENGINE_FAST (default) or DTA_ENGINE_EXACT */
  int32_t dispersion;         /* DTA_DEFAULT or DTA_DISPERSION_* (per-unit: fast engine only) */
  int32_t calibration;        /* DTA_DEFAULT or DTA_CALIBRATION_* (null curve: fast only) */
  int32_t calibration_tables; /* null-curve tables, 1 .. 1000; 0: unset (the default) */
  double fdr;                 /* the false discovery level, 0 .. 1; 0.05 */
  double min_mean_count;      /* fit only units with at least this mean count per analysed
                               * sample; -1: unset (5 with the fast engine, 10 with the exact
                               * one) */
  int32_t n_sim;              /* synthetic units per calibration simulation; 0: as many as
                               * there are fitted units */
  int32_t burnin;             /* burn-in sweeps of the mean chains; -1: unset (10 under the
                               * fast engine's per-unit model and marginal sampler, 50 otherwise
                               * with the fast engine, 200 with the exact one) */
  int32_t keep;               /* kept sweeps of the mean chains, at least 2; 200 */
  int32_t calibration_burnin; /* -1: unset (50 fast, 200 exact) */
  int32_t calibration_keep;   /* 200 */
  double beta_shape;          /* the four priors, each 1e-6 .. 1e6; 1 */
  double beta_scale;
  double theta_shape;
  double theta_scale;
  int64_t seed;       /* 20240101 */
  int32_t threads;    /* 1 .. 1024; 0: unset (every core with the fast engine, 1 with
                       * the exact one) */
  double start_score; /* where the search calibration starts, 0 .. 1; NaN: unset */
  /* Names, used in the result text, the summary and the messages only. NULL: the groups are
   * "group1" and "group2", the units and samples their 1-based positions ("1", "2", ...).
   * Given, they are read during dta_run only: n_units unit ids and n_samples sample names,
   * each non-empty, UTF-8 and unique; two distinct non-empty group labels. */
  const char* const* unit_ids;
  const char* const* sample_names;
  const char* group_labels[2];
} dta_options;

/* The result of one run; opaque, owned by the caller until dta_result_free. */
typedef struct dta_result dta_result;

/* Fills `options` with the program's defaults. */
void dta_options_default(dta_options* options) DISCOTUNE_NOEXCEPT;

/* Runs the analysis.
 *   counts         n_units x n_samples non-negative counts, column-major (sample s, unit j at
 *                  counts[s * n_units + j])
 *   group          per sample: 1 or 2, or 0 for a sample in neither group
 *   scale_factors  per sample, positive (read for the analysed samples only); NULL: computed
 *                  from the analysed samples as the program computes them, by the engine's
 *                  normalisation (the median of ratios with the fast engine, the library sizes
 *                  with the exact one; a request's "normalisation" chooses another, and is
 *                  refused beside given factors)
 *   options        NULL: the defaults
 * On success returns DTA_OK and stores a new result in *out. On failure returns the status code,
 * leaves *out as it was and writes nothing but the message. The message (always terminated,
 * cut to message_size; "" on success) says what failed; message may be NULL. */
int dta_run(const int32_t* counts, int64_t n_units, int32_t n_samples, const int32_t* group,
            const int32_t* scale_factors, const dta_options* options, dta_result** out,
            char* message, size_t message_size) DISCOTUNE_NOEXCEPT;

void dta_result_free(dta_result* result) DISCOTUNE_NOEXCEPT;

/* A request: every option of `discotune analyze` set by its name, so that options added to the
 * program reach a host without a new struct layout (dta_options holds those of this library's
 * first version only). Opaque, owned by the caller until dta_request_free. */
typedef struct dta_request dta_request;

/* A request that leaves every option to its default, as a command line that gives none; NULL
 * when out of memory. */
dta_request* dta_request_new(void) DISCOTUNE_NOEXCEPT;
void dta_request_free(dta_request* request) DISCOTUNE_NOEXCEPT;

/* Sets option `name` to `value`, both as the command line spells them ("chains", "8";
 * "engine", "exact"; "min_mean_count" or "min-mean-count", "5"; a flag such as "save-draws"
 * takes "true" or "false"). "draws-units" takes one unit id a call, each call adding one.
 * "design" ("~ batch + condition") and "contrast" ("condition,treated,control": the column, the
 * numerator's level, the denominator's) are --design and --contrast of the program, naming
 * columns of the samples' data (dta_request_set_sample_column); with either, dta_run_request
 * takes the groups from those data and `group` and the group labels must be NULL. On failure
 * returns DTA_USAGE with its message (an unknown option, a value its type cannot read, a formula
 * that does not parse) and leaves the request as it was; ranges and the rules on which options
 * go together are checked by dta_run_request, as the command line checks them. */
int dta_request_set(dta_request* request, const char* name, const char* value, char* message,
                    size_t message_size) DISCOTUNE_NOEXCEPT;

/* The names of dta_options (unit_ids, sample_names, group_labels), NULL for the defaults. The
 * request keeps the pointers: the arrays and strings must stay valid until dta_run_request
 * returns. */
int dta_request_set_names(dta_request* request, const char* const* unit_ids,
                          const char* const* sample_names, const char* group1_label,
                          const char* group2_label) DISCOTUNE_NOEXCEPT;

/* One column of the samples' data, as a column of the program's sample sheet: `values` holds
 * n_values texts (UTF-8, n_values = the run's n_samples), one per sample in the order of the
 * counts' columns; a number is a covariate when every analysed sample's text is one, any other
 * text a factor's level; "" is a missing value, refused when a design's term reads it. The
 * request copies the name and the values; a second column of the same name replaces the first.
 * The columns are read only under a "design" or a "contrast". DTA_USAGE for a null pointer, an
 * empty name or a negative n_values, leaving the request as it was. */
int dta_request_set_sample_column(dta_request* request, const char* name, int32_t n_values,
                                  const char* const* values, char* message,
                                  size_t message_size) DISCOTUNE_NOEXCEPT;

/* dta_run with the request's options (NULL: the defaults). Under a "design" or a "contrast",
 * `group` is NULL: the contrast's column gives the groups, group 1 its denominator's samples and
 * group 2 its numerator's (by default its first two levels in the samples' order, the first
 * group 1), the samples at its other levels in neither; the design is refused as the program
 * refuses it (DTA_USAGE for a term that is no column, a level the column lacks, an engine,
 * dispersion, sampler or calibration that cannot fit it; DTA_BAD_DATA for confounded terms, too
 * few samples, more than 62 nuisance columns). The summary JSON names the design, the contrast
 * and the nuisance columns as the program's does. */
int dta_run_request(const int32_t* counts, int64_t n_units, int32_t n_samples, const int32_t* group,
                    const int32_t* scale_factors, const dta_request* request, dta_result** out,
                    char* message, size_t message_size) DISCOTUNE_NOEXCEPT;

/* Why a unit was or was not fitted. */
enum { DTA_UNIT_FITTED = 0, DTA_UNIT_ALL_ZERO = 1, DTA_UNIT_LOW_COUNT = 2 };

/* The per-unit columns, n_units values in the order of the input's rows. A unit not fitted is
 * NaN in every real column, 0 in rank and declared. */
typedef enum dta_real_column {
  DTA_COLUMN_SCORE = 0,
  DTA_COLUMN_RATE1 = 1, /* the posterior mean rate of group 1 */
  DTA_COLUMN_RATE2 = 2,
  DTA_COLUMN_LOG2_RATIO_MEAN = 3, /* of rate 2 / rate 1 */
  DTA_COLUMN_LOG2_RATIO_SD = 4,
  DTA_COLUMN_Q_VALUE = 5,     /* NaN for every unit unless the calibration is the null curve */
  DTA_COLUMN_POOLED_RATE = 6, /* the pooled chain's posterior mean rate */
  DTA_COLUMN_UNIT_PHI = 7,    /* the unit's own dispersion phi_j (per-unit model; else NaN) */
  DTA_COLUMN_P_VALUE = 8      /* the tail probability of its evidence; NaN where q_value is */
} dta_real_column;
typedef enum dta_integer_column {
  DTA_COLUMN_RANK = 0,     /* 1 .. n_fitted in the calibration's ranking; 0: not fitted */
  DTA_COLUMN_DECLARED = 1, /* 1: declared different (rank <= cut) */
  DTA_COLUMN_STATUS = 2    /* DTA_UNIT_* */
} dta_integer_column;

/* Copy a column into out[0 .. n_units - 1]. DTA_USAGE (nothing written) for a null pointer or
 * an unknown column. */
int dta_result_real_column(const dta_result* result, dta_real_column which,
                           double* out) DISCOTUNE_NOEXCEPT;
int dta_result_integer_column(const dta_result* result, dta_integer_column which,
                              int32_t* out) DISCOTUNE_NOEXCEPT;
/* The scale factor each sample was analysed with, out[0 .. n_samples - 1]; 0 for a sample in
 * neither group. */
int dta_result_scale_factors(const dta_result* result, int32_t* out) DISCOTUNE_NOEXCEPT;

/* What the summary line and the summary's numbers say. */
typedef struct dta_summary {
  int64_t n_units, n_fitted, n_all_zero, n_low_count;
  int32_t n_samples;
  int32_t cut;         /* the units declared: ranks 1 .. cut */
  double estimate;     /* the calibration's estimated FDP at the cut */
  double level;        /* the level calibrated at: the fdr, raised by the search when needed */
  int32_t n_sim;       /* synthetic units per simulation */
  int32_t simulations; /* the search's evaluations (0 for the null curve) */
  double phi1, phi2;   /* the dispersion of each group (per-unit model: both the trend's value
                        * at the mean log abundance) */
  double pooled_phi;
  double trend_alpha, trend_gamma, trend_tau; /* per-unit model: ln phi_j ~ N(alpha + gamma ln
                                               * m_j, tau^2); NaN otherwise */
  int32_t engine, dispersion, calibration;    /* as resolved: DTA_ENGINE_*, DTA_DISPERSION_*,
                                               * DTA_CALIBRATION_* */
  int32_t burnin, keep, calibration_burnin, calibration_keep, threads; /* as resolved */
  int32_t n_warnings;
} dta_summary;

int dta_result_summary(const dta_result* result, dta_summary* out) DISCOTUNE_NOEXCEPT;

/* Texts, valid until dta_result_free: the results table (the program's results.tsv), the
 * summary JSON (the program's summary.json, without file names: "counts", "samples" and the
 * outputs are empty, and the reading time is 0), the scale factor table, the draws and the HTML
 * report. */
typedef enum dta_text {
  DTA_TEXT_RESULTS = 0,
  DTA_TEXT_SUMMARY = 1,
  DTA_TEXT_SCALE_FACTORS = 2,
  DTA_TEXT_DRAWS = 3, /* the program's draws.tsv, when the request saved draws (else NULL) */
  DTA_TEXT_REPORT = 4 /* the HTML report of `discotune analyze --report`, built from the texts
                       * above as `discotune report` builds it from a run's files; made on the
                       * first call, so that a run pays for it only when asked (NULL: out of
                       * memory) */
} dta_text;
/* NULL for a null result or an unknown text. */
const char* dta_result_text(const dta_result* result, dta_text which) DISCOTUNE_NOEXCEPT;
/* Warning i (0 .. n_warnings - 1), valid until dta_result_free; NULL outside that range. */
const char* dta_result_warning(const dta_result* result, int32_t i) DISCOTUNE_NOEXCEPT;

/* The library's version, e.g. "0.1.0". */
const char* dta_version(void) DISCOTUNE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DISCOTUNE_ANALYSIS_H */
