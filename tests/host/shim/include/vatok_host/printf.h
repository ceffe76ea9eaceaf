/*
 * Steering the host stand-ins for the services the printer's pointer
 * conversions call: a symbol table, the random generator, interrupt
 * context and the current task's privileges, and simple firmware nodes.
 */
#ifndef _VATOK_HOST_PRINTF_H
#define _VATOK_HOST_PRINTF_H

#include <string>

struct fwnode_handle {
	const char *name;
	const char *prefix;
	struct fwnode_handle *parent;
	int refs;
};

namespace vatok_host {

void add_symbol(unsigned long addr, unsigned long size, const std::string &name, const std::string &module = "");
void clear_symbols();

void set_rng_ready(bool ready);
void set_hardirq(bool in_irq);
void set_syslog_capable(bool capable);
void set_setid(bool differs);

} // namespace vatok_host

#endif
