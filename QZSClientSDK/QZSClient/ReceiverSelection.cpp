#include "ReceiverSelection.h"

#include <cstring>

#include "beamora/base/Text.h"

std::wstring ReceiverRecordTexts::Field(const ReceiverRecord& record, size_t offset, size_t size,
                                        bool* valid) {
  std::string bytes = record.Text(offset, size);
  std::wstring text = beamora::base::Utf8ToWide(bytes);
  // Well-formed UTF-8 survives the round trip unchanged; every broken sequence turned into
  // U+FFFD does not.
  if (valid != nullptr && beamora::base::WideToUtf8(text) != bytes) *valid = false;
  return text;
}

bool SelectReceiverEntry(const ReceiverRecord& record, ReceiverSelection& selection) {
  bool valid = true;
  std::memcpy(&selection.address, record.bytes.data() + ReceiverRecord::kAddressOffset,
              sizeof selection.address);
  selection.deviceName = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kNameOffset,
                                                    ReceiverRecordTexts::kNameSize, &valid);
  selection.deviceNameCopy = selection.deviceName;
  selection.deviceName8 = beamora::base::WideToUtf8(selection.deviceName);
  selection.networkName = selection.deviceName;
  selection.modelText = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kModeOffset,
                                                   ReceiverRecordTexts::kModeSize, &valid);
  selection.customerText = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kCustomerOffset,
                                                      ReceiverRecordTexts::kCustomerSize, &valid);
  selection.builtInCode = record.UsesBuiltInCode() ? 1 : 0;
  if (selection.builtInCode != 0) selection.loginCode.clear();
  return valid;
}

void ApplyReceiverLoginFlags(const ReceiverRecord& record, ReceiverSelection& selection) {
  selection.receiverFlag1 = 0;
  selection.receiverFlag2 = 0;
  selection.remoteInput = record.bytes[ReceiverRecordTexts::kRemoteInputOffset] == '1' ? 1 : 0;
  // The receiver's own access point carries the name it answers with.
  selection.networkName = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kNameOffset,
                                                     ReceiverRecordTexts::kNameSize);
}

void ForgetLogin(ReceiverSelection& selection) {
  selection.deviceName.clear();
  selection.deviceName8.clear();
  selection.userName.clear();
  selection.userName8.clear();
  selection.loginCode.clear();
  selection.loginCode8.clear();
}
