/*
 * Passes both pumps, and their results, to the window core's pumps.
 */
#include "MessagePump.h"

#include "beamora/ui/MessagePump.h"

int PumpAllMessages() { return beamora::ui::PumpAllMessages(); }

int PumpTimerAndPaintMessages() { return beamora::ui::PumpTimerAndPaintMessages(); }
