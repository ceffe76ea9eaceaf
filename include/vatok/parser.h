/*
 * Pattern tables for mount and configuration options: match_token finds
 * the first row whose pattern matches a whole option word and hands back
 * the converted parts as substrings, which the match_* readers turn into
 * numbers or copies. Also '*'/'?' wildcard matching of names.
 */
#ifndef _VATOK_PARSER_H
#define _VATOK_PARSER_H

#include <vatok/compiler.h>
#include <vatok/types.h>

/* One row of a pattern table; a null pattern ends the table and matches anything. */
struct match_token {
	int token;
	const char *pattern;
};

typedef struct match_token match_table_t[];

/* The most conversions one pattern may hold. */
enum { MAX_OPT_ARGS = 3 };

/* A part of the parsed text; to is exclusive. */
typedef struct {
	char *from;
	char *to;
} substring_t;

int match_token(char *s, const match_table_t table, substring_t args[]);
__must_check int match_int(substring_t *s, int *result);
__must_check int match_uint(substring_t *s, unsigned int *result);
__must_check int match_u64(substring_t *s, u64 *result);
__must_check int match_octal(substring_t *s, int *result);
__must_check int match_hex(substring_t *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
__must_check char *match_strdup(const substring_t *s);

#endif /* _VATOK_PARSER_H */
