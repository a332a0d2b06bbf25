#include "beamora/ui/XErrors.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace beamora::ui {
namespace {

struct Watched {
  Display* display;
  int first_error = 0;
  unsigned long count = 0;
};

struct ErrorBook {
  // Recursive: closing a connection under it may report that connection's errors on the same
  // thread.
  std::recursive_mutex mutex;
  std::vector<Watched> watched;
  XErrorHandler previous = nullptr;
  XIOErrorHandler previous_io = nullptr;

  Watched* Find(Display* display) {
    auto it = std::find_if(watched.begin(), watched.end(),
                           [display](const Watched& w) { return w.display == display; });
    return it == watched.end() ? nullptr : &*it;
  }
};

ErrorBook& Book() {
  static ErrorBook* book = new ErrorBook;  // lives to the end: handlers may run at exit
  return *book;
}

int OnXError(Display* display, XErrorEvent* event) {
  ErrorBook& book = Book();
  XErrorHandler previous;
  {
    std::lock_guard lock(book.mutex);
    if (Watched* w = book.Find(display)) {
      if (w->first_error == 0) w->first_error = event->error_code;
      ++w->count;
      return 0;
    }
    previous = book.previous;
  }
  return previous ? previous(display, event) : 0;
}

int OnXIOError(Display* display) {
  ErrorBook& book = Book();
  XIOErrorHandler previous;
  {
    std::lock_guard lock(book.mutex);
    if (book.Find(display)) return 0;
    previous = book.previous_io;
  }
  return previous ? previous(display) : 0;
}

// Xlib's default ends the process with exit(1) on whichever thread noticed the loss, in the
// middle of whatever that thread did: a watched connection just stays broken. Xlib takes the
// display's lock for a handler it expects never to return and keeps it when one does: given back
// here, so that another thread's later call on the connection returns (it finds the connection
// marked broken) instead of waiting for ever.
void KeepGoing(Display* display, void*) { XUnlockDisplay(display); }

}  // namespace

void WatchXErrors(Display* display) {
  // Outside the book's lock: Xlib calls into the book with the display locked.
  XSetIOErrorExitHandler(display, &KeepGoing, nullptr);
  ErrorBook& book = Book();
  std::lock_guard lock(book.mutex);
  // Once: a handler installed later chains to ours, and installing ours again over it would make
  // the two call each other for ever.
  static bool installed = false;
  if (!installed) {
    installed = true;
    book.previous = XSetErrorHandler(&OnXError);
    book.previous_io = XSetIOErrorHandler(&OnXIOError);
  }
  if (!book.Find(display)) book.watched.push_back(Watched{display});
}

void ForgetXErrors(Display* display) {
  ErrorBook& book = Book();
  std::lock_guard lock(book.mutex);
  std::erase_if(book.watched, [display](const Watched& w) { return w.display == display; });
}

void CloseWatchedXDisplay(Display* display) {
  ErrorBook& book = Book();
  std::lock_guard lock(book.mutex);
  XCloseDisplay(display);
  std::erase_if(book.watched, [display](const Watched& w) { return w.display == display; });
}

int TakeXError(Display* display) {
  ErrorBook& book = Book();
  std::lock_guard lock(book.mutex);
  Watched* w = book.Find(display);
  if (w == nullptr) return 0;
  const int code = w->first_error;
  w->first_error = 0;
  return code;
}

unsigned long XErrorCount(Display* display) {
  ErrorBook& book = Book();
  std::lock_guard lock(book.mutex);
  Watched* w = book.Find(display);
  return w ? w->count : 0;
}

}  // namespace beamora::ui
