/*
 * Builds and keeps one receiver row. CreateParts makes the window from the even-row image, adds
 * text and button children from the layout records, points the client's log at a per-receiver file
 * and sets the children's looks. RefreshConnection reads the borrowed client's status and, when
 * connected, the receiver's record; UpdateChildren then recolours texts and sets button states
 * from that status. Draw picks the background from the row's index and the list's selection.
 * Clicks on the row or its children go up to the parent list with code 0.
 */
#include "CKVLoginItem.h"

#include <array>
#include <cstring>

#include "CKVButton.h"
#include "CKVListView.h"
#include "CKVQZSClientEx.h"
#include "CKVText.h"
#include "QZSClient.h"
#include "ReceiverSelection.h"
#include "beamora/base/IniFile.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Window.h"
#include "layout/receiver-list.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
namespace fs = std::filesystem;

namespace {

constexpr bui::COLORREF kTextEnabled = 0x000000;
constexpr bui::COLORREF kTextDisabled = 0x808080;
constexpr bui::COLORREF kTextConnected = bui::RGB(0, 90, 145);
constexpr int kTextFontSize = 12;
constexpr int kButtonFontSize = 10;
constexpr int kButtonStripWidth = 252;
constexpr int kButtonStripHeight = 18;
// How long a record query may take, in seconds.
constexpr int kRecordTimeout = 10;

constexpr char kSettingsFolder[] = "Beamora_Sender";
constexpr char kSettingsFile[] = "Beamora_Sender.ini";
constexpr char kSection[] = "Beamora_Sender";
constexpr uint32_t kLogFileChars = 1024;

// Copies each UTF-16 unit into a wchar_t as it is, up to the terminating zero.
std::wstring Wide(const char16_t* s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

std::string ReadKey(const fs::path& file, const char* key, const char* fallback) {
  // The value goes into kLogFileChars + 1 chars and is cut to the count the call returns, so no
  // padding zeros stay in the string.
  std::string buffer(kLogFileChars + 1, '\0');
  const uint32_t n = base::GetPrivateProfileString(kSection, key, fallback, buffer.data(),
                                                   static_cast<uint32_t>(buffer.size()), file);
  buffer.resize(n);
  return buffer;
}

// Only ASCII A to Z are folded: "TRUE" and "True" match "true", but other letters must match
// exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  // Bytes 0xC2 to 0xDF lead two bytes; continuation bytes, 0xC0 and 0xC1 count as one.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

std::span<const SkinLayoutRecord> LoginItemLayout() { return layout::kLoginItem; }

CKVLoginItem::CKVLoginItem() {
  m_strClass = kClassLoginItem;
  // AddLoginItem overwrites this with the list's m_rowLayout before CreateParts, so the default
  // holds only for rows built elsewhere.
  m_layout = layout::kLoginItem;
}

CKVLoginItem::~CKVLoginItem() { DeleteChildren(); }

CKVListView* CKVLoginItem::List() const { return dynamic_cast<CKVListView*>(m_pParentCtrl); }

bool CKVLoginItem::CreateParts() {
  // Every row starts with the even background; Draw switches to the odd or selected one from its
  // index.
  m_nImageId = kRowEvenImage;
  if (!CreateWithBitmap(kRowEvenImage)) return false;
  // Records are read up to the first terminator; records of other classes make no child.
  for (const SkinLayoutRecord& r : m_layout) {
    if (r.IsTerminator()) break;
    if (r.ClassIs(u"CKVText")) {
      auto text = std::make_unique<CKVText>();
      text->m_nID = static_cast<uint32_t>(r.nId);
      text->m_strName = Wide(r.szName);
      text->m_rect = RECT{r.x, r.y, r.x + r.w, r.y + r.h};
      text->SetParentControl(this);
      text->m_strFontFamily = m_strFontFamily;
      text->m_clrText = kTextEnabled;
      text->m_nFontSize = kTextFontSize;
      text->m_nAlign = kAlignEllipsis;
      text->m_bVisible = 1;
      // Captions come from the row's fields, so m_dwAddress and m_strNetworkName must be set
      // before CreateParts.
      if (r.NameIs(u"BLANKITEM_IP_TEXT"))
        text->m_strCaption = DottedAddress(m_dwAddress);
      else if (r.NameIs(u"BLANKITEM_SSID_TEXT"))
        text->m_strCaption = m_strNetworkName;
      text->CreatePlain();
      AddChild(std::move(text));
    } else if (r.ClassIs(u"CKVButton")) {
      auto button = std::make_unique<CKVButton>();
      button->m_nID = static_cast<uint32_t>(r.nId);
      button->m_strName = Wide(r.szName);
      button->m_strCaption = Wide(r.szCaption);
      button->m_strFontFamily = m_strFontFamily;
      button->m_nFontSize = kButtonFontSize;
      button->m_nLayoutFrames = r.nFrames;
      button->m_rect = RECT{r.x, r.y, r.x + r.w, r.y + r.h};
      button->SetParentControl(this);
      // The row stands in for the dialog as the button's owner: its click comes to the row.
      button->m_strOwnerClass = kCommonDlgClass;
      button->m_bVisible = 1;
      button->m_png.m_nStripWidth = kButtonStripWidth;
      button->m_png.m_nStripHeight = kButtonStripHeight;
      if (r.IsPng())
        button->CreateWithPng(r.nImageId);
      else
        button->CreateWithBitmap(r.nImageId);
      AddChild(std::move(button));
    }
  }
  // The log file name uses the network name and address set before; UpdateChildren then gives the
  // children the colours and button states the status calls for.
  ConfigureClientLog();
  UpdateChildren();
  return true;
}

void CKVLoginItem::UpdateConnectButtons() {
  for (const auto& c : m_children) {
    if (c->IsNamed("BLANKITEM_CONNECT_BUTTON")) c->m_bVisible = m_bConnected ? 0 : 1;
    if (c->IsNamed("BLANKITEM_DISCONNECT_BUTTON")) c->m_bVisible = m_bConnected ? 1 : 0;
  }
}

void CKVLoginItem::UpdateChildren() {
  // Without a client the row shows as disconnected.
  const int status = m_pClient ? m_pClient->GetStatus() : QZSClient::kStatusDisconnected;
  const bool disconnected = status == QZSClient::kStatusDisconnected;
  for (const auto& c : m_children) {
    if (auto* button = dynamic_cast<CKVButton*>(c.get())) {
      if (m_bEnabled) {
        button->m_bLocked = 0;
        // Enabled buttons are unlocked and reset to normal, highlighted while connected; disabled
        // ones are locked in the disabled state whatever the status.
        button->m_bHighlight = disconnected ? 0 : 1;
        button->m_nState = kStateNormal;
      } else {
        button->m_nState = kStateDisabled;
        button->m_bLocked = 1;
      }
    } else if (auto* text = dynamic_cast<CKVText*>(c.get())) {
      // Texts are blue while connected, even when disabled; otherwise black when enabled and grey
      // when not.
      text->m_clrText = !disconnected ? kTextConnected : m_bEnabled ? kTextEnabled : kTextDisabled;
      if (text->IsNamed("BLANKITEM_IP_TEXT")) text->m_strCaption = DottedAddress(m_dwAddress);
      if (text->IsNamed("BLANKITEM_SSID_TEXT")) text->m_strCaption = m_strNetworkName;
    }
  }
  UpdateConnectButtons();
}

int CKVLoginItem::RefreshConnection() {
  if (!m_pClient) return -1;
  // A busy client answers 0 to everything without asking the receiver: that is no news.
  if (m_pClient->IsBusy()) return 0;
  // A disconnected status clears m_bConnected and changes only the buttons. Any other status sets
  // it and asks for the receiver's record, allowing kRecordTimeout seconds.
  if (m_pClient->GetStatus() == QZSClient::kStatusDisconnected) {
    m_bConnected = 0;
    UpdateConnectButtons();
    return 0;
  }
  m_bConnected = 1;
  ReceiverRecord record;
  // A failed query leaves the name and flags the row has rather than blanking them.
  if (m_pClient->ConnectToDeviceThruIP(m_dwAddress, record, kRecordTimeout) >= 0) {
    m_strNetworkName = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kNameOffset,
                                                  ReceiverRecordTexts::kNameSize);
    ApplyReceiverRecord(record);
  }
  UpdateChildren();
  return 0;
}

void CKVLoginItem::ApplyReceiverRecord(const ReceiverRecord& record) {
  // Only the application's client keeps the connection fields.
  if (auto* client = dynamic_cast<CKVQZSClientEx*>(m_pClient))
    ApplyReceiverLoginFlags(record, client->Selection());
}

ClientLogSettings CKVLoginItem::ReadClientLogSettings(const fs::path& file) {
  ClientLogSettings s;
  const std::string folder = ReadKey(file, "LogFile", "");
  if (!folder.empty()) {
    s.folder = fs::path(folder);
    // A relative folder is the settings folder's, never the current one's.
    if (s.folder.is_relative()) s.folder = file.parent_path() / s.folder;
    // Dot steps fold without touching the disk: a LogFile of "logs/../out" becomes "out" under the
    // settings folder.
    s.folder = s.folder.lexically_normal();
  }
  // A missing LogLevel reads as "INFO", that is 600.
  s.level = LogLevelOf(ReadKey(file, "LogLevel", "INFO"));
  // A missing LogAppend appends; any other word, such as "yes", turns appending off.
  s.append = EqualsIgnoringCase(ReadKey(file, "LogAppend", "true"), "true");
  return s;
}

int CKVLoginItem::LogLevelOf(std::string_view word) {
  static constexpr std::pair<std::string_view, int> kLevels[] = {
      {"FATAL", 0},  {"ALERT", 100},  {"CRIT", 200}, {"ERROR", 300},
      {"WARN", 400}, {"NOTICE", 500}, {"INFO", 600}, {"DEBUG", 700},
  };
  // Words match exactly: "DEBUG" gives 700, but "debug" and unknown words fall back to 600.
  for (const auto& [name, level] : kLevels)
    if (word == name) return level;
  return kDefaultLogLevel;
}

std::string CKVLoginItem::SafeLogName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    const auto lead = static_cast<unsigned char>(name[i]);
    size_t n = SequenceLength(lead);
    // A sequence cut short by the end of the name is taken byte by byte, so no read runs past the
    // end.
    if (i + n > name.size()) n = 1;
    std::string piece(name.substr(i, n));
    // Only single bytes are checked, so the bytes of a multi-byte character pass as they are.
    if (n == 1 && (lead < 0x20 || lead == 0x7F || lead == '/' || lead == '\\')) piece = "_";
    // Stopping before the first piece that would pass 64 bytes never cuts a character: 63 ASCII
    // bytes followed by a two-byte character keep just the 63.
    if (out.size() + piece.size() > kMaxLogNameBytes) break;
    out += piece;
    i += n;
  }
  // No hidden file and no "." or ".." path step.
  out.erase(0, out.find_first_not_of('.'));
  // A name of only dots, such as "...", ends empty, which ClientLogPath rejects.
  return out;
}

std::wstring CKVLoginItem::DottedAddress(uint32_t address) {
  std::array<uint8_t, 4> b{};
  // The bytes are taken in memory order, which for network order is the dotted order: bytes a, b,
  // c, d give "a.b.c.d".
  std::memcpy(b.data(), &address, 4);
  return std::to_wstring(b[0]) + L"." + std::to_wstring(b[1]) + L"." + std::to_wstring(b[2]) +
         L"." + std::to_wstring(b[3]);
}

std::optional<fs::path> CKVLoginItem::ClientLogPath(const fs::path& folder, std::string_view name,
                                                    uint32_t address) {
  if (folder.empty() || name.empty()) return std::nullopt;
  const std::string safe = SafeLogName(name);
  if (safe.empty()) return std::nullopt;
  fs::path base = folder.lexically_normal();
  // Normalising keeps a trailing separator, leaving an empty filename; its parent_path is the
  // folder itself, so the parent comparison below can hold.
  if (!base.has_filename()) base = base.parent_path();  // "/logs/" is "/logs"
  // For the name "Room" the file is "<folder>/Room-a.b.c.d.log"; normalising again lets any dot
  // steps left in the name show in the parent check.
  const fs::path file =
      (base / (safe + "-" + base::WideToUtf8(DottedAddress(address)) + ".log")).lexically_normal();
  // One file directly in the folder, whatever the name held.
  if (file.parent_path() != base) return std::nullopt;
  return file;
}

void CKVLoginItem::ConfigureClientLog() {
  if (!m_pClient) return;
  // The settings are read on each call, from Beamora_Sender.ini in a Beamora_Sender folder under
  // the local application data folder.
  const fs::path settings = fs::path(base::LocalAppDataFolder()) / kSettingsFolder / kSettingsFile;
  const ClientLogSettings s = ReadClientLogSettings(settings);
  // With no LogFile value the client's log is left as it is.
  if (s.folder.empty()) return;
  // Never the process's current folder: the path is whole.
  if (base::CreateFolderTree(s.folder.string(), 0700) != 0) return;
  const auto file = ClientLogPath(s.folder, base::WideToUtf8(m_strNetworkName), m_dwAddress);
  if (!file) return;
  m_pClient->SetLog(file->c_str(), s.level, s.append);
}

int CKVLoginItem::Draw() {
  if (!m_bDrawFree) return 0;
  m_bDrawFree = 0;
  CKVListView* list = List();
  // Even indices take kRowEvenImage and odd ones kRowOddImage, so row 3 is odd unless the list's
  // m_nSelected is 3.
  int image = m_nRowIndex % 2 == 0 ? kRowEvenImage : kRowOddImage;
  if (list && list->m_nSelected == m_nRowIndex) image = kRowSelectedImage;
  // The decoded images are shared: this takes the row's copy of the handle, not a decode.
  LoadBitmapResource(image);
  m_nImageId = image;
  UpdateConnectButtons();
  // A hidden row still updates its image and button visibility but paints nothing.
  if (m_bVisible == 1) {
    if (bui::HDC hdc = OwnerBackBuffer()) {
      const POINT p = GetAbsolutePosition();
      DrawStripFramePlain(1, hdc, 0, BitmapImage(), p.x, p.y);
    }
    for (const auto& c : m_children) {
      if (auto* button = dynamic_cast<CKVButton*>(c.get()))
        button->DrawState();
      else
        c->Draw();
    }
  }
  m_bDrawFree = 1;
  return 0;
}

int CKVLoginItem::OnChildNotify(int, CKVin* child) {
  // A disabled row refuses its children's clicks with -1.
  if (!m_bEnabled) return -1;
  // State 2 moves from the child to the row here, and the list then moves it from the row to
  // itself, so it climbs one level per call.
  if (child && child->m_nClickState == 2) {
    child->m_nClickState = 0;
    m_nClickState = 2;
  }
  // Only states 0 to 2 of a real child reach the list, always as code 0, which is not among the
  // codes the list passes on.
  if (child && child->m_nClickState >= 0 && child->m_nClickState <= 2 && m_pParentCtrl)
    m_pParentCtrl->OnChildNotify(0, this);
  return 0;
}

void CKVLoginItem::OnButton() {
  // A disabled row takes no clicks, on its children or on itself.
  if (!m_bEnabled) return;
  if (m_pParentCtrl) m_pParentCtrl->OnChildNotify(0, this);
}

// Both the press and the release report to the list, each as a click on this row.
void CKVLoginItem::OnLButtonDown(UINT, POINT) { OnButton(); }
void CKVLoginItem::OnLButtonUp(UINT, POINT) { OnButton(); }

void CKVLoginItem::OnLButtonDblClk(UINT flags, POINT pt) {
  // Double clicks reach the base handler only while the row is enabled.
  if (m_bEnabled) CKVListRow::OnLButtonDblClk(flags, pt);
}

}  // namespace beamora::sender::ui
