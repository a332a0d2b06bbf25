#pragma once
// The two message pumps with which every blocking SDK wait keeps the calling window thread
// responsive: the window core's own pumps, named here so the SDK's waits call them unqualified.
// On a thread without a message queue they do nothing. Both return 0.

#include "beamora/ui/MessagePump.h"

using beamora::ui::PumpAllMessages;
using beamora::ui::PumpTimerAndPaintMessages;
