/*
 * Command-line primitives. None of these fails: malformed text simply
 * ends the parse, and the caller sees how far it got.
 */
#include <vatok/cmdline.h>
#include <vatok/ctype.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/string.h>

/*
 * Stores the values a, a+1 .. b-1 of a range whose lower bound a was just
 * stored, into at most n slots; b itself is read by the next get_option().
 * Returns how many values the range covers (worked in 64 bits: the bounds
 * are full ints), or a negative number for a descending range.
 */
static long get_range(char **str, int *pint, int n)
{
	long x, lower_range = *pint, upper_range;

	(*str)++;
	upper_range = simple_strtol((*str), nullptr, 0);
	for (x = lower_range; n && x < upper_range; x++, n--)
		*pint++ = (int)x;
	return upper_range - lower_range;
}

/*
 * 0: no number (*str unchanged); 1: a number ending the list; 2: a number
 * followed by ',' (skipped); 3: a number followed by '-' (a range).
 */
int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !(*cur))
		return 0;
	if (*cur == '-')
		value = -simple_strtoull(++cur, str, 0);
	else
		value = simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

/*
 * Parses "1,2,4-7" into ints[1..] with the count in ints[0]. With nints 0
 * it only counts, using ints[0] as scratch. A range never stores past the
 * array: the parse stops there and ints[0] is the number of values stored.
 * A count that would not fit an int together with the count slot stays at
 * INT_MAX - 1, so a caller sizing an array by it asks for too much memory
 * rather than too little.
 */
char *get_options(const char *str, int nints, int *ints)
{
	bool validate = (nints == 0);
	long i = 1;
	int res;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;

		res = get_option((char **)&str, pint);
		if (res == 0)
			break;
		if (res == 3) {
			int n = validate ? 0 : nints - (int)i;
			long range_nums;

			range_nums = get_range((char **)&str, pint, n);
			if (range_nums < 0)
				break;
			if (!validate && range_nums >= n) {
				/* Every slot is used; the upper bound has none left. */
				i = nints;
				break;
			}
			/* The upper bound is stored by the next get_option(). */
			i += (range_nums - 1);
		}
		i++;
		if (i > INT_MAX)
			i = INT_MAX;
		if (res == 1)
			break;
	}
	ints[0] = (int)(i - 1);
	return (char *)str;
}

/* A number with an optional binary suffix K, M, G, T, P or E (either case); products wrap. */
unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		fallthrough;
	case 'P':
	case 'p':
		ret <<= 10;
		fallthrough;
	case 'T':
	case 't':
		ret <<= 10;
		fallthrough;
	case 'G':
	case 'g':
		ret <<= 10;
		fallthrough;
	case 'M':
	case 'm':
		ret <<= 10;
		fallthrough;
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		fallthrough;
	default:
		break;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

/* Whether option is a whole item of the comma-separated list str. */
bool parse_option_str(const char *str, const char *option)
{
	while (*str) {
		if (!strncmp(str, option, strlen(option))) {
			str += strlen(option);
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

/*
 * Splits off one "param" or "param=value" word in place, honouring double
 * quotes, and returns the text after it with leading white space skipped.
 */
char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	int in_quote = 0, quoted = 0;

	if (*args == '"') {
		args++;
		in_quote = 1;
		quoted = 1;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0) {
			if (args[i] == '=')
				equals = i;
		}
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;

		/* Don't include quotes in the value. */
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}

	return skip_spaces(args);
}
