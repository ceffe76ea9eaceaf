/*
 * Steering the host stand-ins for the module loader's reference counts
 * and on-demand loading.
 */
#ifndef _VATOK_HOST_MODULE_H
#define _VATOK_HOST_MODULE_H

#include <functional>
#include <string>
#include <vector>

struct module;

namespace vatok_host {

/* References taken by try_module_get and not yet dropped. */
int module_refs(const struct module *mod);
/* Names passed to __request_module since the last call, then cleared. */
std::vector<std::string> take_module_requests();
/* Runs on each request (the "load"); its result is the request's. Empty: requests fail with -ENOENT. */
void set_module_loader(std::function<int(const std::string &)> loader);

} // namespace vatok_host

#endif
