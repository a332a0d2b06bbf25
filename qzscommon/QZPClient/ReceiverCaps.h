#pragma once
// What a receiver can do, judged from its protocol version V and the three feature-flag bytes
// of its capability answer. Every test is an exact bound; flag tests also need V >= 279 unless
// their rule says otherwise. All tests answer false for V = 0 (nothing known yet).

#include <cstdint>

class ReceiverCaps {
 public:
  ReceiverCaps(uint16_t version, uint8_t f1, uint8_t f2, uint8_t f3)
      : v_(version), f1_(f1), f2_(f2), f3_(f3) {}

  bool SupportsStartPlayAck() const { return v_ >= 273; }
  bool SupportsPlayAudio() const { return v_ >= 274; }
  bool IsProtocolAtLeast275() const { return v_ >= 275; }
  bool HasCapFlag1Bit0() const { return EarlyBit(f1_, 0, 277); }
  bool HasCapFlag1Bit1() const { return EarlyBit(f1_, 1, 277); }
  bool HasCapFlag1Bit2() const { return EarlyBit(f1_, 2, 278); }
  bool HasCapFlag1Bit3() const { return Bit(f1_, 3); }
  bool HasCapFlag1Bit4() const { return Bit(f1_, 4); }
  bool HasCapFlag1Bit5() const { return Bit(f1_, 5); }
  bool HasCapFlag1Bit6() const { return Bit(f1_, 6); }
  bool HasCapFlag1Bit7() const { return Bit(f1_, 7); }
  bool HasCapFlag2Bit2() const { return Bit(f2_, 2); }
  bool HasCapFlag2Bit3() const { return Bit(f2_, 3); }
  bool IsProtocolAtLeast281() const { return v_ >= 281; }
  bool SupportsEnlarge() const {
    return v_ < 281 ? HasCapFlag1Bit3() : HasCapFlag1Bit3() && !Bit(f2_, 1);
  }
  bool IsProtocolAtLeast282() const { return v_ >= 282; }
  bool SupportsPreBuffer() const { return v_ >= 283; }
  bool SupportsSenderId() const { return v_ >= 284; }
  bool IsProtocolAtLeast285() const { return v_ >= 285; }
  bool SupportsActivityPreBuffer() const { return v_ >= 286; }
  bool SupportsForwardMessage() const { return v_ >= 287; }
  bool SupportsDeviceFrameRate() const { return v_ >= 288; }
  bool SupportsSignalQuality() const { return v_ >= 289; }
  bool SupportsActivityReset() const { return v_ >= 290; }
  // preBufTime is the last pre-buffer time sent (0 when the receiver has no pre-buffer).
  uint16_t GetPreBufLevel(uint16_t preBufTime) const {
    if (preBufTime == 0) return 0;
    return static_cast<uint16_t>(preBufTime / (SupportsSignalQuality() ? 70 : 10));
  }
  bool SupportsLoginEx() const { return v_ >= 291; }
  bool HasCapFlag2Bit4() const { return Bit(f2_, 4); }
  bool SupportsResyncPause() const { return v_ >= 292; }
  bool IsProtocolAtLeast293() const { return v_ >= 293; }
  bool HasCapFlag2Bit5() const { return Bit(f2_, 5); }
  bool HasCapFlag2Bit6() const { return Bit(f2_, 6); }
  bool HasCapFlag2Bit7() const { return Bit(f2_, 7); }
  bool IsProtocolAtLeast294() const { return v_ >= 294; }
  bool SupportsPointInput30() const { return v_ >= 295; }
  bool SupportsRemoteInput() const { return v_ >= 298; }
  bool SupportsSenderCount() const { return v_ >= 296; }
  bool HasRemoteInputFlag3Bit0() const { return SupportsRemoteInput() && (f3_ & 1) != 0; }
  bool SupportsAllPositions() const { return v_ >= 299; }

 private:
  // Flag bits exist from version 279; before that the receiver's age alone tells.
  bool Bit(uint8_t flags, int bit) const { return v_ >= 279 && (flags & (1u << bit)) != 0; }
  bool EarlyBit(uint8_t flags, int bit, uint16_t since) const {
    if (v_ < since) return false;
    if (v_ < 279) return true;
    return (flags & (1u << bit)) != 0;
  }

  uint16_t v_;
  uint8_t f1_, f2_, f3_;
};
