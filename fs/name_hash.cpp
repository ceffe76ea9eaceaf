/*
 * The salted name hash that the dentry cache stores and the path walk
 * computes: both use these routines, so a name hashes alike everywhere.
 */
#include <vatok/dcache.h>
#include <vatok/string.h>

static inline u64 mix_salt(const void *salt)
{
	u64 x = (u64)(unsigned long)salt;

	x ^= x >> 33;
	x *= 0xff51afd7ed558ccdULL;
	x ^= x >> 33;
	return x;
}

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u64 h = mix_salt(salt) ^ 0x9e3779b97f4a7c15ULL;

	for (unsigned int i = 0; i < len; i++) {
		h ^= (unsigned char)name[i];
		h *= 0x100000001b3ULL;
	}
	h ^= h >> 29;
	h *= 0xbf58476d1ce4e5b9ULL;
	h ^= h >> 32;
	return (unsigned int)h;
}

u64 hashlen_string(const void *salt, const char *name)
{
	unsigned int len = (unsigned int)strlen(name);

	return hashlen_create(full_name_hash(salt, name, len), len);
}
