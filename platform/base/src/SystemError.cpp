/*
 * Translates errno values into the platform's numeric error codes and turns those codes into
 * English message text. A value is looked up first in a table shared by files and sockets, then in
 * a socket or file table chosen by the caller's domain. Anything unmatched becomes
 * kErrorGenFailure. Texts come from one fixed table keyed by code, and SystemErrorLine turns them
 * into a single trimmed line with the number appended.
 */
#include "beamora/base/SystemError.h"

#include <cerrno>

#include "beamora/base/Text.h"

namespace beamora::base {
namespace {

// errno values that mean the same on files and sockets.
int CommonError(int err) {
  // A return of 0 means "not mapped here", and ErrnoToSystemError then falls through to the domain
  // table.
  switch (err) {
    case ENOENT:
      return kErrorFileNotFound;
    // ENOTDIR means that a part of the path is not a folder, so it is reported as a missing path
    // and not as a missing file.
    case ENOTDIR:
      return kErrorPathNotFound;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOSPC:
      return kErrorDiskFull;
    case EROFS:
      return kErrorWriteProtect;
    case EBUSY:
      return kErrorBusy;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EXDEV:
      return kErrorNotSameDevice;
    case EIO:
      return kErrorIoDevice;
    // ENOSYS is a call the kernel does not implement, reported as an unsupported request.
    case ENOSYS:
      return kErrorNotSupported;
    case EAGAIN:
      return kWsaEWouldBlock;  // EWOULDBLOCK is the same value here
    case EINPROGRESS:
      return kWsaEInProgress;
    case EALREADY:
      return kWsaEAlready;
    case ENOTSOCK:
      return kWsaENotSock;
    case EDESTADDRREQ:
      return kWsaEDestAddrReq;
    case EMSGSIZE:
      return kWsaEMsgSize;
    case EPROTOTYPE:
      return kWsaEProtoType;
    case ENOPROTOOPT:
      return kWsaENoProtoOpt;
    case EPROTONOSUPPORT:
      return kWsaEProtoNoSupport;
    case ESOCKTNOSUPPORT:
      return kWsaESocktNoSupport;
    case EOPNOTSUPP:
      return kWsaEOpNotSupp;
    case EPFNOSUPPORT:
      return kWsaEPfNoSupport;
    case EAFNOSUPPORT:
      return kWsaEAfNoSupport;
    case EADDRINUSE:
      return kWsaEAddrInUse;
    case EADDRNOTAVAIL:
      return kWsaEAddrNotAvail;
    case ENETDOWN:
      return kWsaENetDown;
    case ENETUNREACH:
      return kWsaENetUnreach;
    case ENETRESET:
      return kWsaENetReset;
    case ECONNABORTED:
      return kWsaEConnAborted;
    case ECONNRESET:
      return kWsaEConnReset;
    // A send to a peer that has gone away fails with EPIPE here and with a reset there.
    case EPIPE:
      return kWsaEConnReset;
    case ENOBUFS:
      return kWsaENoBufs;
    case EISCONN:
      return kWsaEIsConn;
    case ENOTCONN:
      return kWsaENotConn;
    case ESHUTDOWN:
      return kWsaEShutdown;
    case ETIMEDOUT:
      return kWsaETimedOut;
    case ECONNREFUSED:
      return kWsaEConnRefused;
    case EHOSTDOWN:
      return kWsaEHostDown;
    case EHOSTUNREACH:
      return kWsaEHostUnreach;
    // An interrupted call maps to the same interrupted-operation code in both domains.
    case EINTR:
      return kWsaEIntr;
    default:
      return 0;
  }
}

// Covers the errno values whose code depends on the domain; FileError maps the same set of values
// to file codes.
int SocketError(int err) {
  switch (err) {
    case EBADF:
      return kWsaEBadf;
    case EACCES:
    // EACCES and EPERM collapse into one code, so callers cannot tell the two apart afterwards.
    case EPERM:
      return kWsaEAcces;
    case EFAULT:
      return kWsaEFault;
    case EINVAL:
      return kWsaEInval;
    case EMFILE:
    // The per-process and system-wide descriptor limits both map to one code.
    case ENFILE:
      return kWsaEMfile;
    case ENAMETOOLONG:
      return kWsaENameTooLong;
    case ELOOP:
      return kWsaELoop;
    default:
      return 0;
  }
}

// File-domain counterpart of SocketError. EISDIR appears only here, so a socket-domain translation
// of it ends in kErrorGenFailure.
int FileError(int err) {
  switch (err) {
    case EBADF:
      return kErrorInvalidHandle;
    case EACCES:
    case EPERM:
    // Opening a folder as if it were a file is reported as access denied.
    case EISDIR:
      return kErrorAccessDenied;
    // A bad buffer pointer passed to the call is reported as an invalid memory access.
    case EFAULT:
      return kErrorNoAccess;
    case EINVAL:
      return kErrorInvalidParameter;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    // A symlink loop means the name cannot be resolved to a file.
    case ELOOP:
      return kErrorCantResolveFilename;
    default:
      return 0;
  }
}

// Pairs a code with a static wide literal; SystemErrorText copies the literal into the returned
// string.
struct Text {
  int code;
  const wchar_t* text;
};

// The platform's English message texts, as its message lookup returns them.
constexpr Text kTexts[] = {
    {kErrorSuccess, L"The operation completed successfully.\r\n"},
    {kErrorFileNotFound, L"The system cannot find the file specified.\r\n"},
    {kErrorPathNotFound, L"The system cannot find the path specified.\r\n"},
    {kErrorTooManyOpenFiles, L"The system cannot open the file.\r\n"},
    {kErrorAccessDenied, L"Access is denied.\r\n"},
    {kErrorInvalidHandle, L"The handle is invalid.\r\n"},
    {kErrorNotEnoughMemory,
     L"Not enough memory resources are available to process this command.\r\n"},
    {kErrorNotSameDevice, L"The system cannot move the file to a different disk drive.\r\n"},
    {kErrorWriteProtect, L"The media is write protected.\r\n"},
    {kErrorGenFailure, L"A device attached to the system is not functioning.\r\n"},
    {kErrorNotSupported, L"The request is not supported.\r\n"},
    {kErrorInvalidParameter, L"The parameter is incorrect.\r\n"},
    {kErrorDiskFull, L"There is not enough space on the disk.\r\n"},
    {kErrorDirNotEmpty, L"The directory is not empty.\r\n"},
    {kErrorBusy, L"The requested resource is in use.\r\n"},
    {kErrorAlreadyExists, L"Cannot create a file when that file already exists.\r\n"},
    {kErrorFilenameTooLong, L"The filename or extension is too long.\r\n"},
    {kErrorMoreData, L"More data is available.\r\n"},
    {kErrorNoMoreItems, L"No more data is available.\r\n"},
    {kErrorNoAccess, L"Invalid access to memory location.\r\n"},
    {kErrorBadDb, L"The configuration registry database is corrupt.\r\n"},
    {kErrorIoDevice, L"The request could not be performed because of an I/O device error.\r\n"},
    {kErrorNoAssociation,
     L"No application is associated with the specified file for this operation.\r\n"},
    {kErrorCancelled, L"The operation was canceled by the user.\r\n"},
    {kErrorCantResolveFilename, L"The name of the file cannot be resolved by the system.\r\n"},
    {kWsaEIntr, L"A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {kWsaEBadf, L"The file handle supplied is not valid.\r\n"},
    {kWsaEAcces,
     L"An attempt was made to access a socket in a way forbidden by its access permissions.\r\n"},
    {kWsaEFault,
     L"The system detected an invalid pointer address in attempting to use a pointer argument in "
     L"a call.\r\n"},
    {kWsaEInval, L"An invalid argument was supplied.\r\n"},
    {kWsaEMfile, L"Too many open sockets.\r\n"},
    {kWsaEWouldBlock, L"A non-blocking socket operation could not be completed immediately.\r\n"},
    {kWsaEInProgress, L"A blocking operation is currently executing.\r\n"},
    {kWsaEAlready,
     L"An operation was attempted on a non-blocking socket that already had an operation in "
     L"progress.\r\n"},
    {kWsaENotSock, L"An operation was attempted on something that is not a socket.\r\n"},
    {kWsaEDestAddrReq, L"A required address was omitted from an operation on a socket.\r\n"},
    {kWsaEMsgSize,
     L"A message sent on a datagram socket was larger than the internal message buffer or some "
     L"other network limit, or the buffer used to receive a datagram into was smaller than the "
     L"datagram itself.\r\n"},
    {kWsaEProtoType,
     L"A protocol was specified in the socket function call that does not support the semantics "
     L"of the socket type requested.\r\n"},
    {kWsaENoProtoOpt,
     L"An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
     L"setsockopt call.\r\n"},
    {kWsaEProtoNoSupport,
     L"The requested protocol has not been configured into the system, or no implementation for "
     L"it exists.\r\n"},
    {kWsaESocktNoSupport,
     L"The support for the specified socket type does not exist in this address family.\r\n"},
    {kWsaEOpNotSupp,
     L"The attempted operation is not supported for the type of object referenced.\r\n"},
    {kWsaEPfNoSupport,
     L"The protocol family has not been configured into the system or no implementation for it "
     L"exists.\r\n"},
    {kWsaEAfNoSupport, L"An address incompatible with the requested protocol was used.\r\n"},
    {kWsaEAddrInUse,
     L"Only one usage of each socket address (protocol/network address/port) is normally "
     L"permitted.\r\n"},
    {kWsaEAddrNotAvail, L"The requested address is not valid in its context.\r\n"},
    {kWsaENetDown, L"A socket operation encountered a dead network.\r\n"},
    {kWsaENetUnreach, L"A socket operation was attempted to an unreachable network.\r\n"},
    {kWsaENetReset,
     L"The connection has been broken due to keep-alive activity detecting a failure while the "
     L"operation was in progress.\r\n"},
    {kWsaEConnAborted,
     L"An established connection was aborted by the software in your host machine.\r\n"},
    {kWsaEConnReset, L"An existing connection was forcibly closed by the remote host.\r\n"},
    {kWsaENoBufs,
     L"An operation on a socket could not be performed because the system lacked sufficient "
     L"buffer space or because a queue was full.\r\n"},
    {kWsaEIsConn, L"A connect request was made on an already connected socket.\r\n"},
    {kWsaENotConn,
     L"A request to send or receive data was disallowed because the socket is not connected and "
     L"(when sending on a datagram socket using a sendto call) no address was supplied.\r\n"},
    {kWsaEShutdown,
     L"A request to send or receive data was disallowed because the socket had already been shut "
     L"down in that direction with a previous shutdown call.\r\n"},
    {kWsaETimedOut,
     L"A connection attempt failed because the connected party did not properly respond after a "
     L"period of time, or established connection failed because connected host has failed to "
     L"respond.\r\n"},
    {kWsaEConnRefused,
     L"No connection could be made because the target machine actively refused it.\r\n"},
    {kWsaELoop, L"Cannot translate name.\r\n"},
    {kWsaENameTooLong, L"Name component or name was too long.\r\n"},
    {kWsaEHostDown, L"A socket operation failed because the destination host was down.\r\n"},
    {kWsaEHostUnreach, L"A socket operation was attempted to an unreachable host.\r\n"},
    {kWsaHostNotFound, L"No such host is known.\r\n"},
    {kWsaTryAgain,
     L"This is usually a temporary error during hostname resolution and means that the local "
     L"server did not receive a response from an authoritative server.\r\n"},
    {kWsaNoRecovery, L"A non-recoverable error occurred during a database lookup.\r\n"},
    {kWsaNoData, L"The requested name is valid, but no data of the requested type was found.\r\n"},
};

}  // namespace

int ErrnoToSystemError(int err, ErrorDomain domain) {
  // The common table wins over the domain tables. ENOENT gives kErrorFileNotFound in either
  // domain, while EACCES gives kWsaEAcces under kSocket and kErrorAccessDenied otherwise. An errno
  // no table lists, including 0, gives kErrorGenFailure.
  if (int code = CommonError(err)) return code;
  // Any domain other than kSocket uses the file table.
  const int code = domain == ErrorDomain::kSocket ? SocketError(err) : FileError(err);
  return code ? code : kErrorGenFailure;
}

// With no domain given the socket table is used, so a file-only value such as EISDIR comes out as
// kErrorGenFailure.
int ErrnoToSystemError(int err) { return ErrnoToSystemError(err, ErrorDomain::kSocket); }

// Reads errno at the moment of the call, so it must run before anything else that may change
// errno.
int LastSystemError() { return ErrnoToSystemError(errno); }

int LastSystemError(ErrorDomain domain) { return ErrnoToSystemError(errno, domain); }

std::wstring SystemErrorText(int code) {
  // A linear scan in which the first matching entry wins; a code the table lacks gives an empty
  // string.
  for (const Text& t : kTexts) {
    if (t.code == code) return t.text;
  }
  return {};
}

// For example, kErrorAccessDenied gives "Access is denied. (error " followed by its number and
// ")".
std::string SystemErrorLine(int code) {
  std::string text = WideToUtf8(SystemErrorText(code));
  // Strips the trailing "\r\n" that every table text ends with, and any trailing spaces.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  // A code c that is missing from the table gives "unknown error (error c)".
  if (text.empty()) text = "unknown error";
  return text + " (error " + std::to_string(code) + ")";
}

}  // namespace beamora::base
