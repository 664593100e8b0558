/* The C interface that each of libdiscotune.so, libgibbsone.so and libgibbstwo.so exports.
 * Every argument is passed by address; a routine that yields one value returns it. Each
 * library keeps its own generator state: a host that loads several libraries draws one
 * independent stream from each. Hosts normally find these names with dlsym; the prototypes
 * here document the types. A host may instead link against one of the libraries (its
 * pkg-config file or the CMake package discotune::<name>); to read or write the data blocks
 * below it must then be compiled as position-independent code (-fPIC, which both add): a PIE
 * or position-dependent executable gets a copy of each block of its own, which the library
 * never sees. */
#ifndef DISCOTUNE_DISCOTUNE_H
#define DISCOTUNE_DISCOTUNE_H

#include <stdint.h>

/* No routine throws: C++ hosts see every declaration as noexcept. */
#ifdef __cplusplus
#define DISCOTUNE_NOEXCEPT noexcept
extern "C" {
#else
#define DISCOTUNE_NOEXCEPT
#endif

/* The generator block `zbql0001_`: 43 history values, the base and the borrow. */
typedef struct discotune_generator_block {
  double history[43]; /* history[0] is history(1): the generator's last 43 values */
  double modulus;     /* the base B = 4294967291, read on every draw */
  double carry;       /* the borrow of the last step, 0 or 1 */
} discotune_generator_block;

/* The exported data symbols. zbqlbd01_ has no content of its own. */
extern discotune_generator_block zbql0001_;
extern double zbqlbd01_;

/* The dispersion state blocks, all zero at load. */
typedef struct discotune_parphi_block {
  double prior_shape;     /* a, the shape of the gamma prior of phi */
  double dispersion_mean; /* theta, the scale of that prior */
} discotune_parphi_block;
typedef struct discotune_vtconst1_block {
  double scaled_mean_sum;     /* K */
  double log_mean_sum;        /* L */
  double log_expectation_sum; /* M */
} discotune_vtconst1_block;
typedef struct discotune_tmdsizev_block {
  double cell_count; /* N */
} discotune_tmdsizev_block;
typedef struct discotune_tphi_block {
  double log_phi; /* the current x = ln phi */
} discotune_tphi_block;
typedef struct discotune_optvphi_block {
  double log_phi_mode; /* the posterior mode of x */
} discotune_optvphi_block;
typedef struct discotune_varvphi_block {
  double log_phi_var; /* the variance of the normal proposal for x */
} discotune_varvphi_block;

extern discotune_parphi_block parphi_;
extern discotune_vtconst1_block vtconst1_;
extern discotune_tmdsizev_block tmdsizev_;
extern discotune_tphi_block tphi_;
extern discotune_optvphi_block optvphi_;
extern discotune_varvphi_block varvphi_;

/* Seeding: seed 0 asks for a clock seed. Only the first call seeds. */
void zbqlini_(const int32_t* seed) DISCOTUNE_NOEXCEPT;

/* Uniforms. */
double zbqlu01_(const double* dummy) DISCOTUNE_NOEXCEPT;
double zbqluab_(const double* lower, const double* upper) DISCOTUNE_NOEXCEPT;

/* Continuous variates. */
double zbqlexp_(const double* mean) DISCOTUNE_NOEXCEPT;
double zbqlnor_(const double* mean, const double* sd) DISCOTUNE_NOEXCEPT;
double zbqlgam_(const double* shape, const double* rate) DISCOTUNE_NOEXCEPT;
double zbqlbet1_(const double* shape1, const double* shape2) DISCOTUNE_NOEXCEPT;
double zbqlwei_(const double* shape, const double* scale) DISCOTUNE_NOEXCEPT;
double zbqlpar_(const double* shape, const double* scale) DISCOTUNE_NOEXCEPT;

/* Discrete variates and log-gamma. */
int32_t zbqlpoi_(const double* mean) DISCOTUNE_NOEXCEPT;
int32_t zbqlbin_(const int32_t* trials, const double* prob) DISCOTUNE_NOEXCEPT;
int32_t zbqlgeo_(const double* prob) DISCOTUNE_NOEXCEPT;
int32_t zbqlnb_(const double* size, const double* prob) DISCOTUNE_NOEXCEPT;
double zbqllg_(const double* x) DISCOTUNE_NOEXCEPT;

/* Nelder-Mead minimisation of objective(x) over n_vars <= 20 variables. fault: 0 converged,
 * 1 bad argument (nothing evaluated), 2 evaluation budget exceeded. */
typedef double (*discotune_objective)(double* x);
void nelmin_(discotune_objective objective, const int32_t* n_vars, double* start, double* x_min,
             double* f_min, const double* var_tol, const double* step, const int32_t* check_every,
             const int32_t* max_evals, int32_t* n_evals, int32_t* n_restarts,
             int32_t* fault) DISCOTUNE_NOEXCEPT;

/* Digamma and trigamma; 0 for non-positive arguments. */
double psi_(const double* x) DISCOTUNE_NOEXCEPT;
double trigam_(const double* x) DISCOTUNE_NOEXCEPT;

/* The dispersion posterior and its update, through the blocks above. */
double alikephi_(double* log_phi) DISCOTUNE_NOEXCEPT;
void varphi_(void) DISCOTUNE_NOEXCEPT;
void updatephi_(void* reserved, const double* prior_shape, const double* dispersion_mean,
                const double* scaled_mean_sum, const double* log_mean_sum,
                const double* log_expectation_sum, const double* cell_count, const int32_t* sweep,
                double* log_phi) DISCOTUNE_NOEXCEPT;
void optphi_(void) DISCOTUNE_NOEXCEPT;

/* The samplers (gamcalp_ in libdiscotune.so, gamcal1_ in libgibbsone.so, gamcal2_ in
 * libgibbstwo.so) and the calibration driver (fdrcal_, libdiscotune.so). Matrices are
 * column-major with leading extent n_units; replicate k of group g is column
 * (g - 1) * n_reps[0] + k. */
void gamcalp_(void* reserved, const int32_t* n_burnin, const int32_t* n_keep,
              const int32_t* n_units, const int32_t* n_groups, const int32_t* n_reps,
              const int32_t* n_cols, const int32_t* counts, const int32_t* scale_factors,
              const double* beta_shape, const double* beta_scale, const double* theta_shape,
              const double* theta_scale, double* scores, double* rates,
              double* phi) DISCOTUNE_NOEXCEPT;
void gamcal1_(void* reserved, const int32_t* init_flag, const int32_t* n_burnin,
              const int32_t* n_keep, const int32_t* n_units, const int32_t* n_groups,
              const int32_t* n_reps, const int32_t* n_cols, const int32_t* counts,
              const int32_t* scale_factors, const double* beta_shape, const double* beta_scale,
              const double* theta_shape, const double* theta_scale, double* rates, double* phi,
              double* log_ratio_mean, double* log_ratio_sd, double* scores) DISCOTUNE_NOEXCEPT;
void gamcal2_(void* reserved, const int32_t* n_burnin, const int32_t* n_keep,
              const int32_t* n_units, const int32_t* n_groups, const int32_t* n_reps,
              const int32_t* n_cols, const int32_t* counts, const int32_t* scale_factors,
              const double* beta_shape, const double* beta_scale, const double* theta_shape,
              const double* theta_scale, double* rates, double* phi) DISCOTUNE_NOEXCEPT;
void fdrcal_(void* reserved, const int32_t* n_burnin, const int32_t* n_keep, double* fdr_level,
             const int32_t* n_units, const int32_t* n_groups, const int32_t* n_cols,
             const int32_t* n_reps, const double* beta_shape, const double* beta_scale,
             const double* theta_shape, const double* theta_scale, const int32_t* n_sim,
             const double* scores, int32_t* block, int32_t* cut, const int32_t* scale_factors,
             const double* group_rates, const double* null_rates, const double* group_phi,
             const double* null_phi, double* fdp, const double* start_score,
             const int32_t* start_mode) DISCOTUNE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DISCOTUNE_DISCOTUNE_H */
