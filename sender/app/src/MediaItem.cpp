/*
 * Lets the user pick a media file while the owning bar is disabled and messages keep pumping, then
 * reports the file's duration and whether it is audio only. The chooser is made from the factory
 * on first use and kept.
 */
#include "MediaItem.h"

#include "MediaFileInfo.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::sender {

namespace bui = beamora::ui;

std::wstring MediaItem::Pick(bui::HWND owner, int& duration, bool& audio) {
  if (!chooser_ && makeChooser_) chooser_ = makeChooser_();
  if (!chooser_) return {};
  // Works on copies so a cancelled pick leaves the caller's duration and audio as they were.
  int readDuration = duration;
  bool readAudio = audio;
  // Named as the chooser's owner, the bar stays beneath it; disabled, it takes no clicks meanwhile.
  std::string ownerName;
  if (const bui::WindowBackend* backend = bui::GetWindowBackend(); backend && owner)
    ownerName = backend->DesktopWindowName(owner);
  // True means the window was already disabled, so only a window disabled here is enabled again
  // afterwards.
  const bool wasDisabled = owner && bui::EnableWindow(owner, false);
  const std::wstring path = PickMediaFile(*chooser_, ownerName, &readDuration, &readAudio,
                                          [] { bui::PumpAllMessages(); });
  if (owner && !wasDisabled) bui::EnableWindow(owner, true);
  if (!path.empty()) {
    duration = readDuration;
    audio = readAudio;
  }
  return path;
}

}  // namespace beamora::sender
