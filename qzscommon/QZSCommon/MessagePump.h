#pragma once
// The two message pumps with which every blocking SDK wait keeps the calling window thread
// responsive. The window platform stands above this library, so its pumps are handed in from
// above (the SDK does so when it is loaded); until then, and on a thread without a message queue,
// they do nothing. Both return 0.

using MessagePumpFunction = int (*)();

// Installs the pumps the waits call; a null one does nothing. Any thread, any time: a wait uses
// what is installed when it pumps.
void SetMessagePumps(MessagePumpFunction pumpAll, MessagePumpFunction pumpTimerAndPaint);

// Every waiting message of the calling thread, dispatched until none is left.
int PumpAllMessages();
// Only the waiting timers and paints of the calling thread.
int PumpTimerAndPaintMessages();
