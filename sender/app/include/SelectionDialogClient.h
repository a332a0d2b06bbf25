#pragma once
// What the popup dialogs read of the receiver, from the client's receiver fields, and what they
// ask of the window's client (none before the window made one).

#include <cstdint>
#include <string>

#include "DialogClient.h"
#include "QZSClient.h"
#include "ReceiverSelection.h"

namespace beamora::sender {

class SelectionDialogClient : public beamora::sender::ui::DialogClient {
 public:
  SelectionDialogClient(const ReceiverSelection& s, QZSClient* client) : s_(s), client_(client) {}
  std::string DeviceName8() const override { return s_.deviceName8; }
  std::string LoginCode8() const override { return s_.loginCode8; }
  std::wstring NetworkName() const override { return s_.networkName; }
  bool BuiltInCode() const override { return s_.builtInCode != 0; }
  bool IsBusy() const override { return client_ != nullptr && client_->IsBusy(); }
  // A failed forward leaves no earlier answer behind in reply.
  int ForwardMessage(uint32_t id, const std::string& text, std::string& reply) override {
    reply.clear();
    return client_ != nullptr ? client_->ForwardMessage(id, text, reply) : -1;
  }
  void StopPlayImage() override {
    if (client_ != nullptr) client_->StopPlayImage();
  }

 private:
  const ReceiverSelection& s_;
  QZSClient* client_;
};

}  // namespace beamora::sender
