#pragma once
// The system reports failures as negated Winsock and Win32 error numbers with the platform's
// English message texts. errno values are mapped here, once, for every layer.

#include <string>

namespace beamora::base {

// Win32 numbers the system uses.
inline constexpr int kErrorSuccess = 0;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorNotSameDevice = 17;
inline constexpr int kErrorWriteProtect = 19;
// The generic number for a failure without a closer match.
inline constexpr int kErrorGenFailure = 31;
inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorDirNotEmpty = 145;
inline constexpr int kErrorBusy = 170;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorFilenameTooLong = 206;
inline constexpr int kErrorMoreData = 234;
inline constexpr int kErrorNoMoreItems = 259;
inline constexpr int kErrorNoAccess = 998;
inline constexpr int kErrorBadDb = 1009;
inline constexpr int kErrorIoDevice = 1117;
// No program takes the file or address for the operation (an "open" without a browser).
inline constexpr int kErrorNoAssociation = 1155;
inline constexpr int kErrorCancelled = 1223;
inline constexpr int kErrorCantResolveFilename = 1921;
// Winsock numbers.
inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEBadf = 10009;
inline constexpr int kWsaEAcces = 10013;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMfile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEInProgress = 10036;
inline constexpr int kWsaEAlready = 10037;
inline constexpr int kWsaENotSock = 10038;
inline constexpr int kWsaEDestAddrReq = 10039;
inline constexpr int kWsaEMsgSize = 10040;
inline constexpr int kWsaEProtoType = 10041;
inline constexpr int kWsaENoProtoOpt = 10042;
inline constexpr int kWsaEProtoNoSupport = 10043;
inline constexpr int kWsaESocktNoSupport = 10044;
inline constexpr int kWsaEOpNotSupp = 10045;
inline constexpr int kWsaEPfNoSupport = 10046;
inline constexpr int kWsaEAfNoSupport = 10047;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaENetReset = 10052;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEIsConn = 10056;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaEShutdown = 10058;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaELoop = 10062;
inline constexpr int kWsaENameTooLong = 10063;
inline constexpr int kWsaEHostDown = 10064;
inline constexpr int kWsaEHostUnreach = 10065;
// Winsock name resolution numbers.
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// Some errno values (EACCES, EINVAL, EBADF, EMFILE, ...) have one Winsock and one Win32 number;
// the domain says which side the failed call was on.
enum class ErrorDomain { kSocket, kFile };

// The Winsock/Win32 number for an errno value (socket errnos map to WSAE*, file errnos to
// ERROR_*); unknown values (and 0, which no failed call leaves) map to kErrorGenFailure, never
// to 0. The one-argument form is the socket side.
int ErrnoToSystemError(int err);
int ErrnoToSystemError(int err, ErrorDomain domain);
// ErrnoToSystemError(errno), for the place right after a failed call.
int LastSystemError();
int LastSystemError(ErrorDomain domain);
// The platform's English message for a Winsock/Win32 number, ending in "\r\n" as the system's
// message lookup returns it; an unknown number gives an empty text.
std::wstring SystemErrorText(int code);
// The same message for a log line: UTF-8, without its line end, followed by the number, as
// "Access is denied. (error 5)"; "unknown error (error N)" for a number without a message.
std::string SystemErrorLine(int code);

}  // namespace beamora::base
