/*
 * Controls of the host stand-ins for module-loader services: which address
 * ranges are known functions, and module state notifications.
 */
#ifndef _VATOK_HOST_KALLSYMS_H
#define _VATOK_HOST_KALLSYMS_H

#include <string>

struct module;

namespace vatok_host {

void kallsyms_add(unsigned long start, unsigned long size, const std::string &name);
void kallsyms_clear();
/* Makes func_ptr_is_kernel_text() answer false for fn (a callback outside kernel text). */
void kallsyms_mark_foreign(void *fn);
/* Calls the module notifiers with the module and a state (coming 1, going 2). */
void module_notify(struct module *mod, int state);

} // namespace vatok_host

#endif
