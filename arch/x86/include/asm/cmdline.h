/* Scanners over the raw boot command line, usable before any other service. */
#ifndef _ASM_X86_CMDLINE_H
#define _ASM_X86_CMDLINE_H

/* 1-based position of the first whole-word occurrence, 0 when none, -1 without a line. */
int cmdline_find_option_bool(const char *cmdline_ptr, const char *option);
/* Full length of the last "option=value" value (at most bufsize - 1 bytes copied), or -1. */
int cmdline_find_option(const char *cmdline_ptr, const char *option, char *buffer, int bufsize);

#endif
