#pragma once
// The receiver the user picked, as the owner of a session client hands it over before it
// connects: the receiver's address and the texts of its 128-byte record. The client itself reads
// only the address (to start sound projection); the texts are the owner's.

#include <cstdint>
#include <string>

#include "ReceiverRecord.h"

struct ReceiverSelection {
  uint32_t address = 0;         // IPv4, network order (record bytes 4-7 as they stand)
  std::wstring deviceName;      // the record's name (bytes 16-55)
  std::wstring deviceNameCopy;  // the name of the current profile (the record's name at first)
  std::string deviceName8;      // the record's name as 8-bit text, for the popup dialogs
  std::wstring networkName;     // the receiver's network name (SSID): its own access point
                                // carries the record's name
  std::wstring modelText;       // the record's mode word (bytes 98-127)
  std::wstring customerText;    // the record's customer word (bytes 56-77)
  std::wstring loginCode;       // typed by the user; emptied for a built-in-code receiver
  std::string loginCode8;       // the code the login used, as 8-bit text
  std::wstring userName;        // the owner's user name
  std::string userName8;        // the same, as 8-bit text
  uint8_t builtInCode = 0;      // record byte 97: log in with the built-in code
  uint8_t remoteInput = 0;      // record byte 64 is '1': the receiver sends its input back
  uint8_t receiverFlag1 = 0;    // two further receiver flags, cleared at each login
  uint8_t receiverFlag2 = 0;
  std::string addressText;  // the owner's narrow text (dotted address)
};

// The texts of a receiver record, read within their fields.
struct ReceiverRecordTexts {
  static constexpr size_t kNameOffset = 16;
  static constexpr size_t kNameSize = 40;  // bytes 16-55
  static constexpr size_t kCustomerOffset = 56;
  static constexpr size_t kCustomerSize = 22;       // bytes 56-77
  static constexpr size_t kRemoteInputOffset = 64;  // the character '1' or '0'
  static constexpr size_t kModeOffset = 98;
  static constexpr size_t kModeSize = 30;  // bytes 98-127

  // The 8-bit text of a field up to its terminator or the field's end, decoded as UTF-8. Sets
  // *valid to false (when given) if the bytes are not well-formed UTF-8; each broken sequence is
  // then shown as U+FFFD rather than dropped.
  static std::wstring Field(const ReceiverRecord& record, size_t offset, size_t size,
                            bool* valid = nullptr);
};

// Copies the chosen receiver into selection: address; both name copies, the 8-bit name and the
// network name; mode word; customer word; with record byte 97 set the built-in-code flag is set and
// the login code emptied, else the flag is cleared. Other members stay. Returns false when a text
// of the record was not well-formed UTF-8 (the texts are copied with U+FFFD in place of the broken
// parts).
bool SelectReceiverEntry(const ReceiverRecord& record, ReceiverSelection& selection);

// What a completed login takes from the receiver's record: the two further receiver flags are
// cleared, the remote-input flag follows record byte 64, and the network name is the record's
// name.
void ApplyReceiverLoginFlags(const ReceiverRecord& record, ReceiverSelection& selection);

// A new search starts without the last login: the device name, the user name and the login code
// are emptied, both forms of each. Address and record texts stay.
void ForgetLogin(ReceiverSelection& selection);
