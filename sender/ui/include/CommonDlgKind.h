#pragma once
// What one dialog kind (or a family of kinds) adds to the popup dialog: its own state, the
// controls it fills, and what its keys, commands and list notifications do. The dialog keeps
// what every kind shares (window, back buffer, builder, drag, nested dialogs) and asks its kind
// object at each of these points; a kind without one of its own gets the defaults here.

#include <optional>
#include <string>

#include "DialogKind.h"
#include "SkinLayoutRecord.h"
#include "beamora/ui/Types.h"

namespace beamora::sender::ui {

class CKVButton;
class CKVCommonDlg;

class CommonDlgKind {
 public:
  explicit CommonDlgKind(CKVCommonDlg& dialog) : dialog_(dialog) {}
  virtual ~CommonDlgKind() = default;
  CommonDlgKind(const CommonDlgKind&) = delete;
  CommonDlgKind& operator=(const CommonDlgKind&) = delete;

  // The window's title; nothing: the program's name, translated.
  virtual std::optional<std::wstring> Title() { return std::nullopt; }
  // Places (and shapes) the window at the kind's place; false: the dialog moves it there.
  virtual bool PlaceWindow(beamora::ui::RECT) { return false; }
  // Whether a press on the dialog's background drags it.
  virtual bool Draggable() const { return true; }
  // Before the builder reads the layout table.
  virtual void BeforeBuild() {}
  // The caption of a text the kind fills itself (translated: the record's own, translated);
  // nothing: the dialog's.
  virtual std::optional<std::wstring> Caption(const SkinLayoutRecord&,
                                              const std::wstring& /*translated*/) {
    return std::nullopt;
  }
  // The image an image record of the layout shows; the record's own unless the kind picks one.
  virtual int ImageId(const SkinLayoutRecord& r) const { return r.nImageId; }
  // The list control (1009) the layout placed: columns and rows.
  virtual void SetUpList(beamora::ui::HWND) {}
  // A skinned button the layout placed, before it loads its image.
  virtual void SetUpButton(const SkinLayoutRecord&, CKVButton&) {}
  // An edit the layout placed: its text, filters and limits.
  virtual void SetUpEdit(const SkinLayoutRecord&, beamora::ui::HWND) {}
  // The address field (1006) the layout placed: the address it shows, whether it takes input.
  virtual void SetUpAddress(beamora::ui::HWND) {}
  // Once the controls are built and drawn.
  virtual void OnInit() {}
  // False when the kind puts the first focus itself once the dialog shows (OnShow).
  virtual bool DefaultFocus() const { return true; }
  // The dialog shows; true when the kind put the focus.
  virtual bool OnShow() { return false; }
  // Once shown and layered, before the controls are drawn again.
  virtual void AfterShow() {}
  // Tab; true when the kind moved the focus.
  virtual bool OnTab() { return false; }
  // A click put the caret into the address field.
  virtual void OnAddressClicked() {}
  // A command of the standard controls; true when the kind took it.
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  // A skinned button's command: the dispatcher's result when the kind took it.
  virtual std::optional<int> OnButton(int /*id*/) { return std::nullopt; }
  // Whether Enter is the dialog's: then OnEnter runs and the key is swallowed, else the focused
  // control gets it (the template's hidden OK must not end a dialog that stays open).
  virtual bool TakesEnter() const { return false; }
  // Enter, on a kind that takes it; true when the kind acted on it.
  virtual bool OnEnter() { return false; }
  // Whether the list's rows may be acted on (false while they are refilled).
  virtual bool ListReady() const { return true; }
  virtual void OnColumnClick(int /*column*/) {}
  virtual void OnListClick() {}
  // A double click on a row; the dialog then ends with OK.
  virtual void OnListDoubleClick(int /*row*/) {}
  // The dialog ends (OK or Cancel): a wait of the kind stops waiting.
  virtual void OnEnd() {}

 protected:
  // How the dialog ended, for the kind's result: the answer of the button that ended it, the list
  // row it took (-1 none; it starts at 0).
  DialogAnswer Answer() const;
  int TakenRow() const;
  // A row the kind takes itself (the profile choice's Connect).
  void TakeRow(int row);

  CKVCommonDlg& dialog_;
};

}  // namespace beamora::sender::ui
