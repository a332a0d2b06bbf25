/*
 * Keeps the last error of an object and renders it as text on demand. SetError and
 * SetErrorWithText write the state under a recursive lock and also publish the code to an atomic,
 * which GetErrorCode reads without locking. They then call LogLastError while still holding the
 * lock. That call re-enters the lock through GetErrorText, RenderText, GetErrorLocation and
 * GetLineText, which is why the lock must be recursive.
 */
#include "KVErrorHandler.h"

#include <string_view>

#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"

using Lock = boost::recursive_mutex::scoped_lock;

// The embedded logger starts with no sink, so until SetLogger is called nothing is written.
KVErrorHandler::KVErrorHandler() : logger_(&embeddedLogger_) {}

KVErrorHandler::~KVErrorHandler() = default;

int KVErrorHandler::GetErrorCode() const { return code_.load(std::memory_order_acquire); }

// Called with errorLock_ held. Example: code -6528306 with no own text renders as "QZSClient is
// disconnected. [file:line]". Code 0 still gets the location suffix, giving "OK [file:line]".
std::wstring KVErrorHandler::RenderText() {
  std::wstring text;
  if (state_.code >= 0) {
    text = L"OK";
  } else if (!state_.ownText.empty()) {
    text = state_.ownText;
  } else if (const char* format = FindErrorFormat(SenderMessageTable(), state_.code)) {
    text = FillErrorFormat(format, state_.first, state_.second);
  } else {
    // A system error number: the system's own message (which ends in a line break) and then
    // the first parameter, as the platform's message lookup composes it.
    text = beamora::base::SystemErrorText(-state_.code) + state_.first;
  }
  text += L" [";
  text += GetErrorLocation();
  text += L"]";
  return text;
}

const wchar_t* KVErrorHandler::GetErrorText() {
  Lock guard(errorLock_);
  // The text is kept in the state so the returned pointer outlives this call.
  state_.text = RenderText();
  return state_.text.c_str();
}

const wchar_t* KVErrorHandler::GetLineText() {
  Lock guard(errorLock_);
  state_.lineText = std::to_wstring(state_.line);
  return state_.lineText.c_str();
}

const wchar_t* KVErrorHandler::GetErrorLocation() {
  Lock guard(errorLock_);
  // Kept outside ErrorState, so backup, restore and CopyError never carry the location text.
  locationText_ = state_.sourceFile + L":" + GetLineText();
  return locationText_.c_str();
}

void KVErrorHandler::BackupError() {
  Lock guard(errorLock_);
  backup_ = state_;
}

void KVErrorHandler::RestoreError() {
  Lock guard(errorLock_);
  state_ = backup_;
  // The atomic code must be republished here, or GetErrorCode would keep returning the value from
  // before the restore.
  code_.store(state_.code, std::memory_order_release);
}

void KVErrorHandler::CopyError(const KVErrorHandler& other) {
  if (&other == this) return;
  // Copied out under the source's lock, then stored under ours: never both locks at once, so
  // two objects copying from each other cannot deadlock.
  ErrorState copy;
  {
    Lock guard(other.errorLock_);
    copy = other.state_;
  }
  Lock guard(errorLock_);
  state_.code = copy.code;
  state_.text = std::move(copy.text);
  state_.first = std::move(copy.first);
  state_.second = std::move(copy.second);
  state_.line = copy.line;
  state_.sourceFile = std::move(copy.sourceFile);
  state_.lineText = std::move(copy.lineText);
  state_.ownText = std::move(copy.ownText);
  code_.store(state_.code, std::memory_order_release);
}

void KVErrorHandler::SetLogger(Logger* logger) {
  logger_.store(logger ? logger : &embeddedLogger_, std::memory_order_release);
}

Logger* KVErrorHandler::GetLogger() { return logger_.load(std::memory_order_acquire); }

// With code 0, LogLastError returns early, so the source file of the previous error stays while
// the line number changes.
void KVErrorHandler::SetError(int code, const wchar_t* first, const wchar_t* second, int line,
                              const char* sourceFile) {
  Lock guard(errorLock_);
  state_.code = code;
  state_.first = first ? first : L"";
  state_.second = second ? second : L"";
  state_.ownText.clear();
  state_.line = line;
  code_.store(code, std::memory_order_release);
  LogLastError(sourceFile, *this);
}

void KVErrorHandler::SetErrorWithText(int code, const std::wstring& ownText, int line,
                                      const char* sourceFile) {
  Lock guard(errorLock_);
  state_.code = code;
  state_.first.clear();
  state_.second.clear();
  state_.ownText = ownText;
  state_.line = line;
  code_.store(code, std::memory_order_release);
  LogLastError(sourceFile, *this);
}

void LogLastError(const char* sourceFilePath, KVErrorHandler& h) {
  Lock guard(h.errorLock_);
  if (h.state_.code >= 0) return;
  // The source file is stored before the level check, so the location is correct even when logging
  // is off.
  h.state_.sourceFile =
      beamora::base::Utf8ToWide(SourceBaseName(sourceFilePath ? sourceFilePath : ""));
  Logger& logger = h.LoggerRef();
  if (!logger.IsOn(LogLevel::kError)) return;
  // The rendered text already ends in " [file:line]", so the plain call avoids adding a second
  // position.
  LogPrintPlain(logger, LogLevel::kError, "ErrorCode=%d -> %s", h.state_.code,
                beamora::base::WideToUtf8(h.GetErrorText()).c_str());
}
