#pragma once
// The dialog framework's wrapper of the platform tooltip control, as far as the skinned controls
// use it: one tool per control, its text, on and off, and the relayed mouse messages.

#include <memory>
#include <string>
#include <string_view>

#include "beamora/ui/Controls.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

class CToolTipCtrl : public beamora::ui::CWnd {
 public:
  // A hidden tooltip window owned by parent's top-level window.
  bool Create(beamora::ui::HWND parent);
  void Activate(bool on);
  int GetToolCount();
  bool AddTool(beamora::ui::HWND hwnd, beamora::ui::UINT_PTR id, const beamora::ui::RECT& rect,
               std::wstring_view text);
  void UpdateTipText(std::wstring_view text, beamora::ui::HWND hwnd, beamora::ui::UINT_PTR id);
  void RelayEvent(beamora::ui::MSG* msg);
};

}  // namespace beamora::sender::ui

namespace beamora::sender::ui {

// What the skinned controls do to show their tip: the control made on first use (and switched
// off), one tool with id 1 over the control's client area, its text, then on.
void ShowControlTooltip(std::unique_ptr<CToolTipCtrl>& tooltip, beamora::ui::HWND control,
                        const std::wstring& text);
// Makes the control on first use (switched off), then hands it the message.
void RelayToControlTooltip(std::unique_ptr<CToolTipCtrl>& tooltip, beamora::ui::HWND control,
                           beamora::ui::MSG* msg);

}  // namespace beamora::sender::ui
