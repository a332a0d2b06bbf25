/*
 * Shows the window's popups through one modal dialog that Run builds from the host's dialog host,
 * font face, layering and owner. The other methods turn string ids into texts with
 * TranslateString, pass them to Run, and read its return value as the dialog's answer.
 */
#include "WindowPrompts.h"

#include <utility>

#include "CKVCommonDlg.h"
#include "ClientErrors.h"
#include "MainDlgIds.h"
#include "MessageKinds.h"
#include "Translations.h"
#include "beamora/ui/Dialog.h"

namespace beamora::sender {

namespace {

// "Projecting!! Are you sure you want to close this application?"
constexpr beamora::ui::UINT kConfirmExitTextId = 65305;

}  // namespace

int PopupPrompts::Run(DialogKind kind, std::wstring title, std::wstring text) {
  ui::CKVCommonDlg dlg(
      kind, {.host = &host_.DialogHost(), .fontFace = host_.FontFace(), .layered = host_.Layered()},
      host_.Owner());
  // A kind other than a message's shows the texts nowhere.
  if (ui::MessageKind* message = dlg.Message())
    message->SetRequest({.title = std::move(title), .text = std::move(text)});
  return static_cast<int>(dlg.DoModal());
}

void PopupPrompts::ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) {
  std::wstring title = TranslateString(titleId);
  std::wstring text = TranslateString(textId);
  // When both translated texts are empty, no popup is shown at all.
  if (title.empty() && text.empty()) return;
  Run(DialogKind::kMessage, std::move(title), std::move(text));
}

int PopupPrompts::ShowDialogText(DialogKind kind, beamora::ui::UINT titleId,
                                 const std::wstring& text) {
  return Run(kind, TranslateString(titleId), text);
}

bool PopupPrompts::ConfirmExitWhilePresenting() {
  // Only an IDOK answer counts as confirmation; any other answer from the question dialog returns
  // false.
  return Run(DialogKind::kQuestion, TranslateString(kWarningTitleId),
             TranslateString(kConfirmExitTextId)) == beamora::ui::IDOK;
}

}  // namespace beamora::sender
