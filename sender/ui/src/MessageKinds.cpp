/*
 * Fills in what differs between the message kinds and the about box when the shared dialog builds
 * itself from skin records. Caption returns a text for a record, or nothing to keep the default,
 * and ImageId swaps the icon record's picture according to request_.icon. The check box's click
 * keeps doNotAskAgain_ in step with its state.
 */
#include "MessageKinds.h"

#include <ctime>

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

// The message's picture, and the two the icon selector picks from.
constexpr int kIdIcon = 10216;
constexpr int kInformationImage = 5161;
constexpr int kWarningImage = 5160;

}  // namespace

std::optional<std::wstring> MessageKind::Caption(const SkinLayoutRecord& r, const std::wstring&) {
  // Only CKVText records are given text: the title record gets the title and every other text
  // record gets the message text.
  if (!r.ClassIs(u"CKVText")) return std::nullopt;
  return r.NameIs(u"MESSAGE_TITLE_TEXT") ? request_.title : request_.text;
}

int MessageKind::ImageId(const SkinLayoutRecord& r) const {
  // The swap applies only to the icon record; every other record keeps its own image.
  if (r.nId == kIdIcon && request_.icon == 1) return kInformationImage;
  if (r.nId == kIdIcon && request_.icon == kWarningIcon) return kWarningImage;
  return r.nImageId;
}

void MessageKind::AfterShow() {
  // Once the dialog is shown, it is moved to the rectangle this kind gets from the screen's size.
  const bui::RECT r =
      CKVCommonDlg::WindowRectOf(dialog_.Kind(), bui::GetSystemMetrics(bui::SM_CXSCREEN),
                                 bui::GetSystemMetrics(bui::SM_CYSCREEN));
  bui::MoveWindow(dialog_.m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
}

// Only the plain message takes Enter; the others leave it to their controls.
bool MessageKind::TakesEnter() const { return dialog_.Kind() == DialogKind::kMessageDoNotAskAgain; }

bool MessageKind::OnEnter() {
  dialog_.Accept();
  return true;
}

bool MessageKind::OnCommand(int id, int code) {
  // Only a click on the check box is handled here; returning false leaves every other command to
  // the dialog.
  if (code != bui::BN_CLICKED || id != kIdCheck) return false;
  OnShowKeyCheck();
  return true;
}

void MessageKind::OnShowKeyCheck() { doNotAskAgain_ = IsChecked(dialog_.Item(kIdCheck)); }

std::optional<std::wstring> AboutBox::Caption(const SkinLayoutRecord& r,
                                              const std::wstring& translated) {
  if (r.NameIs(u"INFO_PRODUCT_TEXT")) {
    const DialogHost* host = dialog_.Setup().host;
    // The edition is checked only when a host exists; without one, the translated name is used.
    return (host && host->IsRalvexEdition() ? L"Beamora Video Lite" : translated) +
           dialog_.VersionText();
  }
  if (!r.NameIs(u"INFO_COPYRIGHT_TEXT")) return std::nullopt;
  int year = request_.year;
  // A year of 0 means the current local year. tm_year counts from 1900, so 125 becomes 2025.
  if (year == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    year = tm.tm_year + 1900;
  }
  std::wstring text = CKVCommonDlg::UseFormat(r.Caption(), translated);
  // Only the first "%d" is replaced.
  if (const size_t at = text.find(L"%d"); at != std::wstring::npos)
    text.replace(at, 2, std::to_wstring(year));
  return text;
}

}  // namespace beamora::sender::ui
