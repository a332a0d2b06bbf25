/*
 * Turns the system's error codes into message text. SenderMessageTable exposes a fixed table of
 * code/format rows, FindErrorFormat looks up a code's format in any such table, and
 * FillErrorFormat puts up to two parameters into the format's "%s" slots. The wide and 8-bit
 * overloads share one template, so both error handlers render the same rows identically. Nothing
 * here holds mutable state, so any thread may call these functions.
 */
#include "ErrorMessageTable.h"

#include <array>

namespace {

// The table is scanned front to back, so rows need not be in numeric order, and they are not
// (-6528105 comes before -6528104). If a code appeared twice, only its first row would ever be
// found.
constexpr std::array<ErrorMessageRow, 71> kSenderRows = {{
    {-6527001, "Failed to create object: %s"},
    {-6527002, "Function reentry is not allowed: %s"},
    {-6527003, "Out of memory! Failed to allocate %s bytes memory."},
    {-6527004, "Failed to init object: %s"},
    {-6527005, "Receiver version is too old to support this operation: %s"},
    {-6527007, "System is busy now. Please retry later!"},
    {-6528001, "No TCP connection could be built to IP:%s Port:%s"},
    {-6528002, "The connection has been gracefully closed."},
    {-6528004, "It's invliad to specify empty port number vector (vecPort) to OpenConnect()."},
    {-6528005,
     "Previous network thread is still busy at closing itself, please wait a moment then retry."},
    {-6528006,
     "It's OK to build connection, but server handshake was failed. This problem is probably "
     "caused by anti-virus or firewall software."},
    {-6528007, "The peer sent a malformed or oversized frame."},
    {-6528101, "%s command failed to receive response packet within %s seconds."},
    {-6528102, "Device ROLL aliveness message timeout."},
    {-6528103, "Device returned fail on getting video position."},
    {-6528105, "Device returned fail on getting video duration."},
    {-6528104, "Can't init any UDP broadcast socket between this port range: %s"},
    {-6528201, "Failed to open screen capture engine: %s"},
    {-6528202, "Failed to start screen capture engine."},
    {-6528203, "Already tried to send image block several times, but still failed."},
    {-6528205, "Failed to load JPEG encoder library."},
    {-6528206, "Failed to open jpeg file engine: %s"},
    {-6528207, "Failed to open H264 encoder library: %s"},
    {-6528301, "Login rejected. User name = %s, Password = %s"},
    {-6528302, "Unable to start play image due to device is occupied."},
    {-6528303, "Device returned fail on stopping play image."},
    {-6528304, "Device returned fail on playing video stream."},
    {-6528305,
     "No available inbound port could be found for video. Please check your firewall setting."},
    {-6528306, "QZSClient is disconnected."},
    {-6528307, "Device returned fail on stopping video stream."},
    {-6528308, "Device returned fail on pausing video stream."},
    {-6528309, "Device returned fail on setting video volume."},
    {-6528310, "Device returned fail on seeking video stream."},
    {-6528313, "Can't open video file: %s"},
    {-6528314, "Unsupported video file format."},
    {-6528315, "Internal error - Failed to convert video offset: %s"},
    {-6528316,
     "The projector is in the conference mode. Only the conference admin can assign someone to "
     "project."},
    {-6528317, "There is already a %s logged in."},
    {-6528318, "Device returned fail on hiding screen."},
    {-6528319, "Internal error - BackupAccel() failed."},
    {-6528320, "Failed to change Windows display setting for better projection performance: %s."},
    {-6528321, "Device returned fail on changing value -> name:%s, value:%s"},
    {-6528322, "Failed to create log file \"%s\""},
    {-6528323, "Device is busy. Can't play video at this moment."},
    {-6528324, "This program does not have JPEG encoder for device JPEG image requirement."},
    {-6528325, "File does not exist: %s"},
    {-6528326, "Receiver is too old to support network quality in prebuf mode."},
    {-6528401, "Unable to proceed this operation due to Tvlink component is not installed."},
    {-6528402, "Internal error - no start function."},
    {-6528403, "Internal error - no stop function."},
    {-6528405, "Your Tvlink version is too old to run this function. Please upgrade it!"},
    {-6528406, "Internal error - can't start Tvlink."},
    {-6528501, "MDHInit() failed at port: %s"},
    {-6528502, "MDHShutdown() failed."},
    {-6528503, "MDHRegister() failed to register file: %s"},
    {-6528504, "MDHDeregister() failed to unregister file: %s"},
    {-6528505, "Video streaming server is not running."},
    {-6528506, "Video streaming server can not have multiple instances"},
    {-6528507, "MDH dll functions loading failure."},
    {-6528508, "MDH cannot serve only the named machine: %s"},
    {-6528601, "MDHTRegister() failed."},
    {-6528602, "MDHTDeregister failed."},
    {-6528603, "MDHT not enabled."},
    {-6528604, "MDHT dll functions loading failure."},
    {-6528901, "Action is failed."},
    {-6528902, "Action is time out."},
    {-6528903, "The target device may not exist or not be found."},
    {-6528904, "The target device is not supported this action"},
    {-6528905, "Device is busy. Can't execute the command at this moment."},
    {-6528701, "No server socket can be bound successfully."},
    {-6528801, "Failed to build connection to the specified Sender address!"},
}};

// Counted in Char units: wide characters for the wide overload and bytes for the 8-bit one.
constexpr size_t kMaxRenderedChars = 1023;

template <class Char>
std::basic_string<Char> Fill(std::string_view format, std::basic_string_view<Char> first,
                             std::basic_string_view<Char> second) {
  std::basic_string<Char> out;
  // Counts the "%s" slots seen so far. Only slots 0 and 1 receive text; every later slot is still
  // consumed and yields nothing.
  int next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // The i + 1 bound keeps a '%' at the very end from reading past the format; such a '%' is
    // copied as an ordinary character. A '%' followed by anything but 's' is copied too, so "%%"
    // stays "%%".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      if (next == 0) out += first;
      if (next == 1) out += second;
      ++next;
      // Skips the 's' so the slot leaves no trace in the output. For example, "%s command failed
      // to receive response packet within %s seconds." with "Login" and "5" becomes "Login command
      // failed to receive response packet within 5 seconds."
      ++i;
    } else {
      // Each format byte becomes the character with the same value, 0 to 255. For ASCII formats,
      // the wide and narrow results therefore read alike.
      out += static_cast<Char>(static_cast<unsigned char>(format[i]));
    }
  }
  // The cut is applied after filling, so a long parameter can push the end of the format out of
  // the result.
  if (out.size() > kMaxRenderedChars) out.resize(kMaxRenderedChars);
  return out;
}

}  // namespace

// The span refers to a static constexpr array, so it stays valid for the whole run of the program.
std::span<const ErrorMessageRow> SenderMessageTable() { return kSenderRows; }

// Works on any row table, not only the sender's.
const char* FindErrorFormat(std::span<const ErrorMessageRow> table, int code) {
  for (const ErrorMessageRow& row : table) {
    if (row.code == code) return row.format;
  }
  // A null return tells the caller that the code has no row. RenderText then falls back to the
  // system's text for that number.
  return nullptr;
}

std::wstring FillErrorFormat(std::string_view format, std::wstring_view first,
                             std::wstring_view second) {
  return Fill<wchar_t>(format, first, second);
}

std::string FillErrorFormat(std::string_view format, std::string_view first,
                            std::string_view second) {
  return Fill<char>(format, first, second);
}
