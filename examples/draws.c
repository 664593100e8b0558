/* A small host: loads libdiscotune.so by file name, seeds its generator and prints draws of
 * a few variates, calling every routine by name with its arguments by address.
 *
 *   discotune-draws [SEED [COUNT]]      (defaults: seed 1, 5 draws of each)
 *
 * The library is looked for in the directory the build put it in, or in DISCOTUNE_LIBRARY. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef DISCOTUNE_LIBRARY_DIR
#define DISCOTUNE_LIBRARY_DIR "."
#endif

typedef void (*seed_fn)(const int32_t*);
typedef double (*real1_fn)(const double*);
typedef double (*real2_fn)(const double*, const double*);
typedef int32_t (*count1_fn)(const double*);

static void* symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == NULL) {
    fprintf(stderr, "discotune-draws: %s not found: %s\n", name, dlerror());
    exit(3);
  }
  return address;
}

int main(int argc, char** argv) {
  const char* path = getenv("DISCOTUNE_LIBRARY");
  char default_path[4096];
  if (path == NULL) {
    snprintf(default_path, sizeof default_path, "%s/libdiscotune.so", DISCOTUNE_LIBRARY_DIR);
    path = default_path;
  }
  char* end = NULL;
  const long seed_arg = argc > 1 ? strtol(argv[1], &end, 10) : 1;
  if (argc > 1 && (*end != '\0' || seed_arg < INT32_MIN || seed_arg > INT32_MAX)) {
    fprintf(stderr, "discotune-draws: SEED must be a 32-bit integer, got '%s'\n", argv[1]);
    return 2;
  }
  const long count = argc > 2 ? strtol(argv[2], &end, 10) : 5;
  if (argc > 2 && (*end != '\0' || count < 1 || count > 1000000)) {
    fprintf(stderr, "discotune-draws: COUNT must be between 1 and 1000000, got '%s'\n", argv[2]);
    return 2;
  }

  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "discotune-draws: cannot load %s: %s\n", path, dlerror());
    return 3;
  }
  seed_fn zbqlini = (seed_fn)symbol(library, "zbqlini_");
  real1_fn zbqlu01 = (real1_fn)symbol(library, "zbqlu01_");
  real2_fn zbqlgam = (real2_fn)symbol(library, "zbqlgam_");
  real2_fn zbqlnor = (real2_fn)symbol(library, "zbqlnor_");
  count1_fn zbqlpoi = (count1_fn)symbol(library, "zbqlpoi_");

  const int32_t seed = (int32_t)seed_arg;
  zbqlini(&seed);
  printf("seed %d, library %s\n", seed, path);
  const double dummy = 0.0, shape = 2.5, rate = 1.0, mean = 0.0, sd = 1.0, poisson_mean = 20.0;
  printf("%-20s %-20s %-20s %s\n", "uniform", "gamma(2.5, 1)", "normal(0, 1)", "poisson(20)");
  for (long i = 0; i < count; ++i) {
    const double u = zbqlu01(&dummy);
    const double g = zbqlgam(&shape, &rate);
    const double z = zbqlnor(&mean, &sd);
    const int32_t n = zbqlpoi(&poisson_mean);
    printf("%-20.15g %-20.15g %-20.15g %d\n", u, g, z, n);
  }
  dlclose(library);
  return 0;
}
