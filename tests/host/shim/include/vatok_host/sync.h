/* Steering the host stand-ins for signals and page-fault disabling. */
#ifndef _VATOK_HOST_SYNC_H
#define _VATOK_HOST_SYNC_H

namespace vatok_host {

/* Makes fatal_signal_pending() true for the calling thread (killable sleeps end). */
void set_fatal_signal_pending(bool pending);
/* Nesting of pagefault_disable() in the calling thread. */
int pagefault_disabled_depth();

} // namespace vatok_host

#endif
