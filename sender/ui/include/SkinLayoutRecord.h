#pragma once
// The compiled layout of a skinned window: one fixed-size record per control, read from the first
// record up to the terminator (control id 0). Popup dialogs pick their table by dialog kind.

#include <cstdint>
#include <span>
#include <string>

#include "DialogKind.h"

namespace beamora::sender::ui {

struct SkinLayoutRecord {
  int32_t nId;            // child-window id; 0 only in the terminator
  char16_t szName[128];   // element name, e.g. AP_TITLE_TEXT; compared exactly
  char16_t szClass[128];  // which control the record becomes
  int32_t x;
  int32_t y;
  int32_t w;  // a button strip of n frames: the whole strip, one frame is w / n
  int32_t h;
  char16_t szImageType[6];  // exactly "PNG": a PNG resource; anything else: a bitmap resource
  int32_t nImageId;         // 0: no image
  int32_t nFrames;
  char16_t szCaption[512];  // English default, translated when built
  int32_t nTooltipId;       // string-table id, 0: none
  int32_t nVisible;         // read by the main window's creators only

  bool IsTerminator() const { return nId == 0; }
  bool NameIs(std::u16string_view name) const { return std::u16string_view(szName) == name; }
  bool ClassIs(std::u16string_view cls) const { return std::u16string_view(szClass) == cls; }
  bool IsPng() const { return std::u16string_view(szImageType) == u"PNG"; }
  std::string Name() const;  // UTF-8
  std::wstring Caption() const;
  // Field by field, the texts' whole arrays included (the compiled tables zero their tails).
  friend bool operator==(const SkinLayoutRecord&, const SkinLayoutRecord&) = default;
};

// One table of a numbered family, as the layout generator lists a data file's "[name N]" tables
// (the popup dialogs' tables by dialog kind); table holds the terminator too.
struct NumberedLayoutTable {
  int number;
  std::span<const SkinLayoutRecord> table;
};

// The builder's working array: a table holds at most 31 controls and its terminator.
inline constexpr int kLayoutCapacity = 32;
using LayoutArray = SkinLayoutRecord[kLayoutCapacity];

// The compiled table of a popup dialog kind, terminator included; empty for a kind without one.
std::span<const SkinLayoutRecord> PopupLayoutTable(DialogKind kind);

// Copies the kind's table whole, terminator included, into the working array. False (and nothing
// copied) for a kind without a table; the empty kinds have a terminator-only table.
bool SelectLayoutTable(DialogKind kind, LayoutArray& destination);

}  // namespace beamora::sender::ui
