#include "beamora/ui/DrawnText.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "DrawnTextRecord.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {
namespace {

struct Record {
  std::mutex mutex;
  std::string path;  // guarded by mutex
  std::atomic<bool> on{false};
  std::once_flag environment;
};

Record& TheRecord() {
  static Record record;
  return record;
}

void Escape(std::string_view field, std::string& out) {
  for (const char c : field) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

void SetDrawnTextRecord(const std::string& path) {
  Record& r = TheRecord();
  std::call_once(r.environment, [] {});  // a path set here wins over the environment's
  std::lock_guard<std::mutex> lock(r.mutex);
  r.path = path;
  r.on = !path.empty();
}

namespace detail {

thread_local HWND ProcedureScope::current_ = nullptr;

void NoteDrawnText(std::wstring_view text) {
  Record& r = TheRecord();
  std::call_once(r.environment, [&r] {
    const char* path = std::getenv("BEAMORA_DRAWN_TEXT");
    if (path == nullptr || *path == '\0') return;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.path = path;
    r.on = true;
  });
  if (!r.on.load(std::memory_order_relaxed)) return;
  const HWND window = ProcedureScope::Current();
  const HWND top = window ? GetAncestor(window, GA_ROOT) : nullptr;
  std::string line;
  if (top) {
    Escape(base::WideToUtf8(GetClassName(top)), line);
    line += '\t';
    Escape(base::WideToUtf8(GetWindowText(top)), line);
  } else {
    line += '\t';
  }
  line += '\t';
  Escape(base::WideToUtf8(text), line);
  line += '\n';
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.path.empty()) return;
  // Opened per line: a test reads the file while the program runs, and may remove it.
  const int fd = ::open(r.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write of the whole line: readers never see half of one.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace detail
}  // namespace beamora::ui
