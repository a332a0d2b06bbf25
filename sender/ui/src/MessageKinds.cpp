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

constexpr int kPlainMessage = 20;

}  // namespace

std::optional<std::wstring> MessageKind::Caption(const SkinLayoutRecord& r, const std::wstring&) {
  if (!r.ClassIs(u"CKVText")) return std::nullopt;
  return r.NameIs(u"MESSAGE_TITLE_TEXT") ? dialog_.m_strTitle : dialog_.m_strMessage;
}

void MessageKind::AfterShow() {
  const bui::RECT r =
      CKVCommonDlg::WindowRectOf(dialog_.m_nKind, bui::GetSystemMetrics(bui::SM_CXSCREEN),
                                 bui::GetSystemMetrics(bui::SM_CYSCREEN));
  bui::MoveWindow(dialog_.m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
}

// Only the plain message takes Enter; the others leave it to their controls.
bool MessageKind::TakesEnter() const { return dialog_.m_nKind == kPlainMessage; }

bool MessageKind::OnEnter() {
  dialog_.Accept();
  return true;
}

bool MessageKind::OnCommand(int id, int code) {
  if (code != bui::BN_CLICKED || id != kIdCheck) return false;
  dialog_.OnShowKeyCheck();
  return true;
}

std::optional<std::wstring> AboutBox::Caption(const SkinLayoutRecord& r,
                                              const std::wstring& translated) {
  if (r.NameIs(u"INFO_PRODUCT_TEXT"))
    return (dialog_.m_pHost && dialog_.m_pHost->IsRalvexEdition() ? L"Beamora Video Lite"
                                                                  : translated) +
           dialog_.VersionText();
  if (!r.NameIs(u"INFO_COPYRIGHT_TEXT")) return std::nullopt;
  int year = year_;
  if (year == 0) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    year = tm.tm_year + 1900;
  }
  std::wstring text = CKVCommonDlg::UseFormat(r.Caption(), translated);
  if (const size_t at = text.find(L"%d"); at != std::wstring::npos)
    text.replace(at, 2, std::to_wstring(year));
  return text;
}

}  // namespace beamora::sender::ui
