/*
 * The FIPS mode flag every algorithm consults. Off unless start-up turns
 * it on.
 */
#include <vatok/fips.h>

int fips_enabled;
