/* Controls of the host stand-ins for the trap and console services that reports call. */
#ifndef _VATOK_HOST_BUG_H
#define _VATOK_HOST_BUG_H

namespace vatok_host {

/* How often the log reader was woken and the consoles made verbose. */
int klogd_wakeups();
int console_verbose_calls();
int console_unblank_calls();

} // namespace vatok_host

#endif
