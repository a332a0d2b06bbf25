#pragma once
// A receiver's command side for the facade's tests, on receiver-sim's ChannelServer: it answers
// the alive handshake, the record request (0x90), both logins, the supervisor login, the
// capability request and the value, status, key, count and forward requests the facade sends.

#include <memory>
#include <string>
#include <vector>

#include "ChannelServer.h"
#include "SimReceiverRecord.h"
#include "SimTypes.h"

namespace facade_test {

using beamora::sim::Bytes;
using beamora::sim::ChannelScript;
using beamora::sim::ChannelServer;
using beamora::sim::ChannelServerOptions;
using beamora::sim::SimAction;
using beamora::sim::SimReceiverRecord;

inline Bytes CapAnswer(uint8_t f1 = 0, uint8_t f2 = 0, Bytes codings = {2, 4, 7}) {
  Bytes b(42, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
  };
  put16(0, 1920);
  put16(2, 1080);
  b[4] = 32;
  b[5] = '8', b[6] = '8', b[7] = '8';
  put16(8, 1280);
  put16(10, 720);
  b[13] = f1;
  b[16] = f2;
  b[37] = 100;
  b[38] = 40;
  b[41] = static_cast<uint8_t>(codings.size());
  b.insert(b.end(), codings.begin(), codings.end());
  b.push_back(0);  // the single byte
  b.push_back(0);  // no 20-byte records
  Bytes block(256, 0);
  block[0] = 0xAB;
  block[255] = 0xCD;
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

struct SimSettings {
  std::string address = "127.0.0.1";
  std::vector<uint16_t> ports{0};
  SimReceiverRecord record;
  uint8_t loginAnswer = 1;
  uint8_t supervisorAnswer = 1;
  Bytes caps = CapAnswer();
};

// Starts the server; Start() must be called (on the namespace's thread where needed).
class FacadeSim {
 public:
  explicit FacadeSim(SimSettings settings) : settings_(std::move(settings)) {
    ChannelServerOptions o;
    o.address = settings_.address;
    o.ports = settings_.ports;
    o.prefix = beamora::sim::BytesOf(std::string_view("qzpcmd\0\0", 8));
    o.custom_prefix = beamora::sim::BytesOf("llirwfuu");
    server_ = std::make_unique<ChannelServer>(o);
    server_->EditScript([&](ChannelScript& s) {
      s.SetCustomPayloadSize(4);
      s.OnConnect({SimAction::Raw(beamora::sim::BytesOf("puxctyjcDWTM"))});
      s.Answer(0x90, 0x91, settings_.record.ToBytes());
      s.SetPayloadSize(0x84, 60);
      s.Answer(0x84, 0x85, {settings_.loginAnswer});
      s.SetPayloadSize(0x92, 128);
      s.Answer(0x92, 0x93, {settings_.loginAnswer});
      s.SetPayloadSize(0xB0, 20);
      s.Answer(0xB0, 0xB1, {settings_.supervisorAnswer});
      s.Answer(0x80, 0x81, settings_.caps);
      s.Answer(0x82, 0x83, {0x12, 0x34});
      s.Answer(0xB2, 0xB3, {1, 2, 3, 4});
      s.Answer(0xBC, 0xBD, {0, 0, 0, 3});
      s.SetPayloadSize(0x96, 64);
      s.Answer(0x96, 0x97, {1});
      s.SetPayloadSize(0x98, 32);
      Bytes value(32, 0);
      for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>('A' + i % 26);
      s.Answer(0x98, 0x99, value);
    });
  }

  int Start() { return server_->Start(); }
  ChannelServer& server() { return *server_; }
  uint16_t Port() const { return server_->Port(); }

 private:
  SimSettings settings_;
  std::unique_ptr<ChannelServer> server_;
};

}  // namespace facade_test
