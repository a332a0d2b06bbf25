#pragma once
// The system's own error codes and the table that renders them. Rows hold 8-bit (ASCII)
// formats so the wide sender handler and the 8-bit Castlink handler can share them; each %s
// takes the first and then the second parameter of the error.

#include <span>
#include <string>
#include <string_view>

// Codes used across the SDK (the full list is the table below).
inline constexpr int kErrCreateObject = -6527001;     // "Failed to create object: %s"
inline constexpr int kErrFunctionReentry = -6527002;  // "Function reentry is not allowed: %s"
inline constexpr int kErrOutOfMemory = -6527003;
inline constexpr int kErrInitObject = -6527004;  // "Failed to init object: %s"
inline constexpr int kErrReceiverTooOld = -6527005;
inline constexpr int kErrSystemBusy = -6527007;
inline constexpr int kErrNoTcpConnection = -6528001;  // address, port list
inline constexpr int kErrGracefullyClosed = -6528002;
inline constexpr int kErrEmptyPortList = -6528004;
inline constexpr int kErrPreviousThreadBusy = -6528005;
inline constexpr int kErrHandshakeFailed = -6528006;
// A reader refused a frame (an announced size over its cap, a field out of its range): the
// channel is out of step and ends, with this code instead of the plain "gracefully closed".
inline constexpr int kErrMalformedFrame = -6528007;
inline constexpr int kErrResponseTimeout = -6528101;  // command name, seconds
inline constexpr int kErrAlivenessTimeout = -6528102;
// The client facade's codes.
inline constexpr int kErrLoginRejected = -6528301;  // user name, code (always shown masked)
inline constexpr int kErrStartRefused = -6528302;
inline constexpr int kErrStopImageRefused = -6528303;
inline constexpr int kErrPlayRefused = -6528304;
inline constexpr int kErrNoInboundPort = -6528305;
inline constexpr int kErrNoSession = -6528306;
inline constexpr int kErrStopVideoRefused = -6528307;
inline constexpr int kErrPauseRefused = -6528308;
inline constexpr int kErrVolumeRefused = -6528309;
inline constexpr int kErrSeekRefused = -6528310;
inline constexpr int kErrConference = -6528316;
inline constexpr int kErrAlreadyLoggedIn = -6528317;  // user name
inline constexpr int kErrHideRefused = -6528318;
inline constexpr int kErrDisplay = -6528320;
inline constexpr int kErrChangeValueRefused = -6528321;  // key, value
inline constexpr int kErrLogFile = -6528322;             // "Failed to create log file \"%s\""
inline constexpr int kErrDeviceBusy = -6528323;
inline constexpr int kErrNoCoding = -6528324;
inline constexpr int kErrFileMissing = -6528325;
inline constexpr int kErrOldReceiverQuality = -6528326;

struct ErrorMessageRow {
  int code;
  const char* format;
};

// The sender's table, in search order.
std::span<const ErrorMessageRow> SenderMessageTable();

// The format of the first row with that code in table, or nullptr.
const char* FindErrorFormat(std::span<const ErrorMessageRow> table, int code);

// Fills each "%s" of format with first, then second (then nothing), as the platform's
// wsprintf does for string arguments; the result is cut to 1023 characters like its
// 1024-character buffer. Other characters are copied as they are.
std::wstring FillErrorFormat(std::string_view format, std::wstring_view first,
                             std::wstring_view second);
std::string FillErrorFormat(std::string_view format, std::string_view first,
                            std::string_view second);
