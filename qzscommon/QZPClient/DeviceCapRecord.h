#pragma once
// The receiver's capability answer (0x81) as the client keeps it: the 42-byte head with its u16
// fields in host order, the accepted image codings, one carried byte, the 20-byte records and the
// 256-byte block, all read in that order.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DeviceCapRecord {
  static constexpr size_t kHeadSize = 42;
  static constexpr size_t kEntrySize = 20;
  static constexpr size_t kBlockSize = 256;
  // A count byte this large is a broken answer, not a size.
  static constexpr uint8_t kMaxEntries = 127;

  std::array<uint8_t, kHeadSize - 1> head{};  // bytes 0-40; u16 fields in host order
  std::vector<uint8_t> codings;               // 2 raw with LZO, 4 JPEG, 7 H.264
  uint8_t single = 0;
  std::vector<std::array<uint8_t, kEntrySize>> entries;
  std::array<uint8_t, kBlockSize> block{};

  uint16_t Width() const { return U16(0); }
  uint16_t Height() const { return U16(2); }
  uint8_t Bpp() const { return head[4]; }
  std::string PixelFormat() const { return std::string(head.begin() + 5, head.begin() + 8); }
  uint16_t ImageWidth() const { return U16(8); }
  uint16_t ImageHeight() const { return U16(10); }
  uint8_t ImageAbpp() const { return head[12]; }
  uint8_t FeatureFlags1() const { return head[13]; }
  uint8_t Abpp() const { return head[14]; }
  uint8_t Mode() const { return head[15]; }
  uint8_t FeatureFlags2() const { return head[16]; }
  uint8_t Fps() const { return head[17]; }
  uint8_t FeatureFlags3() const { return head[18]; }
  uint8_t MaxVolume() const { return head[37]; }
  uint8_t CurrentVolume() const { return head[38]; }
  uint16_t U16(size_t at) const;

  // Reads the answer part by part through recv (which fills exactly n bytes and returns n, or
  // returns what the channel's receive gave: 0 or -1). Returns the bytes read, or 0/-1 when a
  // part could not be read or the record count is out of range (-1).
  using RecvFn = std::function<int(uint8_t* buffer, int n)>;
  static int Read(const RecvFn& recv, DeviceCapRecord* out);
};
