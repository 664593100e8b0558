/* The .Call entry points of the package: the analysis through libdiscotune_analysis, and the
 * generator, variates and special functions of libdiscotune, and the generator and variates of
 * any of the three libraries loaded with dlopen. */
#define _GNU_SOURCE /* dladdr */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <discotune/analysis.h>
#include <discotune/discotune.h>
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A request holding `options`, a named list of character vectors (each text one value, as the
 * command line spells it), or NULL with the library's message in `message`. */
static dta_request* request_of(SEXP options, char* message, size_t size) {
  dta_request* request = dta_request_new();
  if (request == NULL) {
    snprintf(message, size, "out of memory");
    return NULL;
  }
  SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  for (R_xlen_t i = 0; i < XLENGTH(options); ++i) {
    SEXP texts = VECTOR_ELT(options, i);
    const char* name = CHAR(STRING_ELT(names, i));
    for (R_xlen_t k = 0; k < XLENGTH(texts); ++k) {
      const char* text = Rf_translateCharUTF8(STRING_ELT(texts, k));
      if (dta_request_set(request, name, text, message, size) != DTA_OK) {
        dta_request_free(request);
        return NULL;
      }
    }
  }
  return request;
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

/* `group` and `labels` are NULL under a design, whose sample data (a named list of character
 * vectors, one per column, or NULL) choose the groups. */
SEXP dt_analyze(SEXP counts, SEXP group, SEXP scale_factors, SEXP options, SEXP ids, SEXP samples,
                SEXP labels, SEXP report, SEXP sample_data) {
  if (!Rf_isInteger(counts) || !(Rf_isNull(group) || Rf_isInteger(group)) ||
      !Rf_isNewList(options) || !Rf_isString(ids) || !Rf_isString(samples) ||
      !(Rf_isNull(labels) || (Rf_isString(labels) && XLENGTH(labels) == 2)) ||
      !(Rf_isNull(sample_data) || Rf_isNewList(sample_data)))
    Rf_error("internal: bad arguments to dt_analyze");
  int32_t n_samples = (int32_t)XLENGTH(samples);
  int64_t n_units = XLENGTH(ids);
  if (!Rf_isNull(group) && XLENGTH(group) != n_samples)
    Rf_error("internal: the groups do not match the samples");
  if ((int64_t)XLENGTH(counts) != n_units * n_samples)
    Rf_error("internal: the counts do not match the ids and samples");
  const int32_t* factors = NULL;
  if (!Rf_isNull(scale_factors)) {
    if (!Rf_isInteger(scale_factors) || XLENGTH(scale_factors) != n_samples)
      Rf_error("internal: bad scale factors");
    factors = INTEGER(scale_factors);
  }

  for (R_xlen_t i = 0; i < XLENGTH(options); ++i)
    if (!Rf_isString(VECTOR_ELT(options, i))) Rf_error("internal: an option that is not text");
  const char** unit_ids = utf8_strings(ids);
  const char** sample_names = utf8_strings(samples);
  const char* group1 = Rf_isNull(labels) ? NULL : Rf_translateCharUTF8(STRING_ELT(labels, 0));
  const char* group2 = Rf_isNull(labels) ? NULL : Rf_translateCharUTF8(STRING_ELT(labels, 1));
  R_xlen_t n_columns = Rf_isNull(sample_data) ? 0 : XLENGTH(sample_data);
  SEXP column_names = Rf_getAttrib(sample_data, R_NamesSymbol);
  if (n_columns > 0 && !Rf_isString(column_names)) Rf_error("internal: unnamed sample data");
  const char** names_of_columns =
      (const char**)R_alloc((size_t)(n_columns > 0 ? n_columns : 1), sizeof *names_of_columns);
  const char*** columns =
      (const char***)R_alloc((size_t)(n_columns > 0 ? n_columns : 1), sizeof *columns);
  for (R_xlen_t c = 0; c < n_columns; ++c) {
    SEXP values = VECTOR_ELT(sample_data, c);
    if (!Rf_isString(values) || XLENGTH(values) != n_samples)
      Rf_error("internal: a sample data column that is not one text per sample");
    names_of_columns[c] = Rf_translateCharUTF8(STRING_ELT(column_names, c));
    columns[c] = utf8_strings(values);
  }

  /* Nothing below may end in an R error while the request is held. */
  char message[1024];
  dta_request* request = request_of(options, message, sizeof message);
  if (request == NULL) Rf_error("%s (status %d)", message, DTA_USAGE);
  dta_request_set_names(request, unit_ids, sample_names, group1, group2);
  for (R_xlen_t c = 0; c < n_columns; ++c) {
    int set = dta_request_set_sample_column(request, names_of_columns[c], n_samples, columns[c],
                                            message, sizeof message);
    if (set != DTA_OK) {
      dta_request_free(request);
      Rf_error("%s (status %d)", message, set);
    }
  }
  dta_result* raw = NULL;
  int status =
      dta_run_request(INTEGER(counts), n_units, n_samples, Rf_isNull(group) ? NULL : INTEGER(group),
                      factors, request, &raw, message, sizeof message);
  dta_request_free(request);
  if (status != DTA_OK) Rf_error("%s (status %d)", message, status);
  SEXP holder = PROTECT(R_MakeExternalPtr(raw, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, free_result, TRUE);

  static const char* names[] = {
      "score",       "rate1",    "rate2",    "log2_ratio_mean", "log2_ratio_sd", "q_value",
      "pooled_rate", "unit_phi", "rank",     "declared",        "status",        "scale_factors",
      "results",     "summary",  "warnings", "draws",           "report",        ""};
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
  const char* draws = dta_result_text(raw, DTA_TEXT_DRAWS);
  SET_VECTOR_ELT(out, 15, draws == NULL ? R_NilValue : utf8_string(draws));
  if (Rf_asLogical(report) == TRUE) {
    const char* page = dta_result_text(raw, DTA_TEXT_REPORT);
    if (page == NULL) {
      free_result(holder);
      Rf_error("out of memory building the report");
    }
    SET_VECTOR_ELT(out, 16, utf8_string(page));
  }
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

/* The generator and variates of one loaded copy of a library. The linked libdiscotune is one;
 * dt_library adds the process-wide copies of the other libraries and private copies of any,
 * each with its own generator. The flag of a copy records that zbqlini_ was called: only the
 * first call seeds, so a second one is reported back to R. */
typedef struct {
  void (*ini)(const int32_t*);
  double (*u01)(const double*);
  double (*uab)(const double*, const double*);
  double (*expo)(const double*);
  double (*norm)(const double*, const double*);
  double (*gam)(const double*, const double*);
  double (*bet)(const double*, const double*);
  double (*wei)(const double*, const double*);
  double (*par)(const double*, const double*);
  int32_t (*poi)(const double*);
  int32_t (*bin)(const int32_t*, const double*);
  int32_t (*geo)(const double*);
  int32_t (*nb)(const double*, const double*);
} routines;

typedef struct {
  routines r;
  void* handle;
  int* seeded;
  int own_seeded;
} library;

static const char* const library_names[] = {"discotune", "gibbsone", "gibbstwo"};
enum { n_libraries = 3 };

/* The seeded flags of the process-wide copies; the first is the linked libdiscotune's. */
static int shared_seeded[n_libraries];

static library linked = {{zbqlini_, zbqlu01_, zbqluab_, zbqlexp_, zbqlnor_, zbqlgam_, zbqlbet1_,
                          zbqlwei_, zbqlpar_, zbqlpoi_, zbqlbin_, zbqlgeo_, zbqlnb_},
                         NULL,
                         &shared_seeded[0],
                         0};

static void close_library(SEXP pointer) {
  library* lib = (library*)R_ExternalPtrAddr(pointer);
  if (lib == NULL) return;
  dlclose(lib->handle);
  free(lib);
  R_ClearExternalPtr(pointer);
}

/* The library a variate call uses: NULL for the linked one, else a handle of dt_library. */
static library* library_of(SEXP handle) {
  if (Rf_isNull(handle)) return &linked;
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != Rf_install("discotune_library"))
    Rf_error("'library' must be NULL or a handle of discotune_library()");
  library* lib = (library*)R_ExternalPtrAddr(handle);
  if (lib == NULL)
    Rf_error("the library handle is no longer open (was it saved in another R session?)");
  return lib;
}

/* The folder the linked library holding `routine` was loaded from, where the other libraries
 * are installed beside it; written into folder (of size size) with its final slash. */
static void library_folder(void* routine, char* folder, size_t size) {
  Dl_info info;
  if (dladdr(routine, &info) == 0 || info.dli_fname == NULL)
    Rf_error("cannot tell where the discotune libraries were loaded from");
  const char* slash = strrchr(info.dli_fname, '/');
  size_t length = slash == NULL ? 0 : (size_t)(slash - info.dli_fname) + 1;
  if (length >= size) Rf_error("the path of the discotune libraries is too long");
  memcpy(folder, info.dli_fname, length);
  folder[length] = '\0';
}

/* The folder of the linked libdiscotune_analysis, without its final slash: the install prefix's
 * program is found from it. */
SEXP dt_library_folder(void) {
  char folder[4096];
  library_folder((void*)&dta_version, folder, sizeof folder);
  size_t length = strlen(folder);
  if (length > 1) folder[length - 1] = '\0';
  return Rf_mkString(folder);
}

/* Copies the file source to a new file in the folder tmpdir; the copy's path goes to copy. */
static void copy_file(const char* source, const char* tmpdir, const char* name, char* copy,
                      size_t size) {
  if (snprintf(copy, size, "%s/lib%s-XXXXXX", tmpdir, name) >= (int)size)
    Rf_error("the temporary folder's path is too long");
  int out = mkstemp(copy);
  if (out < 0) Rf_error("cannot create a file in %s: %s", tmpdir, strerror(errno));
  FILE* in = fopen(source, "rb");
  int ok = in != NULL;
  char buffer[65536];
  size_t got;
  while (ok && (got = fread(buffer, 1, sizeof buffer, in)) > 0)
    ok = write(out, buffer, got) == (ssize_t)got;
  if (in != NULL && ferror(in)) ok = 0;
  if (in != NULL) fclose(in);
  if (close(out) != 0) ok = 0;
  if (!ok) {
    unlink(copy);
    Rf_error("cannot copy %s to %s", source, copy);
  }
}

static void* symbol(void* handle, const char* name) {
  void* address = dlsym(handle, name);
  if (address == NULL) Rf_error("the library has no routine %s", name);
  return address;
}

SEXP dt_library(SEXP name, SEXP fresh, SEXP tmpdir) {
  if (!Rf_isString(name) || XLENGTH(name) != 1 || !Rf_isString(tmpdir) || XLENGTH(tmpdir) != 1)
    Rf_error("internal: bad arguments to dt_library");
  const char* wanted = CHAR(STRING_ELT(name, 0));
  int index = -1;
  for (int i = 0; i < n_libraries; ++i)
    if (strcmp(wanted, library_names[i]) == 0) index = i;
  if (index < 0) Rf_error("unknown library '%s'", wanted);
  int private_copy = Rf_asLogical(fresh) == TRUE;

  char path[4096], folder[4096], copy[4096];
  library_folder((void*)&zbqlu01_, folder, sizeof folder);
  if (snprintf(path, sizeof path, "%slib%s.so.0", folder, wanted) >= (int)sizeof path)
    Rf_error("the path of lib%s is too long", wanted);
  if (access(path, R_OK) != 0) Rf_error("lib%s.so.0 is not in %s", wanted, folder);
  if (private_copy) copy_file(path, CHAR(STRING_ELT(tmpdir, 0)), wanted, copy, sizeof copy);

  /* The private copy is a new file, so the loader maps it anew rather than handing back the
   * process-wide copy; once mapped, the file is not needed any more. */
  void* handle = dlopen(private_copy ? copy : path, RTLD_NOW | RTLD_LOCAL);
  if (private_copy) unlink(copy);
  if (handle == NULL) Rf_error("cannot load lib%s: %s", wanted, dlerror());

  library* lib = (library*)calloc(1, sizeof *lib);
  if (lib == NULL) {
    dlclose(handle);
    Rf_error("out of memory");
  }
  lib->handle = handle;
  lib->seeded = private_copy ? &lib->own_seeded : &shared_seeded[index];
  SEXP out = PROTECT(R_MakeExternalPtr(lib, Rf_install("discotune_library"), R_NilValue));
  R_RegisterCFinalizerEx(out, close_library, TRUE);
  routines* r = &lib->r;
  *(void**)&r->ini = symbol(handle, "zbqlini_");
  *(void**)&r->u01 = symbol(handle, "zbqlu01_");
  *(void**)&r->uab = symbol(handle, "zbqluab_");
  *(void**)&r->expo = symbol(handle, "zbqlexp_");
  *(void**)&r->norm = symbol(handle, "zbqlnor_");
  *(void**)&r->gam = symbol(handle, "zbqlgam_");
  *(void**)&r->bet = symbol(handle, "zbqlbet1_");
  *(void**)&r->wei = symbol(handle, "zbqlwei_");
  *(void**)&r->par = symbol(handle, "zbqlpar_");
  *(void**)&r->poi = symbol(handle, "zbqlpoi_");
  *(void**)&r->bin = symbol(handle, "zbqlbin_");
  *(void**)&r->geo = symbol(handle, "zbqlgeo_");
  *(void**)&r->nb = symbol(handle, "zbqlnb_");
  UNPROTECT(1);
  return out;
}

SEXP dt_seed(SEXP seed, SEXP handle) {
  library* lib = library_of(handle);
  if (*lib->seeded) return Rf_ScalarLogical(0);
  int32_t value = (int32_t)Rf_asInteger(seed);
  lib->r.ini(&value);
  *lib->seeded = 1;
  return Rf_ScalarLogical(1);
}

/* One draw of variate k with parameters a and b. */
static double draw_one(const routines* r, int k, const double* a, const double* b) {
  switch (k) {
    case 0:
      return r->u01(a);
    case 1:
      return r->uab(a, b);
    case 2:
      return r->expo(a);
    case 3:
      return r->norm(a, b);
    case 4:
      return r->gam(a, b);
    case 5:
      return r->bet(a, b);
    case 6:
      return r->wei(a, b);
    case 7:
      return r->par(a, b);
    case 8:
      return r->poi(a);
    case 9:
      return r->geo(a);
    case 10:
      return r->nb(a, b);
    default: {
      int32_t trials = (int32_t)*a;
      return r->bin(&trials, b);
    }
  }
}

/* n draws of a variate with up to two parameters, each recycled over the draws. */
SEXP dt_draw(SEXP which, SEXP n_draws, SEXP a, SEXP b, SEXP handle) {
  int k = Rf_asInteger(which);
  if (k < 0 || k > 11 || !Rf_isReal(a) || !Rf_isReal(b) || XLENGTH(a) == 0 || XLENGTH(b) == 0)
    Rf_error("internal: bad arguments to dt_draw");
  const routines* r = &library_of(handle)->r;
  R_xlen_t n = (R_xlen_t)Rf_asReal(n_draws);
  R_xlen_t na = XLENGTH(a), nb = XLENGTH(b);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  for (R_xlen_t i = 0; i < n; ++i)
    REAL(out)[i] = draw_one(r, k, &REAL(a)[i % na], &REAL(b)[i % nb]);
  UNPROTECT(1);
  return out;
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
    {"dt_analyze", (DL_FUNC)&dt_analyze, 9}, {"dt_library_folder", (DL_FUNC)&dt_library_folder, 0},
    {"dt_version", (DL_FUNC)&dt_version, 0}, {"dt_seed", (DL_FUNC)&dt_seed, 2},
    {"dt_draw", (DL_FUNC)&dt_draw, 5},       {"dt_library", (DL_FUNC)&dt_library, 3},
    {"dt_special", (DL_FUNC)&dt_special, 2}, {NULL, NULL, 0}};

void R_init_discotune(DllInfo* info) {
  R_registerRoutines(info, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
  R_forceSymbols(info, TRUE);
}
