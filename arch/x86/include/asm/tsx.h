/* TSX control: the boot decision and its per-processor application. */
#ifndef _ASM_X86_TSX_H
#define _ASM_X86_TSX_H

enum tsx_ctrl_states {
	TSX_CTRL_ENABLE = 0,
	TSX_CTRL_DISABLE = 1,
	TSX_CTRL_RTM_ALWAYS_ABORT = 2,
	TSX_CTRL_NOT_SUPPORTED = 3,
};

extern enum tsx_ctrl_states tsx_ctrl_state;

/* Boot processor, during its identification, before the mitigation selection. */
void tsx_init(void);
/* Every secondary processor at bring-up. */
void tsx_ap_init(void);

#endif
