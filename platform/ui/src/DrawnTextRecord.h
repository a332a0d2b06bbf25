#pragma once
// The drawing side of the drawn-text record (DrawnText.h), internal to the toolkit.

#include <string_view>

#include "beamora/ui/Types.h"

namespace beamora::ui::detail {

// Notes text as drawn now (when a record is set).
void NoteDrawnText(std::wstring_view text);

// The window whose procedure this thread runs, for the record: set around every call of a
// window procedure, the outer one put back after it.
class ProcedureScope {
 public:
  explicit ProcedureScope(HWND hwnd) : outer_(current_) { current_ = hwnd; }
  ~ProcedureScope() { current_ = outer_; }
  ProcedureScope(const ProcedureScope&) = delete;
  ProcedureScope& operator=(const ProcedureScope&) = delete;
  static HWND Current() { return current_; }

 private:
  static thread_local HWND current_;
  HWND outer_;
};

}  // namespace beamora::ui::detail
