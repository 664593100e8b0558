/* The .Call entry points of the package: the analysis through libdiscotune_analysis, and the
 * generator, variates and special functions of libdiscotune. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <discotune/analysis.h>
#include <discotune/discotune.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

static double option_number(SEXP options, const char* name, double fallback) {
  SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(options); ++i) {
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) {
      SEXP value = VECTOR_ELT(options, i);
      if (XLENGTH(value) != 1) Rf_error("option '%s' must be a single number", name);
      return Rf_asReal(value);
    }
  }
  return fallback;
}

/* Unit ids and sample names in UTF-8, allocated for the duration of the call. */
static const char** utf8_strings(SEXP strings) {
  R_xlen_t n = XLENGTH(strings);
  const char** out = (const char**)R_alloc((size_t)(n > 0 ? n : 1), sizeof *out);
  for (R_xlen_t i = 0; i < n; ++i) out[i] = Rf_translateCharUTF8(STRING_ELT(strings, i));
  return out;
}

static void free_result(SEXP pointer) {
  dta_result* result = (dta_result*)R_ExternalPtrAddr(pointer);
  if (result != NULL) {
    dta_result_free(result);
    R_ClearExternalPtr(pointer);
  }
}

static SEXP utf8_string(const char* text) {
  return Rf_ScalarString(Rf_mkCharCE(text == NULL ? "" : text, CE_UTF8));
}

SEXP dt_analyze(SEXP counts, SEXP group, SEXP scale_factors, SEXP options, SEXP ids, SEXP samples,
                SEXP labels) {
  if (!Rf_isInteger(counts) || !Rf_isInteger(group) || !Rf_isNewList(options) ||
      !Rf_isString(ids) || !Rf_isString(samples) || !Rf_isString(labels) || XLENGTH(labels) != 2)
    Rf_error("internal: bad arguments to dt_analyze");
  int32_t n_samples = (int32_t)XLENGTH(group);
  int64_t n_units = XLENGTH(ids);
  if ((int64_t)XLENGTH(counts) != n_units * n_samples || XLENGTH(samples) != n_samples)
    Rf_error("internal: the counts do not match the ids and samples");
  const int32_t* factors = NULL;
  if (!Rf_isNull(scale_factors)) {
    if (!Rf_isInteger(scale_factors) || XLENGTH(scale_factors) != n_samples)
      Rf_error("internal: bad scale factors");
    factors = INTEGER(scale_factors);
  }

  dta_options o;
  dta_options_default(&o);
  o.engine = (int32_t)option_number(options, "engine", o.engine);
  o.dispersion = (int32_t)option_number(options, "dispersion", o.dispersion);
  o.calibration = (int32_t)option_number(options, "calibration", o.calibration);
  o.calibration_tables =
      (int32_t)option_number(options, "calibration_tables", o.calibration_tables);
  o.fdr = option_number(options, "fdr", o.fdr);
  o.min_mean_count = option_number(options, "min_mean_count", o.min_mean_count);
  o.n_sim = (int32_t)option_number(options, "n_sim", o.n_sim);
  o.burnin = (int32_t)option_number(options, "burnin", o.burnin);
  o.keep = (int32_t)option_number(options, "keep", o.keep);
  o.calibration_burnin =
      (int32_t)option_number(options, "calibration_burnin", o.calibration_burnin);
  o.calibration_keep = (int32_t)option_number(options, "calibration_keep", o.calibration_keep);
  o.beta_shape = option_number(options, "beta_shape", o.beta_shape);
  o.beta_scale = option_number(options, "beta_scale", o.beta_scale);
  o.theta_shape = option_number(options, "theta_shape", o.theta_shape);
  o.theta_scale = option_number(options, "theta_scale", o.theta_scale);
  o.seed = (int64_t)option_number(options, "seed", (double)o.seed);
  o.threads = (int32_t)option_number(options, "threads", o.threads);
  o.start_score = option_number(options, "start_score", o.start_score);
  o.unit_ids = utf8_strings(ids);
  o.sample_names = utf8_strings(samples);
  o.group_labels[0] = Rf_translateCharUTF8(STRING_ELT(labels, 0));
  o.group_labels[1] = Rf_translateCharUTF8(STRING_ELT(labels, 1));

  char message[1024];
  dta_result* raw = NULL;
  int status = dta_run(INTEGER(counts), n_units, n_samples, INTEGER(group), factors, &o, &raw,
                       message, sizeof message);
  if (status != DTA_OK) Rf_error("%s (status %d)", message, status);
  SEXP holder = PROTECT(R_MakeExternalPtr(raw, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, free_result, TRUE);

  static const char* names[] = {"score",         "rate1",    "rate2",       "log2_ratio_mean",
                                "log2_ratio_sd", "q_value",  "pooled_rate", "unit_phi",
                                "rank",          "declared", "status",      "scale_factors",
                                "results",       "summary",  "warnings",    ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  for (int c = 0; c < 8; ++c) {
    SEXP column = Rf_allocVector(REALSXP, (R_xlen_t)n_units);
    SET_VECTOR_ELT(out, c, column);
    dta_result_real_column(raw, (dta_real_column)c, REAL(column));
  }
  for (int c = 0; c < 3; ++c) {
    SEXP column = Rf_allocVector(INTSXP, (R_xlen_t)n_units);
    SET_VECTOR_ELT(out, 8 + c, column);
    dta_result_integer_column(raw, (dta_integer_column)c, INTEGER(column));
  }
  SEXP used = Rf_allocVector(INTSXP, n_samples);
  SET_VECTOR_ELT(out, 11, used);
  dta_result_scale_factors(raw, INTEGER(used));
  SET_VECTOR_ELT(out, 12, utf8_string(dta_result_text(raw, DTA_TEXT_RESULTS)));
  SET_VECTOR_ELT(out, 13, utf8_string(dta_result_text(raw, DTA_TEXT_SUMMARY)));
  dta_summary summary;
  dta_result_summary(raw, &summary);
  SEXP warnings = Rf_allocVector(STRSXP, summary.n_warnings);
  SET_VECTOR_ELT(out, 14, warnings);
  for (int32_t i = 0; i < summary.n_warnings; ++i)
    SET_STRING_ELT(warnings, i, Rf_mkCharCE(dta_result_warning(raw, i), CE_UTF8));
  free_result(holder);
  UNPROTECT(2);
  return out;
}

SEXP dt_version(void) { return Rf_mkString(dta_version()); }

/* The generator of libdiscotune: one stream per process, seeded once. */
static int seeded = 0;

SEXP dt_seed(SEXP seed) {
  if (seeded) return Rf_ScalarLogical(0);
  int32_t value = (int32_t)Rf_asInteger(seed);
  zbqlini_(&value);
  seeded = 1;
  return Rf_ScalarLogical(1);
}

/* n draws of a variate with up to two parameters, each recycled over the draws. */
typedef double (*real_variate)(const double*, const double*);

static SEXP draw_real(SEXP n_draws, SEXP a, SEXP b, real_variate variate) {
  R_xlen_t n = (R_xlen_t)Rf_asReal(n_draws);
  R_xlen_t na = XLENGTH(a), nb = XLENGTH(b);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = variate(&REAL(a)[i % na], &REAL(b)[i % nb]);
  UNPROTECT(1);
  return out;
}

static double u01(const double* a, const double* b) {
  (void)b;
  return zbqlu01_(a);
}
static double uab(const double* a, const double* b) { return zbqluab_(a, b); }
static double expo(const double* a, const double* b) {
  (void)b;
  return zbqlexp_(a);
}
static double norm(const double* a, const double* b) { return zbqlnor_(a, b); }
static double gam(const double* a, const double* b) { return zbqlgam_(a, b); }
static double bet(const double* a, const double* b) { return zbqlbet1_(a, b); }
static double wei(const double* a, const double* b) { return zbqlwei_(a, b); }
static double par(const double* a, const double* b) { return zbqlpar_(a, b); }
static double poi(const double* a, const double* b) {
  (void)b;
  return zbqlpoi_(a);
}
static double geo(const double* a, const double* b) {
  (void)b;
  return zbqlgeo_(a);
}
static double nb(const double* a, const double* b) { return zbqlnb_(a, b); }
static double bin(const double* a, const double* b) {
  int32_t trials = (int32_t)*a;
  return zbqlbin_(&trials, b);
}

static const real_variate variates[] = {u01, uab, expo, norm, gam, bet,
                                        wei, par, poi,  geo,  nb,  bin};

SEXP dt_draw(SEXP which, SEXP n, SEXP a, SEXP b) {
  int k = Rf_asInteger(which);
  if (k < 0 || k >= (int)(sizeof variates / sizeof variates[0]) || !Rf_isReal(a) || !Rf_isReal(b) ||
      XLENGTH(a) == 0 || XLENGTH(b) == 0)
    Rf_error("internal: bad arguments to dt_draw");
  return draw_real(n, a, b, variates[k]);
}

/* Log-gamma, digamma and trigamma, elementwise. */
SEXP dt_special(SEXP which, SEXP x) {
  int k = Rf_asInteger(which);
  if (!Rf_isReal(x) || k < 0 || k > 2) Rf_error("internal: bad arguments to dt_special");
  R_xlen_t n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const double* v = &REAL(x)[i];
    REAL(out)[i] = k == 0 ? zbqllg_(v) : k == 1 ? psi_(v) : trigam_(v);
  }
  UNPROTECT(1);
  return out;
}

static const R_CallMethodDef calls[] = {
    {"dt_analyze", (DL_FUNC)&dt_analyze, 7}, {"dt_version", (DL_FUNC)&dt_version, 0},
    {"dt_seed", (DL_FUNC)&dt_seed, 1},       {"dt_draw", (DL_FUNC)&dt_draw, 4},
    {"dt_special", (DL_FUNC)&dt_special, 2}, {NULL, NULL, 0}};

void R_init_discotune(DllInfo* info) {
  R_registerRoutines(info, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
  R_forceSymbols(info, TRUE);
}
