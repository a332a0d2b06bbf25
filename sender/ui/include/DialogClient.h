#pragma once
// What a popup dialog reads of the main window's presentation client: the fields the client
// keeps of the current receiver. The main window hands its client over (not owned); a dialog
// without one shows none of these fields. Calls on the dialog's thread.

#include <cstdint>
#include <string>

namespace beamora::sender::ui {

class DialogClient {
 public:
  virtual ~DialogClient() = default;
  // The receiver's device name as 8-bit (UTF-8) text.
  virtual std::string DeviceName8() const = 0;
  // The login code the login used, as 8-bit text ("3170" when it was the built-in one).
  virtual std::string LoginCode8() const = 0;
  // The receiver's own network name (SSID).
  virtual std::wstring NetworkName() const = 0;
  // The receiver asks for no typed login code (the built-in-code flag).
  virtual bool BuiltInCode() const = 0;
  // A request still waits for its answer; a forward message sent now would get none.
  virtual bool IsBusy() const { return false; }
  // Sends text to the receiver under the forward-message id and waits for the receiver's reply
  // text (blocks the caller). 0 on success, else the client's negative code; reply is then empty.
  virtual int ForwardMessage(uint32_t /*id*/, const std::string& /*text*/, std::string& reply) {
    reply.clear();
    return -1;
  }
  // Stops presenting to the receiver.
  virtual void StopPlayImage() {}
};

}  // namespace beamora::sender::ui
