#pragma once
// A row of the skinned list for one receiver the sender logged in to: its address and network
// name as two texts, optional connect and disconnect buttons, and a background that shows
// whether the row is selected and whether its position is even or odd. The row reaches its
// receiver through the presentation client it borrows (see CKVListRow). Each row's client may
// write a log of its own, named after the receiver, in the folder the settings file names.
// GUI thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "CKVListRow.h"
#include "SkinLayoutRecord.h"

struct ReceiverRecord;

namespace beamora::sender::ui {

class CKVListView;

// The width and height of a login row.
inline constexpr int kLoginRowWidth = 316;
inline constexpr int kLoginRowHeight = 20;

// Background images: the selected row, an even row, an odd row.
inline constexpr int kRowSelectedImage = 5110;
inline constexpr int kRowEvenImage = 5111;
inline constexpr int kRowOddImage = 5112;

// The row layout: the address and network-name texts.
std::span<const SkinLayoutRecord> LoginItemLayout();

// What the settings file says about the clients' logs.
struct ClientLogSettings {
  std::filesystem::path folder;  // empty: no logs
  int level = 600;
  bool append = true;
};

class CKVLoginItem : public CKVListRow {
 public:
  // Log levels; a word outside these takes kDefaultLogLevel.
  static constexpr int kDefaultLogLevel = 600;
  // The longest receiver name a log file name keeps, in bytes.
  static constexpr size_t kMaxLogNameBytes = 64;

  CKVLoginItem();
  ~CKVLoginItem() override;

  int Draw() override;
  int OnChildNotify(int code, CKVin* child) override;

  // Creates the row's window and its children from the layout (LoginItemLayout unless set
  // before), then sets up the client's log and the children's looks. Parent and owner must be
  // set.
  bool CreateParts();
  // Shows the connect button while not connected, the disconnect button while connected.
  void UpdateConnectButtons();
  // The buttons' states and the texts' colours and captions from the client's status.
  void UpdateChildren();
  // Asks the client for the connection; when connected reads the receiver's record for its
  // network name and flags. -1 without a client, else 0.
  int RefreshConnection();
  // Points the client's log at "<LogFile>/<name>-<address>.log" as the settings file says.
  void ConfigureClientLog();
  // Takes the receiver's remote-input flag from its record into the client's connection fields.
  void ApplyReceiverRecord(const ReceiverRecord& record);

  // The settings file's log keys, read from file (section "Beamora_Sender").
  static ClientLogSettings ReadClientLogSettings(const std::filesystem::path& file);
  // The level of a "LogLevel" word (exact, case-sensitive), else kDefaultLogLevel.
  static int LogLevelOf(std::string_view word);
  // The receiver's name as one safe file-name part: no '/', '\' or control characters (each
  // becomes '_'), no leading dot, at most kMaxLogNameBytes bytes of whole UTF-8 characters.
  static std::string SafeLogName(std::string_view name);
  // The log file of a receiver inside folder; nullopt when the name is empty or the path would
  // leave the folder.
  static std::optional<std::filesystem::path> ClientLogPath(const std::filesystem::path& folder,
                                                            std::string_view name,
                                                            uint32_t address);
  // The dotted form of an address in network order.
  static std::wstring DottedAddress(uint32_t address);

  std::wstring m_strNetworkName;
  uint32_t m_dwAddress = 0;  // network order
  // The row layout; the list's creator may give one with buttons.
  std::span<const SkinLayoutRecord> m_layout;

 protected:
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnLButtonDblClk(UINT flags, POINT pt) override;

 private:
  void OnButton();
  CKVListView* List() const;
};

}  // namespace beamora::sender::ui
