/*
 * Sets model flags from a receiver record: at most one customer flag by name prefix, at most one
 * mode flag by exact model text, then a feature set for a known customer and mode pair, then the
 * login flags of the selection. No customer or mode flag is ever cleared here, so flags already
 * set stay in effect when the pairs are checked.
 */
#include "ReceiverModel.h"

#include <string>
#include <string_view>

namespace {

// The customer word is matched as a prefix of its field, as the receivers pad it differently.
bool CustomerIs(const std::string& field, std::string_view word) {
  // A field shorter than the word never matches; "RalvexTV" matches "Ralvex".
  return field.compare(0, word.size(), word) == 0;
}

void SetFeatures(ReceiverModelFlags& flags, uint8_t longPrebuffer, uint8_t directXDefault,
                 uint8_t hideStreaming, const uint8_t (&menu)[5]) {
  flags.longPrebuffer = longPrebuffer;
  flags.directXDefault = directXDefault;
  flags.hideStreaming = hideStreaming;
  for (int i = 0; i < 5; ++i) flags.menu[i] = menu[i];
}

}  // namespace

void ApplyReceiverModel(const ReceiverRecord& record, ReceiverModelFlags& flags,
                        ReceiverSelection& selection) {
  const std::string customer =
      record.Text(ReceiverRecordTexts::kCustomerOffset, ReceiverRecordTexts::kCustomerSize);
  // The first match wins, so a field matching two words sets only the earlier one.
  if (CustomerIs(customer, "Ralvex")) {
    flags.ralvex = 1;
  } else if (CustomerIs(customer, "Dorvan")) {
    flags.dorvan = 1;
  } else if (CustomerIs(customer, "VAVAROV")) {
    flags.vavarov = 1;
  }

  const std::string mode = record.ModelText();
  if (mode == "SingleUser") {
    flags.singleUser = 1;
  } else if (mode == "SingleUserNoDLNA") {
    flags.singleUserNoDlna = 1;
  } else if (mode == "BMRSingleNoDLNA") {
    flags.bmrSingleNoDlna = 1;
  } else if (mode == "RTD1185") {
    flags.rtd1185 = 1;
  }

  // Checked in order; a pair not listed leaves the feature fields as they were, and the VAVAROV
  // pair touches only hideStreaming.
  if (flags.ralvex && flags.singleUser) {
    SetFeatures(flags, 0, 0, 0, {1, 0, 0, 1, 0});
  } else if (flags.ralvex && flags.singleUserNoDlna) {
    SetFeatures(flags, 0, 0, 1, {1, 0, 0, 1, 0});
  } else if (flags.dorvan && flags.bmrSingleNoDlna) {
    SetFeatures(flags, 1, 1, 1, {0, 1, 1, 0, 1});
  } else if (flags.vavarov && flags.rtd1185) {
    flags.hideStreaming = 0;
  }

  ApplyReceiverLoginFlags(record, selection);
  // Read after ApplyReceiverLoginFlags has run, and overrides any hideStreaming set above.
  if (selection.remoteInput != 0) flags.hideStreaming = 0;
}
