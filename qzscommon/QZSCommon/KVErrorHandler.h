#pragma once
// The last error of an SDK object: a negative code with two text parameters and the source
// position where it was set, rendered from the system's message table (or the operating
// system's text for a system error number), and the logger through which the object writes.
// Every SDK object that can fail derives from it; a forwarding object takes over a member's
// error with CopyError so the caller reads one code and one text.
//
// Threads: any thread may set, read or render an error. The error lock is recursive and is the
// innermost lock of every object; the code itself is atomic so GetErrorCode takes no lock.

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <string>

#include "Logger.h"

class KVErrorHandler {
 public:
  KVErrorHandler();
  virtual ~KVErrorHandler();
  KVErrorHandler(const KVErrorHandler&) = delete;
  KVErrorHandler& operator=(const KVErrorHandler&) = delete;

  // The text of the last error: "OK" for a code >= 0, else the table row filled with the
  // parameters, or the system's message followed by the first parameter; then " [location]".
  // The pointer stays valid until the next GetErrorText on this object.
  virtual const wchar_t* GetErrorText();
  virtual int GetErrorCode() const;
  virtual void BackupError();
  virtual void RestoreError();
  // Takes over code, parameters and source position of other (read under other's lock).
  virtual void CopyError(const KVErrorHandler& other);
  // "file:line" of the statement that set the error; valid until the next call on this object.
  virtual const wchar_t* GetErrorLocation();
  // Borrows logger (nullptr restores the embedded, silent one); the caller keeps it alive while
  // this object lives.
  virtual void SetLogger(Logger* logger);
  virtual Logger* GetLogger();
  // The same logger without a virtual call, for the object's own threads: they may still log
  // while a derived destructor runs.
  Logger& LoggerRef() const { return *logger_.load(std::memory_order_acquire); }

  // Decimal text of the source line, kept in the line-text field.
  const wchar_t* GetLineText();

  // Records an error (or, with code 0, clears it without logging) and logs a negative code at
  // ERROR as "ErrorCode=%d -> %s". first/second may be null for "no parameter".
  void SetError(int code, const wchar_t* first, const wchar_t* second, int line,
                const char* sourceFile);
  void SetError(int code, const std::wstring& first, const std::wstring& second, int line,
                const char* sourceFile) {
    SetError(code, first.c_str(), second.c_str(), line, sourceFile);
  }
  // Records an error whose text is ownText instead of the table row of code: for a code that
  // has more than one cause, where the table's text names only one of them.
  void SetErrorWithText(int code, const std::wstring& ownText, int line, const char* sourceFile);

 private:
  friend void LogLastError(const char* sourceFilePath, KVErrorHandler& h);

  struct ErrorState {
    int code = 0;
    std::wstring text;
    std::wstring first;
    std::wstring second;
    int line = 0;
    std::wstring sourceFile;
    std::wstring lineText;
    std::wstring ownText;  // replaces the table row when not empty
  };

  std::wstring RenderText();

  mutable boost::recursive_mutex errorLock_;
  std::atomic<int> code_{0};
  ErrorState state_;   // guarded by errorLock_; state_.code mirrors code_
  ErrorState backup_;  // guarded by errorLock_
  std::wstring locationText_;
  Logger embeddedLogger_;
  std::atomic<Logger*> logger_;
};

// Logs the error of h at ERROR (without a position suffix) when its code is negative, after
// storing the base name of sourceFilePath as its source file. Does nothing for a code >= 0.
void LogLastError(const char* sourceFilePath, KVErrorHandler& h);

// Records an error at the caller's position.
#define KV_SET_ERROR(code, first, second) SetError((code), (first), (second), __LINE__, __FILE__)
