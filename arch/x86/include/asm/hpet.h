/* The High Precision Event Timer's registers and the platform's use of it. */
#ifndef _ASM_X86_HPET_H
#define _ASM_X86_HPET_H

#include <vatok/irqreturn.h>
#include <vatok/types.h>

#define HPET_MMAP_SIZE 1024

#define HPET_ID 0x000
#define HPET_PERIOD 0x004
#define HPET_CFG 0x010
#define HPET_STATUS 0x020
#define HPET_COUNTER 0x0f0

#define HPET_Tn_CFG(n) (0x100 + 0x20 * (n))
#define HPET_Tn_CMP(n) (0x108 + 0x20 * (n))
#define HPET_Tn_ROUTE(n) (0x110 + 0x20 * (n))

#define HPET_ID_NUMBER 0x00001f00
#define HPET_ID_NUMBER_SHIFT 8
#define HPET_ID_LEGSUP 0x00008000

#define HPET_CFG_ENABLE 0x001
#define HPET_CFG_LEGACY 0x002

#define HPET_TN_LEVEL 0x0002
#define HPET_TN_ENABLE 0x0004
#define HPET_TN_PERIODIC 0x0008
#define HPET_TN_PERIODIC_CAP 0x0010
#define HPET_TN_64BIT_CAP 0x0020
#define HPET_TN_SETVAL 0x0040
#define HPET_TN_32BIT 0x0100
#define HPET_TN_ROUTE 0x3e00
#define HPET_TN_FSB 0x4000
#define HPET_TN_FSB_CAP 0x8000
#define Tn_INT_ROUTE_CNF_MASK 0x00003e00U
#define Tn_INT_ROUTE_CNF_SHIFT 9

/* Physical base from the firmware tables (0: none) and the block's id. */
extern unsigned long hpet_address;
extern u8 hpet_blockid;
extern bool hpet_force_user;
extern bool hpet_msi_disable;

int hpet_enable(void);
void hpet_disable(void);
bool is_hpet_enabled(void);
u32 hpet_readl(unsigned int a);

/*
 * Legacy replacement routing takes the CMOS clock's interrupt line away;
 * channel 1 stands in for its update, alarm and periodic interrupts. Each
 * call returns 0 when the HPET is not in use (the RTC driver then uses the
 * chip's own interrupt) and 1 after acting. The RTC driver calls them
 * under its own lock.
 */
typedef irqreturn_t (*rtc_irq_handler)(int events, void *dev_id);
int hpet_mask_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_rtc_irq_bit(unsigned long bit_mask);
int hpet_set_alarm_time(unsigned char hrs, unsigned char min, unsigned char sec);
int hpet_set_periodic_freq(unsigned long freq);
int hpet_rtc_dropped_irq(void);
int hpet_rtc_timer_init(void);
irqreturn_t hpet_rtc_interrupt(int irq, void *dev_id);
int hpet_register_irq_handler(rtc_irq_handler handler);
void hpet_unregister_irq_handler(rtc_irq_handler handler);

#endif /* _ASM_X86_HPET_H */
