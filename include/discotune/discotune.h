/* The C interface that each of libdiscotune.so, libgibbsone.so and libgibbstwo.so exports.
 * Every argument is passed by address; a routine that yields one value returns it. Each
 * library keeps its own generator state: a host that loads several libraries draws one
 * independent stream from each. Hosts normally find these names with dlsym; the prototypes
 * here document the types. */
#ifndef DISCOTUNE_DISCOTUNE_H
#define DISCOTUNE_DISCOTUNE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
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

/* Seeding: seed 0 asks for a clock seed. Only the first call seeds. */
void zbqlini_(const int32_t* seed);

/* Uniforms. */
double zbqlu01_(const double* dummy);
double zbqluab_(const double* lower, const double* upper);

/* Continuous variates. */
double zbqlexp_(const double* mean);
double zbqlnor_(const double* mean, const double* sd);
double zbqlgam_(const double* shape, const double* rate);
double zbqlbet1_(const double* shape1, const double* shape2);
double zbqlwei_(const double* shape, const double* scale);
double zbqlpar_(const double* shape, const double* scale);

/* Discrete variates and log-gamma. */
int32_t zbqlpoi_(const double* mean);
int32_t zbqlbin_(const int32_t* trials, const double* prob);
int32_t zbqlgeo_(const double* prob);
int32_t zbqlnb_(const double* size, const double* prob);
double zbqllg_(const double* x);

#ifdef __cplusplus
}
#endif

#endif /* DISCOTUNE_DISCOTUNE_H */
