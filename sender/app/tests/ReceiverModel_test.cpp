// The receiver model words after a login: one row per (customer, mode, byte 64) pair, each on a
// window that has seen no receiver yet.
#include "ReceiverModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Lays out a raw record: "KVPP" at offset 0, the customer from 56, the byte-64 character, and the
// mode from 98; no terminators are written.
ReceiverRecord Record(const char* customer, const char* mode, char remoteInput) {
  ReceiverRecord record;
  std::memcpy(record.bytes.data(), "KVPP", 4);
  std::memcpy(record.bytes.data() + 56, customer, std::strlen(customer));
  record.bytes[64] = static_cast<uint8_t>(remoteInput);
  std::memcpy(record.bytes.data() + 98, mode, std::strlen(mode));
  return record;
}

// One expected outcome for each customer, mode and byte-64 combination: three feature flags, five
// menu bytes and the selection's remote-input value.
struct Row {
  const char* customer;
  const char* mode;
  char byte64;
  uint8_t longPrebuffer, directXDefault, hideStreaming;
  uint8_t menu[5];
  uint8_t remoteInput;
};

// Untouched flags keep the window's start values: long-prebuffer 1, DirectX 0, hidden streaming.
const Row kRows[] = {
    {"Ralvex", "SingleUser", '0', 0, 0, 0, {1, 0, 0, 1, 0}, 0},
    {"Ralvex", "SingleUserNoDLNA", '0', 0, 0, 1, {1, 0, 0, 1, 0}, 0},
    {"Dorvan", "BMRSingleNoDLNA", '0', 1, 1, 1, {0, 1, 1, 0, 1}, 0},
    {"Dorvan", "SingleUserNoDLNA", '0', 1, 0, 1, {0, 0, 0, 0, 0}, 0},
    {"VAVAROV", "RTD1185", '0', 1, 0, 0, {0, 0, 0, 0, 0}, 0},
    {"Dorvan", "BMRSingleNoDLNA", '1', 1, 1, 0, {0, 1, 1, 0, 1}, 1},
    {"Ralvex", "SingleUserX", '0', 1, 0, 1, {0, 0, 0, 0, 0}, 0},    // the mode is matched whole
    {"RalvexPro", "SingleUser", '0', 0, 0, 0, {1, 0, 0, 1, 0}, 0},  // the customer as a prefix
};

TEST(ReceiverModelTest, FeatureAndMenuBytesOfEachModel) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.customer) + "/" + row.mode + " byte 64 " + row.byte64);
    ReceiverModelFlags flags;
    ReceiverSelection selection;
    // Both flags start at 1, so the expectation that they end at 0 shows the apply clears them for
    // every model.
    selection.receiverFlag1 = selection.receiverFlag2 = 1;
    ApplyReceiverModel(Record(row.customer, row.mode, row.byte64), flags, selection);
    EXPECT_EQ(flags.longPrebuffer, row.longPrebuffer);
    EXPECT_EQ(flags.directXDefault, row.directXDefault);
    EXPECT_EQ(flags.hideStreaming, row.hideStreaming);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(flags.menu[i], row.menu[i]) << "menu byte " << i;
    EXPECT_EQ(selection.remoteInput, row.remoteInput);
    EXPECT_EQ(selection.receiverFlag1, 0);
    EXPECT_EQ(selection.receiverFlag2, 0);
  }
}

// Every byte is 'A', so no text field has a terminator; no customer may match, and hideStreaming
// is expected to stay 1.
TEST(ReceiverModelTest, TextsWithoutTerminatorsStayInTheirFields) {
  ReceiverRecord record;
  record.bytes.fill('A');
  ReceiverModelFlags flags;
  ReceiverSelection selection;
  ApplyReceiverModel(record, flags, selection);
  EXPECT_EQ(flags.ralvex + flags.dorvan + flags.vavarov, 0);
  EXPECT_EQ(flags.hideStreaming, 1);
}

}  // namespace
