/* The limb routines in use, as libgcrypt reports them. */
static char mod_source_info[] = ":generic";
