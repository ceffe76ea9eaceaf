/*
 * Steering the host stand-in for user memory. Test programs have no user
 * space: "user" memory is ordinary memory of the test, and ranges marked
 * here fault for the copy primitive (a copy stops at the first faulting
 * byte and reports the rest, as the exception fix-up would).
 */
#ifndef _VATOK_HOST_UACCESS_H
#define _VATOK_HOST_UACCESS_H

#include <cstddef>

namespace vatok_host {

void uaccess_add_fault(const void *start, size_t len);
void uaccess_clear_faults();
/* Copies made outside an open access window, and windows still open. */
int uaccess_window_violations();
int uaccess_open_windows();

/*
 * Pages of "user memory": the last one is unmapped (PROT_NONE) and marked
 * faulting, so data placed right before it shows what reads past its end do.
 */
struct user_pages {
	explicit user_pages(size_t mapped_pages = 1);
	~user_pages();
	user_pages(const user_pages &) = delete;
	user_pages &operator=(const user_pages &) = delete;
	char *begin() const { return base; }
	char *fault_start() const { return base + mapped; }
	/* Place len bytes so that they end exactly at the faulting page. */
	char *place_at_end(const void *data, size_t len);

private:
	char *base;
	size_t mapped;
};

} // namespace vatok_host

#endif
