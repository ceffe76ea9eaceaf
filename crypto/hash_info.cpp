/* The names of the system-wide hash algorithm numbers, in number order. */
#include <crypto/hash_info.h>

const char *const hash_algo_name[HASH_ALGO__LAST] = {
	"md4",	  "md5",    "sha1",   "rmd160", "sha256", "sha384", "sha512",	   "sha224",	  "rmd128", "rmd256",
	"rmd320", "wp256",  "wp384",  "wp512",	"tgr128", "tgr160", "tgr192", "sm3", "streebog256", "streebog512",
};
