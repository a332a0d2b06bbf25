#include "X11Connection.h"

#include <mutex>
#include <unordered_map>

namespace {

// The first error code per connection of ours; other connections go to the previous handler.
struct ErrorBook {
  // Recursive: a connection closes under it, and closing may report errors on the same thread.
  std::recursive_mutex mutex;
  std::unordered_map<Display*, int> first_error;
  XErrorHandler previous = nullptr;
};

ErrorBook& Book() {
  static ErrorBook book;
  return book;
}

int OnXError(Display* display, XErrorEvent* event) {
  ErrorBook& book = Book();
  XErrorHandler previous;
  {
    std::lock_guard<std::recursive_mutex> lock(book.mutex);
    auto it = book.first_error.find(display);
    if (it != book.first_error.end()) {
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
    previous = book.previous;
  }
  return previous ? previous(display, event) : 0;
}

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XErrorHandler previous = XSetErrorHandler(&OnXError);
    std::lock_guard<std::recursive_mutex> lock(Book().mutex);
    Book().previous = previous;
  });
}

}  // namespace

X11Connection::X11Connection() {
  InstallHandlerOnce();
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(Book().mutex);
  Book().first_error[display_] = 0;
}

X11Connection::~X11Connection() {
  if (display_ == nullptr) return;
  // Closed and forgotten under one lock, so a new connection at the same address cannot be
  // mistaken for this one.
  std::lock_guard<std::recursive_mutex> lock(Book().mutex);
  XCloseDisplay(display_);
  Book().first_error.erase(display_);
}

int X11Connection::SyncErrors() {
  if (display_ == nullptr) return 0;
  XSync(display_, False);
  return TakeError();
}

int X11Connection::TakeError() {
  std::lock_guard<std::recursive_mutex> lock(Book().mutex);
  auto it = Book().first_error.find(display_);
  if (it == Book().first_error.end()) return 0;
  const int code = it->second;
  it->second = 0;
  return code;
}
