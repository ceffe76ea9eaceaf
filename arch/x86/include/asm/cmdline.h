/*
 * Scanners over the raw boot command line for code that must decide
 * before the boot options are parsed. They need no other kernel service.
 */
#ifndef _ASM_X86_CMDLINE_H
#define _ASM_X86_CMDLINE_H

/*
 * The 1-based position of the first whole-word occurrence of option, 0
 * when there is none, -1 when there is no command line.
 */
int cmdline_find_option_bool(const char *cmdline_ptr, const char *option);

/*
 * The full length of the value of the last "option=value" word, -1 when
 * there is none or no command line. At most bufsize - 1 bytes of the value
 * are copied to buffer, which is always terminated when bufsize is not 0.
 */
int cmdline_find_option(const char *cmdline_ptr, const char *option, char *buffer, int bufsize);

#endif
