#pragma once
// A presentation client for dialog tests: the receiver fields a test sets, and the calls it
// expects.

#include <gmock/gmock.h>

#include "DialogClient.h"

namespace beamora::sender::ui::test {

class MockDialogClient : public DialogClient {
 public:
  MOCK_METHOD(std::string, DeviceName8, (), (const, override));
  MOCK_METHOD(std::string, LoginCode8, (), (const, override));
  MOCK_METHOD(std::wstring, NetworkName, (), (const, override));
  MOCK_METHOD(bool, BuiltInCode, (), (const, override));
  MOCK_METHOD(bool, IsBusy, (), (const, override));
  MOCK_METHOD(int, ForwardMessage, (uint32_t, const std::string&, std::string&), (override));
  MOCK_METHOD(void, StopPlayImage, (), (override));
};

}  // namespace beamora::sender::ui::test
