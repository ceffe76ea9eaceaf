/*
 * Splitting a command string into an argument vector. The words point
 * into a private copy of the text kept in a hidden slot just before the
 * vector, so argv_free needs nothing but the vector.
 */
#include <vatok/argv_split.h>
#include <vatok/ctype.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

/* The largest allocation, less one byte for the copy's NUL. */
constexpr size_t ARGV_TEXT_MAX = (4UL << 20) - 1;

int count_argc(const char *str)
{
	int count = 0;
	bool was_space;

	for (was_space = true; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

} // namespace

void argv_free(char **argv)
{
	if (!argv)
		return;
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str;
	bool was_space;
	char **argv, **argv_ret;
	int argc;

	argv_str = kstrndup(str, ARGV_TEXT_MAX, gfp);
	if (!argv_str)
		return nullptr;

	argc = count_argc(argv_str);
	argv = (char **)kmalloc_array(argc + 2, sizeof(*argv), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	argv_ret = ++argv;
	for (was_space = true; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = 0;
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}
