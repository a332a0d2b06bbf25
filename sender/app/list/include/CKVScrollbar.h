#pragma once
// The vertical scrollbar of a skinned list, drawn into the owner's back buffer from skin images:
// a stretched track, an up and a down button at the ends, and a thumb of a top cap, a body and a
// bottom cap whose length is a page's share of the track. It scrolls by whole rows: the buttons,
// a click on the track beside the thumb and each step of a thumb drag move the first visible row
// by one and tell the owner's dispatcher (code 2 in the main window), which copies the row into
// the list and redraws.
//
// Coordinates of the thumb are the scrollbar's client coordinates; the track runs from 15 to
// the client height - 15. The list is borrowed and outlives the scrollbar. GUI thread only.

#include <cstdint>

#include "CKVContainer.h"
#include "CKVin.h"
#include "SkinLayoutRecord.h"

namespace beamora::sender::ui {

class CKVListView;

// The scrollbar's parts.
inline constexpr uint32_t kScrollUpId = 10306;
inline constexpr uint32_t kScrollDownId = 10307;
inline constexpr uint32_t kScrollTrackId = 10308;
inline constexpr uint32_t kScrollThumbTopId = 10309;
inline constexpr uint32_t kScrollThumbBodyId = 10310;
inline constexpr uint32_t kScrollThumbBottomId = 10311;
inline constexpr int kScrollTrackImage = 5124;
// The track's ends: the buttons' height less their shadow.
inline constexpr int kScrollEnd = 15;
inline constexpr int kScrollThumbWidth = 17;

class CKVScrollbar : public CKVin, public CKVContainer {
 public:
  CKVScrollbar();
  ~CKVScrollbar() override;

  // -1 without a list; else draws track, buttons and thumb for the list's rows and page.
  int Draw() override;
  // The up and down buttons' clicks (code 1).
  int OnChildNotify(int code, CKVin* part) override;
  // The list's first visible row changed elsewhere: follow it.
  int OnChildUpdate(int code, CKVin* list) override;

  // The window (which must have its owner set) and the parts.
  bool CreateParts();
  // One row down when there is one; true when the first visible row moved.
  bool LineDown();
  // A click on the track at client y: one row towards it, then the owner is told.
  void PageAtPoint(int y);
  // The parts at the scrollbar's place (x, y) in the owner's back buffer.
  void DrawParts(beamora::ui::HDC dc, int x, int y);

  // The client height the track and thumb are laid out in.
  int ClientHeight() const { return Height(); }
  // True when the thumb covers the whole track.
  bool ThumbFillsTrack() const;
  // The row counts of the list (0 without one).
  int Rows() const;
  int Page() const;

  CKVListView* m_pList = nullptr;
  int32_t m_nFirstVisible = 0;
  RECT m_rcStart{};
  RECT m_rcThumb{};
  float m_fStep = 0;
  uint8_t m_bDrawFree = 1;
  int32_t m_nPressY = 0;
  int32_t m_bMoved = 0;
  uint32_t m_dwPressTick = 0;
  uint32_t m_dwSettleTick = 0;
  uint32_t m_dwMoveTick = 0;
  uint32_t m_dwTimerTick = 0;
  POINT m_ptLastMove{};

 protected:
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;

 private:
  // Tells the owner that the first visible row changed (or was asked to).
  void NotifyOwner();
  // Keeps the thumb inside the track after a part was placed.
  void ClampThumb();
  CKVin* Part(uint32_t id) const;
};

}  // namespace beamora::sender::ui
