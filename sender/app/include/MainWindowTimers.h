#pragma once
// The main window's timer ids: every part of the window that sets or kills one of its timers
// names it from here, so two parts never pick the same id for different work.

#include "beamora/ui/Types.h"

enum MainWindowTimer : beamora::ui::UINT_PTR {
  // The search for receivers once the window is up.
  kTimerStartup = 164,
  // The media file's play position, stopped while the time ball is dragged.
  kTimerMediaProgress = 168,
  kTimerOnScreenClose = 169,
  kTimerConnecting0 = 170,
  kTimerConnecting1 = 171,
  kTimerPlayGuard = 209,
  // The receiver's signal quality while presenting.
  kTimerSignal = 211,
  kTimerExitAfterWifi = 212,
  kTimerRefresh = 213,
  kTimerAudioRefresh = 247,
  // Ends the pause of the audio refresh: one shot, so the GUI thread never sleeps through it.
  kTimerAudioRefreshResume = 248,
  // While the audio switch holds the exit off, an ended session tries again (kEndSessionRetryMs).
  kTimerEndSessionRetry = 260,
  // The same for the exit a second start handed over.
  kTimerHandOverExitRetry = 261,
};
