/*
 * Maple-tree trace events: ma_read, ma_op and ma_write. Each call site
 * records the operation name and the state's bounds. The events are
 * compiled in as calls to these hooks; until the tracer provides its event
 * buffers they record nothing.
 */
#ifndef _VATOK_TRACE_MAPLE_H
#define _VATOK_TRACE_MAPLE_H

struct ma_state;

static inline void trace_ma_read(const char *fn, const struct ma_state *mas) {}
static inline void trace_ma_op(const char *fn, const struct ma_state *mas) {}
static inline void trace_ma_write(const char *fn, const struct ma_state *mas, unsigned long piv, void *val) {}

#endif /* _VATOK_TRACE_MAPLE_H */
