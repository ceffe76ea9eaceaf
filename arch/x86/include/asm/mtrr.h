/* Memory types the range registers assign, as the page-table code asks for them. */
#ifndef _ASM_X86_MTRR_H
#define _ASM_X86_MTRR_H

#include <vatok/types.h>

#define MTRR_TYPE_UNCACHABLE 0
#define MTRR_TYPE_WRBACK 6
/* No range register is in force. */
#define MTRR_TYPE_INVALID 0xff

/*
 * The memory type of [start, end); *uniform is set when one register (or
 * none) covers the whole range.
 */
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform);

#endif
