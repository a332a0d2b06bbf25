#pragma once
// The media file of the bar's play buttons: the one picked last, which the play button plays
// again, and the file chooser that picks it as the bar's modal dialog. The play time and kind a
// pick reads go to the presentation's fields, which the play controls draw from. GUI thread.

#include <functional>
#include <memory>
#include <string>

#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/Types.h"

namespace beamora::sender {

class MediaItem {
 public:
  using ChooserFactory = std::function<std::unique_ptr<beamora::desktop::FileChooser>()>;
  // makeChooser gives the chooser at the first pick (the desktop's, or a test's).
  explicit MediaItem(ChooserFactory makeChooser) : makeChooser_(std::move(makeChooser)) {}

  // The open-file dialog owned by owner (may be null), which takes no input meanwhile but keeps
  // drawing. The empty string when cancelled or without a chooser; on a choice duration and audio
  // take what the file says (they keep their values when nothing could be read).
  std::wstring Pick(beamora::ui::HWND owner, int& duration, bool& audio);

  // The file the play button plays when nothing is playing; empty before the first pick.
  const std::wstring& Path() const { return path_; }
  void SetPath(const std::wstring& path) { path_ = path; }

 private:
  ChooserFactory makeChooser_;
  std::unique_ptr<beamora::desktop::FileChooser> chooser_;
  std::wstring path_;
};

}  // namespace beamora::sender
