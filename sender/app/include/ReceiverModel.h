#pragma once
// What the main window takes from a receiver's model words after a login: which customer and
// mode the record names, and the feature and menu bytes those decide. The menu bytes pick the
// popup menu's entries; hide-streaming and long-prebuffer are read by the views and the capture
// settings. GUI thread only.

#include <cstdint>

#include "ReceiverRecord.h"
#include "ReceiverSelection.h"

struct ReceiverModelFlags {
  // Which words the last records named; a match byte once set stays set across logins.
  uint8_t singleUser = 0;        // mode "SingleUser"
  uint8_t singleUserNoDlna = 0;  // mode "SingleUserNoDLNA"
  uint8_t bmrSingleNoDlna = 0;   // mode "BMRSingleNoDLNA"
  uint8_t rtd1185 = 0;           // mode "RTD1185"
  uint8_t ralvex = 0;            // customer "Ralvex"
  uint8_t dorvan = 0;            // customer "Dorvan"
  uint8_t vavarov = 0;           // customer "VAVAROV"
  // Derived features. The window starts with the speedy switch offered and streaming hidden
  // until a receiver says otherwise.
  uint8_t longPrebuffer = 1;          // 1000 ms pre-buffer in video mode instead of 500
  uint8_t directXDefault = 0;         // the DirectX capture flag a login sets
  uint8_t hideStreaming = 1;          // no streaming view
  uint8_t menu[5] = {0, 0, 0, 0, 0};  // menu bytes A to E; C also keeps the DirectX flag
};

// Reads the customer word (record bytes 56 on, matched over the word's own length) and the mode
// word (bytes 98 on, matched whole), sets the features of the known pairs and leaves the flags
// alone for any other pair; then clears the selection's two receiver flags and sets its
// remote-input flag from byte 64 ('1' also shows streaming). Texts are read within their fields.
void ApplyReceiverModel(const ReceiverRecord& record, ReceiverModelFlags& flags,
                        ReceiverSelection& selection);

// The model of the receiver the window is logged in to, as far as the window's views, menu and
// capture settings depend on it. A window that has seen no receiver keeps the flags' start values.
class ReceiverModel {
 public:
  // A login's record; the selection's receiver flags are set from it as well.
  void Apply(const ReceiverRecord& record, ReceiverSelection& selection) {
    ApplyReceiverModel(record, flags_, selection);
  }
  const ReceiverModelFlags& Flags() const { return flags_; }
  bool HidesStreaming() const { return flags_.hideStreaming != 0; }
  bool LongPrebuffer() const { return flags_.longPrebuffer != 0; }
  bool IsRalvexEdition() const { return flags_.ralvex != 0; }
  // The views' two flags as a receiver would set them, for a window shown without one.
  void SetViews(bool hideStreaming, bool longPrebuffer) {
    flags_.hideStreaming = hideStreaming ? 1 : 0;
    flags_.longPrebuffer = longPrebuffer ? 1 : 0;
  }

 private:
  ReceiverModelFlags flags_;
};
