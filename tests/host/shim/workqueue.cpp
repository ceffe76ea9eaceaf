/*
 * Work items for host tests: schedule_work runs the item at once in the
 * caller's thread (a test sees its effect when the call returns).
 */
#include <vatok/workqueue.h>

bool schedule_work(struct work_struct *work)
{
	work->func(work);
	return true;
}

bool cancel_work_sync(struct work_struct *work)
{
	return false;
}

bool flush_work(struct work_struct *work)
{
	return false;
}
