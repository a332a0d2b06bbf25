#include "WindowPrompts.h"

#include <utility>

#include "CKVCommonDlg.h"
#include "ClientErrors.h"
#include "MainDlgIds.h"
#include "Translations.h"
#include "beamora/ui/Dialog.h"

namespace beamora::sender {

namespace {

// "Projecting!! Are you sure you want to close this application?"
constexpr beamora::ui::UINT kConfirmExitTextId = 65305;

}  // namespace

int PopupPrompts::Run(int kind, std::wstring title, std::wstring text) {
  beamora::sender::ui::CKVCommonDlg dlg(kind, &host_.DialogHost(), host_.Owner());
  dlg.m_strTitle = std::move(title);
  dlg.m_strMessage = std::move(text);
  dlg.m_strFontFace = host_.FontFace();
  dlg.m_bLayered = host_.Layered() ? 1 : 0;
  return static_cast<int>(dlg.DoModal());
}

void PopupPrompts::ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) {
  std::wstring title = TranslateString(titleId);
  std::wstring text = TranslateString(textId);
  if (title.empty() && text.empty()) return;
  Run(kDialogMessage, std::move(title), std::move(text));
}

int PopupPrompts::ShowDialogText(int kind, beamora::ui::UINT titleId, const std::wstring& text) {
  return Run(kind, TranslateString(titleId), text);
}

bool PopupPrompts::ConfirmExitWhilePresenting() {
  return Run(kDialogQuestion, TranslateString(kWarningTitleId),
             TranslateString(kConfirmExitTextId)) == beamora::ui::IDOK;
}

}  // namespace beamora::sender
