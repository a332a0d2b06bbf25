// The main window's ways to its parts, and the swaps tests make before it runs.
#include "MainWindowParts.h"

namespace beamora::sender {

// Each accessor dereferences a part of m_parts, so it is usable only once that part is made: the
// pointer parts are null until then, while the model, exit and settings are held by value and live
// as long as Parts.
MainBarCanvas& CKVinMainDlg::Canvas() { return *m_parts->m_canvas; }
PlayControls& CKVinMainDlg::Play() { return *m_parts->m_playControls; }
ReceiverModel& CKVinMainDlg::Model() { return m_parts->m_model; }
const ReceiverModel& CKVinMainDlg::Model() const { return m_parts->m_model; }
SettingsAndProfiles& CKVinMainDlg::SettingsProfiles() { return m_parts->m_settings; }
MenuCommands& CKVinMainDlg::Menu() { return *m_parts->m_menu; }
// Reached through the menu commands, so it needs m_menu made first.
MenuChoices& CKVinMainDlg::Choices() { return m_parts->m_menu->Choices(); }
MachineSetup& CKVinMainDlg::Machine() { return *m_parts->m_machine; }
WindowExit& CKVinMainDlg::Exit() { return m_parts->m_exit; }
WindowPrompts& CKVinMainDlg::Prompts() { return *m_parts->m_prompts; }
MainDialogHost& CKVinMainDlg::PopupHost() { return *m_parts->m_popupHost; }
// A raw pointer that stays null until a client exists; menu code tests it before each use.
QZSClient* CKVinMainDlg::Client() const { return m_parts->m_pClient.get(); }

void CKVinMainDlg::UseClientFactory(ClientFactory make) { m_parts->m_makeClient = std::move(make); }
void CKVinMainDlg::UseExtendedScreenFactory(ExtendedScreenFactory make) {
  m_parts->m_makeExtended = std::move(make);
}
void CKVinMainDlg::UseStartupPictureFactory(StartupPictureFactory make) {
  m_parts->m_makePicture = std::move(make);
}
// Replaces the desktop file chooser that m_makeChooser holds by default.
void CKVinMainDlg::UseFileChooserFactory(MediaItem::ChooserFactory make) {
  m_parts->m_makeChooser = std::move(make);
}
// Unlike the factory setters, which only store, this hands the prompts straight to the menu
// commands, so m_menu must already exist.
void CKVinMainDlg::UseMenuPrompts(std::unique_ptr<MenuPrompts> prompts) {
  m_parts->m_menu->UsePrompts(std::move(prompts));
}

void CKVinMainDlg::ShowPanel(int view) { m_parts->m_canvas->ShowPanel(view); }
int CKVinMainDlg::Redraw() { return m_parts->m_canvas->Redraw(); }
int CKVinMainDlg::ShowDialogText(ui::DialogKind kind, beamora::ui::UINT titleId,
                                 const std::wstring& text) {
  return m_parts->m_prompts->ShowDialogText(kind, titleId, text);
}
void CKVinMainDlg::ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) {
  m_parts->m_prompts->ShowMessage(titleId, textId);
}
SenderSettings* CKVinMainDlg::settings() const { return m_parts->m_settings.Settings(); }
ExtendedScreen* CKVinMainDlg::Extended() const { return m_parts->m_machine->Extended(); }
const std::string& CKVinMainDlg::program_folder() const {
  return m_parts->m_machine->program_folder();
}

uint8_t CKVinMainDlg::AudioRouteFlag1() const { return m_parts->m_machine->AudioRouteFlag1(); }
uint8_t CKVinMainDlg::AudioRouteFlag2() const { return m_parts->m_machine->AudioRouteFlag2(); }
// Loaded from the atomic so client threads can read it; it is null before the window exists and
// after it is cleared.
beamora::ui::HWND CKVinMainDlg::MainWindowHandle() const { return m_parts->m_eventTarget.load(); }

}  // namespace beamora::sender
