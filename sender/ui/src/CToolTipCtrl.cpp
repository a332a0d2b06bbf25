/*
 * Wraps a common tooltip control through its messages, and gives a control a tooltip that is made
 * on first use. ShowControlTooltip adds one tool covering the control's client area the first
 * time, then updates its text and activates it; RelayToControlTooltip passes mouse messages on.
 * Either call creates the tooltip, which stays inactive until shown.
 */
#include "CToolTipCtrl.h"

#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

bool CToolTipCtrl::Create(bui::HWND parent) {
  bui::InitCommonControls();
  return CreateEx(bui::WS_EX_TOOLWINDOW | bui::WS_EX_TOPMOST, bui::TOOLTIPS_CLASS, L"",
                  bui::WS_POPUP, bui::RECT{0, 0, 0, 0},
                  parent ? bui::GetAncestor(parent, bui::GA_ROOT) : nullptr, 0);
}

void CToolTipCtrl::Activate(bool on) { SendMessage(bui::TTM_ACTIVATE, on ? 1 : 0, 0); }

int CToolTipCtrl::GetToolCount() { return static_cast<int>(SendMessage(bui::TTM_GETTOOLCOUNT)); }

bool CToolTipCtrl::AddTool(bui::HWND hwnd, bui::UINT_PTR id, const bui::RECT& rect,
                           std::wstring_view text) {
  bui::TOOLINFO info;
  info.hwnd = hwnd;
  info.uId = id;
  info.rect = rect;
  info.lpszText = text;
  return SendMessage(bui::TTM_ADDTOOLW, 0, reinterpret_cast<bui::LPARAM>(&info)) != 0;
}

void CToolTipCtrl::UpdateTipText(std::wstring_view text, bui::HWND hwnd, bui::UINT_PTR id) {
  bui::TOOLINFO info;
  info.hwnd = hwnd;
  info.uId = id;
  info.lpszText = text;
  SendMessage(bui::TTM_UPDATETIPTEXTW, 0, reinterpret_cast<bui::LPARAM>(&info));
}

void CToolTipCtrl::RelayEvent(bui::MSG* msg) {
  SendMessage(bui::TTM_RELAYEVENT, 0, reinterpret_cast<bui::LPARAM>(msg));
}

}  // namespace beamora::sender::ui

namespace beamora::sender::ui {
namespace bui = beamora::ui;
namespace {
void EnsureTooltip(std::unique_ptr<CToolTipCtrl>& tooltip, bui::HWND control) {
  if (tooltip) return;
  tooltip = std::make_unique<CToolTipCtrl>();
  // The object is kept even if its window fails, so later calls see a null m_hWnd and do nothing
  // instead of trying again.
  if (tooltip->Create(control)) tooltip->Activate(false);
}
}  // namespace

void ShowControlTooltip(std::unique_ptr<CToolTipCtrl>& tooltip, bui::HWND control,
                        const std::wstring& text) {
  EnsureTooltip(tooltip, control);
  if (!tooltip->m_hWnd) return;
  // Only the first call adds tool id 1 with the current client rectangle; later calls keep that
  // rectangle even if the control is resized.
  if (tooltip->GetToolCount() == 0) {
    bui::RECT rc;
    bui::GetClientRect(control, &rc);
    tooltip->AddTool(control, 1, rc, text);
  }
  tooltip->UpdateTipText(text, control, 1);
  tooltip->Activate(true);
}

void RelayToControlTooltip(std::unique_ptr<CToolTipCtrl>& tooltip, bui::HWND control,
                           bui::MSG* msg) {
  EnsureTooltip(tooltip, control);
  if (tooltip->m_hWnd) tooltip->RelayEvent(msg);
}

}  // namespace beamora::sender::ui
