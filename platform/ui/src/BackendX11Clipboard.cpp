// The X11 backend's CLIPBOARD selection: what we offer while we own it, and conversions asked of
// its owner.

#include "BackendX11Impl.h"

namespace beamora::ui {

// Every request gets a SelectionNotify. TARGETS is answered with the two atoms offered, and
// UTF8_STRING or STRING with the stored text as 8-bit data. Any other target keeps property None,
// which tells the requestor it was refused.
void X11Backend::Impl::AnswerSelectionRequest(const XSelectionRequestEvent& req) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  reply.xselection.property = None;
  // A requestor that names no property gets the answer in a property named after the target.
  const Atom property = req.property == None ? req.target : req.property;
  if (req.target == targets) {
    Atom offered[2] = {targets, utf8};
    XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 2);
    reply.xselection.property = property;
  } else if (req.target == utf8 || req.target == XA_STRING) {
    std::string text;
    {
      // Copied under the lock because SetClipboard replaces clipboard_text on the caller's thread
      // while this runs on the backend thread.
      std::lock_guard<std::mutex> lock(clipboard_mutex);
      text = clipboard_text;
    }
    XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
    reply.xselection.property = property;
  }
  XSendEvent(dpy, req.requestor, False, 0, &reply);
}

// Reads at most 1 << 20 32-bit units and deletes the property as it reads. The text stays empty
// when the owner refused, the read failed or the data is not 8-bit.
void X11Backend::Impl::SelectionArrived(const XSelectionEvent& ev) {
  std::string text;
  if (ev.property != None) {
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, selection_window, ev.property, 0, 1 << 20, True, AnyPropertyType,
                           &type, &format, &count, &left, &data) == Success &&
        data) {
      if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
  }
  // One notify answers every GetClipboard waiting at that moment, all with the same text.
  for (auto& p : conversions) p->set_value(text);
  conversions.clear();
}

bool X11Backend::SetClipboard(std::wstring_view text) {
  {
    std::lock_guard<std::mutex> lock(impl_->clipboard_mutex);
    // Stored before ownership is taken, so a request arriving once we own the selection already
    // finds the new text.
    impl_->clipboard_text = base::WideToUtf8(text);
  }
  Impl* impl = impl_.get();
  impl_->Post([impl] {
    XSetSelectionOwner(impl->dpy, impl->clipboard, impl->selection_window, CurrentTime);
  });
  return true;
}

std::optional<std::wstring> X11Backend::GetClipboard() {
  // Always asked of the X server, also when this program owns the selection, so the text is
  // the one every other program would paste.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  Impl* impl = impl_.get();
  // The promise is shared so it outlives a GetClipboard that gave up. It is queued before the
  // conversion is asked, so the notify finds it.
  impl_->Post([impl, answer] {
    impl->conversions.push_back(answer);
    XConvertSelection(impl->dpy, impl->clipboard, impl->utf8, impl->selection_property,
                      impl->selection_window, CurrentTime);
  });
  // After two seconds without an answer the result is an empty string, not nullopt.
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::wstring();
  return base::Utf8ToWide(future.get());
}

}  // namespace beamora::ui
