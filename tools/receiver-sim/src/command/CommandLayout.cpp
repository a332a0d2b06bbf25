/*
 * Holds a fixed table of the command channel's codes, each with a log name and a payload size, and
 * answers two questions from it. PayloadSize tells the parser how many payload bytes follow a
 * code: the table size for fixed layouts, or a head size plus a length read from the head for
 * variable ones. Check lists every way a complete payload breaks its code's field rules, as
 * readable lines. It first guards its fixed-offset reads with ShorterThanLayout. Unknown codes
 * have no name, no size rule and no checks.
 */
#include "CommandLayout.h"

#include <cstdio>
#include <map>

namespace beamora::sim {

namespace {

// One entry of the code table: a printable name for logs, and the size that PayloadSize and
// ShorterThanLayout start from.
struct Row {
  const char* name;
  size_t size;  // fixed payload size; for variable ones the size of the head
};

const std::map<uint8_t, Row>& Rows() {
  // Built once on the first call as a function-local static and never changed; request,
  // acknowledgement and input codes share this one map.
  static const std::map<uint8_t, Row> rows = {
      {0x80, {"GetDeviceCap", 0}},
      {0x82, {"GetDeviceStatus", 0}},
      {0x84, {"Login", 60}},
      {0x86, {"StartPlayImage", 1}},
      {0x88, {"StopPlayImage", 1}},
      {0x8A, {"CheckNCC", 0}},
      {0x8C, {"StartPlayAckImage", 1}},
      {0x8E, {"SetPreBufTime", 18}},
      {0x90, {"ConnectToDeviceThruIP", 0}},
      {0x92, {"LoginEx", 128}},
      {0x94, {"PausePlayImage", 1}},
      {0x96, {"ChangeValue", 64}},
      {0x98, {"GetValue", 32}},
      {0x9C, {"HideScreen", 1}},
      {0x9E, {"TestPort", 3}},
      {0xA0, {"PlayVideo", 260}},
      {0xA2, {"StopVideo", 3}},
      {0xA4, {"PauseVideo", 3}},
      {0xA8, {"SetVideoVol", 1}},
      {0xAA, {"SeekVideo", 11}},
      {0xAC, {"GetVideoPos", 0}},
      {0xAE, {"PlayAudio", 292}},
      {0xB0, {"SupervisorLogin", 20}},
      {0xB2, {"GetKey", 0}},
      {0xB6, {"ClearScreen", 1}},
      {0xB8, {"GetVideoDuration", 16}},
      {0xBA, {"SetFrameBuffer", 21}},
      {0xBC, {"GetSenderCount", 0}},
      {0xBE, {"SetPenAttribute", 32}},
      {0xC0, {"ForwardMessage", 32}},
      // Acknowledgements of events and the reply to a forwarded message.
      {0x71, {"ack RefreshScreen", 15}},
      {0x87, {"ack StartPlayImage", 1}},
      {0x89, {"ack StopPlayImage", 1}},
      {0x95, {"ack PausePlayImage", 1}},
      {0x97, {"ack ChangeValue", 1}},
      {0x9B, {"ack DeviceNotice", 1}},
      {0xA3, {"ack StopVideo", 1}},
      {0xC1, {"ForwardMessage reply", 16}},
      // Input frames.
      {0xF2, {"MouseEvent", 4}},
      {0xF3, {"TouchEvent", 7}},
      {0xF4, {"LockKeyReport", 3}},
      {0xF6, {"InputEvent", 8}},
  };
  return rows;
}

// Formats a departure line such as "0x8E SetPreBufTime: bytes 4-17 are not zero"; snprintf
// truncates anything beyond 159 characters.
std::string Describe(uint8_t code, const char* what) {
  char line[160];
  std::snprintf(line, sizeof line, "0x%02X %s: %s", code, CommandLayout::Name(code), what);
  return line;
}

// True when every byte in [from, to) is zero; indexes at or past the end of p are not read, so a
// short payload passes for those positions.
bool ZeroFrom(const Bytes& p, size_t from, size_t to) {
  for (size_t i = from; i < to && i < p.size(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A text field: no bytes after its terminator (the sender zero-fills first).
bool CleanText(const Bytes& p, size_t from, size_t size) {
  // Walks to the first zero inside the field, or to its end, then requires the rest of the field
  // to be zero: "ab" followed by two zeros passes, while "ab", a zero and then "c" fails.
  size_t i = from;
  while (i < from + size && p[i] != 0) ++i;
  return ZeroFrom(p, i, from + size);
}

}  // namespace

const char* CommandLayout::Name(uint8_t code) {
  auto it = Rows().find(code);
  // Unknown codes give an empty name, which OnFrame tests for to report an unknown code.
  return it == Rows().end() ? "" : it->second.name;
}

bool CommandLayout::ShorterThanLayout(uint8_t code, size_t size) {
  auto it = Rows().find(code);
  // An unknown code is never short, since it has no layout to fall below.
  return it != Rows().end() && size < it->second.size;
}

std::optional<size_t> CommandLayout::PayloadSize(uint8_t code, const uint8_t* head, size_t have) {
  auto it = Rows().find(code);
  // kUnknown travels inside the optional as a size, distinct from nullopt, which means "need more
  // head bytes".
  if (it == Rows().end()) return kUnknown;
  const size_t fixed = it->second.size;
  switch (code) {
    case 0xA2:  // kind, url length (LE), url, 4-byte tail
    case 0xA4:  // kind, url length (LE), url
      // Needs the kind byte and the 2-byte length first: the head 01 05 00 for 0xA2 gives 3 + 5 +
      // 4 = 12.
      if (have < 3) return std::nullopt;
      return 3 + GetLe16(head + 1) + (code == 0xA2 ? 4 : 0);
    case 0xAA:  // kind, position, 4 zero bytes, url length (LE), url
      if (have < 11) return std::nullopt;
      // The length sits at bytes 9-10: the bytes 10 00 give 11 + 16 = 27.
      return 11 + GetLe16(head + 9);
    case 0xC0:
    case 0xC1: {
      // The 4-byte big-endian body length sits at byte 4 of the 32-byte head for 0xC0, and at byte
      // 0 of the 16-byte head for 0xC1.
      const size_t at = code == 0xC0 ? 4 : 0;
      if (have < fixed) return std::nullopt;
      const uint32_t body = GetBe32(head + at);
      // A declared body above kMaxBody (1048576 bytes) yields kTooLarge, which the receiver turns
      // into a refusal.
      if (body > kMaxBody) return kTooLarge;
      // For example, 0xC0 with a body length of 100 gives 32 + 100 = 132.
      return fixed + body;
    }
    default:
      return fixed;
  }
}

std::vector<std::string> CommandLayout::Check(uint8_t code, const Bytes& p) {
  std::vector<std::string> out;
  // Collects one line per failed rule rather than stopping at the first, so one frame can report
  // several departures.
  auto expect = [&](bool ok, const char* what) {
    if (!ok) out.push_back(Describe(code, what));
  };
  // Returns early, so the fixed-offset reads below only run on payloads at least as long as their
  // code's fixed part.
  if (ShorterThanLayout(code, p.size())) {
    expect(false, "payload shorter than its layout");
    return out;
  }
  switch (code) {
    case 0x84:
    case 0x92:
      // Login and LoginEx share the first fields: a 48-byte name at byte 0 and an 8-byte code at
      // byte 52.
      expect(CleanText(p, 0, 48), "bytes after the user name's terminator");
      expect(CleanText(p, 52, 8), "bytes after the login code's terminator");
      if (code == 0x92) {
        expect(p[64] == 0x01 && p[65] == 0x00, "bytes 64-65 are not 01 00");
        expect(ZeroFrom(p, 78, 128), "bytes 78-127 are not zero");
      }
      break;
    case 0x8E:
      expect(p[2] <= 1 && p[3] <= 1, "flag or force byte is neither 0 nor 1");
      expect(ZeroFrom(p, 4, 18), "bytes 4-17 are not zero");
      break;
    case 0x9E:
      expect(p[0] == 0xA0, "byte 0 is not 0xA0");
      break;
    case 0xA0: {
      // The url length sits at bytes 2-3, little-endian; the url field runs from byte 4 through
      // byte 259.
      const size_t n = GetLe16(p.data() + 2);
      expect(n <= 255, "url length above 255");
      // Checked only when the length fits, so every index stays below 260.
      if (n <= 255) {
        bool full = true;
        // Each of the n declared bytes must be non-zero, meaning the text is at least as long as
        // its length says.
        for (size_t i = 0; i < n; ++i) full = full && p[4 + i] != 0;
        expect(full, "url shorter than its length");
        expect(ZeroFrom(p, 4 + n, 260), "bytes after the url are not zero");
      }
      break;
    }
    case 0xAA:
      expect(ZeroFrom(p, 5, 9), "bytes 5-8 are not zero");
      break;
    case 0xAE:
      expect(CleanText(p, 4, 256), "bytes after the url's terminator");
      expect(p[260] <= 1, "flag byte is neither 0 nor 1");
      expect(ZeroFrom(p, 261, 292), "bytes 261-291 are not zero");
      break;
    case 0xB0:
      expect(CleanText(p, 0, 20), "bytes after the password's terminator");
      break;
    case 0xB8:
      expect(ZeroFrom(p, 0, 16), "payload is not 16 zero bytes");
      break;
    case 0xBA:
      expect(p[6] <= 1, "scaling byte is neither 0 nor 1");
      expect(ZeroFrom(p, 13, 21), "bytes 13-20 are not zero");
      break;
    case 0xBE:
      expect(ZeroFrom(p, 4, 32), "bytes 4-31 are not zero");
      break;
    case 0xC0:
      expect(p[8] <= 1, "dontReply byte is neither 0 nor 1");
      expect(ZeroFrom(p, 9, 32), "bytes 9-31 are not zero");
      break;
    case 0xC1:
      expect(ZeroFrom(p, 4, 16), "head bytes 4-15 are not zero");
      break;
    case 0xF3:
      expect(p[6] == 0, "byte 7 is not zero");
      break;
    case 0xF4:
      expect(p[0] == 0x11 && p[1] <= 2 && p[2] <= 1, "lock-key report out of range");
      break;
    default:
      break;
  }
  return out;
}

}  // namespace beamora::sim
