#pragma once
// The two message pumps with which every blocking SDK wait keeps the calling window thread
// responsive. They run the calling thread's message queue of the window core; on a thread
// without a queue they do nothing. Both return 0.

// Dispatches every waiting message of the calling thread, of any window and any kind.
int PumpAllMessages();
// Dispatches waiting WM_TIMER messages, or when there are none WM_PAINT messages, until neither
// is waiting; every other message stays queued.
int PumpTimerAndPaintMessages();
