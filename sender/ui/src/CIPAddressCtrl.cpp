/*
 * Wraps an address-entry child window: Create makes it as a child of the given parent, and
 * SetAddress and GetAddress pass the packed 32-bit address to and from it by message.
 */
#include "CIPAddressCtrl.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

bool CIPAddressCtrl::Create(uint32_t style, const bui::RECT& rect, bui::HWND parent, bui::UINT id) {
  bui::InitCommonControls();
  return CreateEx(0, bui::WC_IPADDRESS, L"", style | bui::WS_CHILD, rect, parent, id);
}

void CIPAddressCtrl::SetAddress(uint32_t address) {
  SendMessage(bui::IPM_SETADDRESS, 0, static_cast<bui::LPARAM>(address));
}

int CIPAddressCtrl::GetAddress(uint32_t* address) {
  bui::DWORD a = 0;
  const int filled =
      static_cast<int>(SendMessage(bui::IPM_GETADDRESS, 0, reinterpret_cast<bui::LPARAM>(&a)));
  // A null out pointer is allowed, so a caller can ask only for the returned count.
  if (address) *address = a;
  return filled;
}

}  // namespace beamora::sender::ui
