#pragma once
// The connection-profile kinds of the popup dialog: the profile editor, the profile list and the
// profile choice, the profile's network key entry and quick connect. They share the profile the
// dialog shows or the user chose, the list of profiles and the network key; each kind adds what
// its own fields, keys and buttons do, what its opener hands it and what it hands back. The
// profiles themselves are kept in the dialog's profile file (DialogSetup::profiles).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CommonDlgKind.h"
#include "ProfileStore.h"

namespace beamora::sender::ui {

class ProfileKind : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

 protected:
  // The profile shown or chosen.
  const ConnectionProfile& Current() const { return current_; }
  void SetCurrent(const ConnectionProfile& profile) { current_ = profile; }
  // The list the list kinds show and the editor saves into.
  const std::vector<ConnectionProfile>& List() const { return list_; }
  std::vector<ConnectionProfile>& MutableList() { return list_; }
  // A list the opener gave: the list kinds show it instead of the file's.
  void GiveList(std::vector<ConnectionProfile> list);
  bool ListGiven() const { return listGiven_; }
  // Every profile of the file into the list; the number of profiles.
  int LoadList();
  // The list into the file (nameless profiles left out); false when nothing was written.
  [[nodiscard]] bool SaveList();
  // The network key the key entry starts with and, once confirmed, the one typed.
  const std::wstring& Key() const { return key_; }
  void SetKey(std::wstring key) { key_ = std::move(key); }
  // The list into the list control (1009).
  void FillList();
  // The key edits match: their text becomes the key. A mismatch beeps: false.
  bool CheckKey();
  // A matching key goes into the current profile and ends the dialog.
  void ConfirmKey();
  // The network key the PC kept for the receiver's network when it switched to it; empty
  // when it did not switch.
  std::wstring SwitchedNetworkKey() const;
  ConnectionProfile& MutableCurrent() { return current_; }

 private:
  ConnectionProfile current_;
  std::vector<ConnectionProfile> list_;
  bool listGiven_ = false;
  std::wstring key_;
};

// How the profile editor fills its fields.
enum class ProfileEditMode {
  kFromConnection = 0,  // a new profile of the current connection
  kEdit = 1,            // the request's profile, an entry of the list
  kEmpty = 2,           // a new profile, every field empty
};

struct ProfileEditorRequest {
  ProfileEditMode mode = ProfileEditMode::kFromConnection;
  // The list Save adds the new profile to (or replaces the edited entry of).
  std::vector<ConnectionProfile> list{};
  // The profile edited (kEdit): its fields and the entry of the list it is.
  ConnectionProfile current{};
  int editedIndex = 0;
  // The current connection (kFromConnection): the receiver's address as inet_addr gives it
  // (network byte order) and the user name it logged in with (empty: the desktop user's).
  uint32_t address = 0;
  std::wstring userName{};
  // The key button opens the key entry; false shows it disabled.
  bool keyButton = true;
};

struct ProfileEditorResult {
  // The list with the saved profile in it, once Save took the fields.
  std::vector<ConnectionProfile> list{};
  // The profile as saved, or as shown with a key typed into the key entry.
  ConnectionProfile current{};
};

// A profile's fields, new from the current connection, edited, or new and empty.
class ProfileEditor : public ProfileKind {
 public:
  using ProfileKind::ProfileKind;

  void SetRequest(ProfileEditorRequest request);
  ProfileEditorResult Result() const { return {List(), Current()}; }

  ProfileEditMode Mode() const { return request_.mode; }
  // Fills the fields as the mode asks.
  void FillFields();
  // Save: the typed fields become a new entry of the list (new profiles) or replace the edited
  // one. A blank profile name or a field longer than a profile keeps is shown to the user and
  // changes nothing: false.
  bool SaveFields();

  void SetUpButton(const SkinLayoutRecord& r, CKVButton& button) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void SetUpAddress(beamora::ui::HWND field) override;
  void OnInit() override { FillFields(); }
  bool DefaultFocus() const override { return false; }
  bool OnShow() override;
  bool OnTab() override;
  void OnAddressClicked() override;
  std::optional<int> OnButton(int id) override;

 private:
  void EditKey();
  ProfileEditorRequest request_;
  int focus_ = 0;  // the field Tab goes on from
};

struct ProfileListRequest {
  // The profiles the list shows; none: the profile file's.
  std::optional<std::vector<ConnectionProfile>> list{};
};

struct ProfileListResult {
  // The profiles as the list holds them once it ended (added, edited, removed).
  std::vector<ConnectionProfile> list{};
  // The profile chosen to connect with (the profile choice); empty without one.
  ConnectionProfile chosen{};
  // Its row; -1 none; 0 when the dialog ended without taking one.
  int selected = 0;
};

// The profile list with add, remove and edit, and the choice of the profile to connect with
// (the list editable from it).
class ProfileList : public ProfileKind {
 public:
  ProfileList(CKVCommonDlg& dialog, bool choice) : ProfileKind(dialog), choice_(choice) {}

  void SetRequest(ProfileListRequest request);
  ProfileListResult Result() const { return {List(), Current(), TakenRow()}; }

  void SetUpList(beamora::ui::HWND list) override;
  void OnListClick() override;
  void OnListDoubleClick(int row) override;
  // Only the choice takes Enter; the list leaves it to its controls.
  bool TakesEnter() const override { return choice_; }
  bool OnEnter() override;
  std::optional<int> OnButton(int id) override;

 private:
  void ConfirmChoice();
  void Edit(ProfileEditMode mode);
  void EditList();
  void RemoveSelected();
  bool choice_;
};

struct ProfileKeyRequest {
  std::wstring key{};  // what both fields start with
};

struct ProfileKeyResult {
  std::wstring key{};  // the key typed twice, once confirmed; else the request's
};

// The profile's network key, typed twice.
class ProfileKeyEntry : public ProfileKind {
 public:
  using ProfileKind::ProfileKind;

  void SetRequest(ProfileKeyRequest request) { SetKey(std::move(request.key)); }
  ProfileKeyResult Result() const { return {Key()}; }

  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void OnInit() override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  std::optional<int> OnButton(int id) override;
};

struct QuickConnectRequest {
  // The saved profile offered (the file's first): its network and user name in the fields.
  ConnectionProfile profile{};
  // Its address as inet_addr gives it (network byte order); 0 keeps Connect hidden.
  uint32_t address = 0;
};

struct QuickConnectResult {
  // The request's profile, and once read (Enter or Connect) the fields as typed with the
  // built-in login code.
  ConnectionProfile profile{};
};

// Connect with the first saved profile, its fields editable.
class QuickConnect : public ProfileKind {
 public:
  using ProfileKind::ProfileKind;

  void SetRequest(QuickConnectRequest request);
  QuickConnectResult Result() const { return {quick_}; }
  void ReadFields();

  void SetUpButton(const SkinLayoutRecord& r, CKVButton& button) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void SetUpAddress(beamora::ui::HWND field) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  std::optional<int> OnButton(int id) override;

 private:
  ConnectionProfile quick_;
  uint32_t address_ = 0;
};

}  // namespace beamora::sender::ui
