#pragma once
// The facade's command channel: a CmdClient whose receiver events reach the owning QZSClient.
// So far the media stop event; the other events join here as the facade gains their flows.
//
// Threads: the events run on the channel's dispatcher thread. The owner outlives the adaptor
// (it owns it and destroys it before its own members go).

#include "CmdClient.h"

class QZSClient;

class CmdClientAdaptor : public CmdClient {
 public:
  explicit CmdClientAdaptor(QZSClient* owner) : owner_(owner) {}
  ~CmdClientAdaptor() override;

  // Base handling, then: with repeat on, a natural end (first status byte 0) and the address
  // the owner serves, the event is answered [prefix][0xA3][0x02] instead of the usual
  // acknowledgement; then the owner's OnStopVideo callback with the event's url and status bytes.
  int OnStopVideo(uint8_t kind, const std::string& url, const Tail& tail) override;

 private:
  QZSClient* const owner_;
};
