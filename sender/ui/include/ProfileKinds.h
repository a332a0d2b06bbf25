#pragma once
// The connection-profile kinds of the popup dialog: the profile editor (7), the profile list
// (13) and the profile choice (15), the profile's network key entry (14) and quick connect (18).
// They share the profile the dialog shows or the user chose, the list of profiles and the
// network key; each kind adds what its own fields, keys and buttons do. The profiles themselves
// are kept in the dialog's profile file (CKVCommonDlg::m_profileStore).

#include <string>
#include <vector>

#include "CommonDlgKind.h"
#include "ProfileStore.h"

namespace beamora::sender::ui {

class ProfileKind : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // The profile shown or chosen.
  const ConnectionProfile& Current() const { return current_; }
  void SetCurrent(const ConnectionProfile& profile) { current_ = profile; }
  // The list the list kinds show and the editor saves into.
  const std::vector<ConnectionProfile>& List() const { return list_; }
  // A list the opener gives: the list kinds show it instead of the file's.
  void GiveList(std::vector<ConnectionProfile> list);
  // Every profile of the file into the list; the number of profiles.
  int LoadList();
  // The list into the file (nameless profiles left out); false when nothing was written.
  [[nodiscard]] bool SaveList();
  // The network key the key entry starts with and, once confirmed, the one typed.
  const std::wstring& Key() const { return key_; }
  void SetKey(std::wstring key) { key_ = std::move(key); }

 protected:
  // The list into the list control (1009).
  void FillList();
  // The key edits match: their text becomes the key. A mismatch beeps: false.
  bool CheckKey();
  // A matching key goes into the current profile and ends the dialog.
  void ConfirmKey();
  // The network key the PC kept for the receiver's network when it switched to it; empty
  // when it did not switch.
  std::wstring SwitchedNetworkKey() const;
  std::vector<ConnectionProfile>& MutableList() { return list_; }
  ConnectionProfile& MutableCurrent() { return current_; }
  bool ListGiven() const { return listGiven_; }

 private:
  ConnectionProfile current_;
  std::vector<ConnectionProfile> list_;
  bool listGiven_ = false;
  std::wstring key_;
};

// Kind 7: a profile's fields, new from the current connection, edited, or new and empty.
class ProfileEditor : public ProfileKind {
 public:
  enum Mode { kFromConnection = 0, kEdit = 1, kEmpty = 2 };
  using ProfileKind::ProfileKind;

  Mode GetMode() const { return mode_; }
  void SetMode(Mode mode) { mode_ = mode; }
  // The entry of the list an edit replaces.
  void SetEditedIndex(int index) { index_ = index; }
  // Fills the fields as the mode asks.
  void FillFields();
  // Save: the typed fields become a new entry of the list (modes 0 and 2) or replace the edited
  // one (mode 1). A blank profile name or a field longer than a profile keeps is shown to the
  // user and changes nothing: false.
  bool SaveFields();

  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void OnInit() override { FillFields(); }
  bool DefaultFocus() const override { return false; }
  bool OnShow() override;
  bool OnTab() override;
  void OnAddressClicked() override;
  std::optional<int> OnButton(int id) override;

 private:
  void EditKey();
  Mode mode_ = kFromConnection;
  int index_ = 0;
  int focus_ = 0;  // the field Tab goes on from
};

// Kinds 13 (the list with add, remove and edit) and 15 (the choice of the profile to connect
// with, the list editable from it).
class ProfileList : public ProfileKind {
 public:
  ProfileList(CKVCommonDlg& dialog, bool choice) : ProfileKind(dialog), choice_(choice) {}

  void SetUpList(beamora::ui::HWND list) override;
  void OnListClick() override;
  void OnListDoubleClick(int row) override;
  // Only the choice (kind 15) takes Enter; the manager (13) leaves it to its controls.
  bool TakesEnter() const override { return choice_; }
  bool OnEnter() override;
  std::optional<int> OnButton(int id) override;

 private:
  void ConfirmChoice();
  void Edit(ProfileEditor::Mode mode);
  void EditList();
  void RemoveSelected();
  bool choice_;
};

// Kind 14: the profile's network key, typed twice.
class ProfileKeyEntry : public ProfileKind {
 public:
  using ProfileKind::ProfileKind;

  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void OnInit() override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  std::optional<int> OnButton(int id) override;
};

// Kind 18: connect with the first saved profile, its fields editable.
class QuickConnect : public ProfileKind {
 public:
  using ProfileKind::ProfileKind;

  // The file's first profile (section "1"); false (nothing changed) when there is none.
  bool LoadFirst();
  // The first profile, and once read (Enter or Connect) the fields as typed with the built-in
  // login code.
  const ConnectionProfile& Quick() const { return quick_; }
  void ReadFields();

  void SetUpButton(const SkinLayoutRecord& r, CKVButton& button) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  std::optional<int> OnButton(int id) override;

 private:
  ConnectionProfile quick_;
};

}  // namespace beamora::sender::ui
