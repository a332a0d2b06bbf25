#pragma once
// What a skinned list knows of each of its rows: the row's place, its enabled, check and
// connected flags, and the presentation client that serves its receiver. The list tells the row
// kinds apart by element class name ("CKVLoginItem", "CKVProjectorItem", "CKVAPItem"); a row of
// the last two kinds is a plain CKVListRow with that class name, drawn from its own bitmap.
//
// The client is borrowed: whoever created the row owns it and keeps it alive as long as the row.
// GUI thread only.

#include <cstdint>

#include "CKVContainer.h"
#include "CKVin.h"

class QZSClient;

namespace beamora::sender::ui {

inline constexpr wchar_t kClassListView[] = L"CKVListView";
inline constexpr wchar_t kClassLoginItem[] = L"CKVLoginItem";
inline constexpr wchar_t kClassProjectorItem[] = L"CKVProjectorItem";
inline constexpr wchar_t kClassAPItem[] = L"CKVAPItem";
inline constexpr wchar_t kClassScrollbar[] = L"CKVScrollbar";

class CKVListRow : public CKVin, public CKVContainer {
 public:
  CKVListRow();
  ~CKVListRow() override;

  bool IsLoginItem() const { return m_strClass == kClassLoginItem; }
  bool IsProjectorItem() const { return m_strClass == kClassProjectorItem; }
  bool IsAPItem() const { return m_strClass == kClassAPItem; }

  uint8_t m_bEnabled = 1;
  uint8_t m_bDrawFree = 1;
  int32_t m_nRowIndex = 0;   // the row's position, written by the list's layout
  int32_t m_nItemIndex = 0;  // the same position, kept by the item kinds for their own use
  uint8_t m_bConnected = 0;  // 1 while the row's receiver is connected
  uint8_t m_bChecked = 0;    // projector rows: 1 when the user ticked the row
  QZSClient* m_pClient = nullptr;
};

}  // namespace beamora::sender::ui
