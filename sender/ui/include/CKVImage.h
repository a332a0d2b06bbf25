#pragma once
// A static image or animation frame of a strip, with a tooltip over its named hover areas.

#include <memory>

#include "CKVin.h"
#include "CToolTipCtrl.h"

namespace beamora::sender::ui {

class CKVImage : public CKVin {
 public:
  CKVImage();
  ~CKVImage() override;

  // Frame m_nFrame of the strip with the magenta key at the absolute position, when visible;
  // nothing without an image.
  int Draw() override;
  // id != 0 takes "BITMAP" resource id, 0 drops the bitmap image; both reset the frame count to
  // the layout's. The owner swaps state images with it.
  void SetBitmapResource(int id);
  void ShowTooltip(const std::wstring& text);
  bool PreTranslateMessage(beamora::ui::MSG* msg) override;
  // True over the areas whose tip the main window shows: the right part of the second
  // connection image and the screen of the TV image (client coordinates).
  bool InHoverArea(POINT pt) const;
  CToolTipCtrl* Tooltip() const { return m_pTooltip.get(); }

  int32_t m_nFrame = 0;
  int32_t m_bHovering = 0;
  int32_t m_bTracking = 0;

 protected:
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnMouseHover(UINT flags, POINT pt) override;
  void OnMouseLeave() override;

 private:
  std::unique_ptr<CToolTipCtrl> m_pTooltip;
};

}  // namespace beamora::sender::ui
