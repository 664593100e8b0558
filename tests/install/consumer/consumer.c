/* A host linked against one installed library at build time: seeds its generator with 1, reads
 * the first two history values back through the library's block and prints three uniforms. */
#include <stdio.h>

#include "discotune/discotune.h"

int main(void) {
  const int32_t seed = 1;
  const double dummy = 0.0;
  zbqlini_(&seed);
  printf("history %.17g %.17g\n", zbql0001_.history[0], zbql0001_.history[1]);
  const double first = zbqlu01_(&dummy);
  const double second = zbqlu01_(&dummy);
  const double third = zbqlu01_(&dummy);
  printf("uniforms %.17g %.17g %.17g\n", first, second, third);
  return 0;
}
