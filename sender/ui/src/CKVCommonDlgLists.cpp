// The receiver list of the popup dialog (kind 2): its rows, their refresh and column sorts.

#include <arpa/inet.h>

#include <utility>

#include "CKVCommonDlg.h"
#include "ExchangeSort.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

uint32_t HostOrderAddress(const std::string& text) { return ntohl(::inet_addr(text.c_str())); }

}  // namespace

void CKVCommonDlg::FillServerList() { InsertServerRows(); }

// Rebuilds list 1009 from m_servers. Column 0 shows the address text (.second, converted from
// UTF-8) and column 1 shows .first. The first row is then selected, so Enter has a row to confirm.
void CKVCommonDlg::InsertServerRows() {
  HWND list = Item(1009);
  if (!list) return;
  bui::SendMessage(list, bui::LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < m_servers.size(); ++i) {
    bui::LVITEM it;
    it.mask = bui::LVIF_TEXT;
    it.iItem = static_cast<int>(i);
    it.pszText = base::Utf8ToWide(m_servers[i].second);
    bui::SendMessage(list, bui::LVM_INSERTITEMW, 0, reinterpret_cast<bui::LPARAM>(&it));
    bui::LVITEM sub;
    sub.iSubItem = 1;
    sub.pszText = m_servers[i].first;
    bui::SendMessage(list, bui::LVM_SETITEMTEXTW, i, reinterpret_cast<bui::LPARAM>(&sub));
  }
  if (!m_servers.empty()) {
    bui::LVITEM state;
    state.mask = bui::LVIF_STATE;
    state.state = state.stateMask = bui::LVIS_SELECTED;
    bui::SendMessage(list, bui::LVM_SETITEMSTATE, 0, reinterpret_cast<bui::LPARAM>(&state));
  }
}

// Both comparers return -1, 0 or 1. Column 0 compares addresses as numbers, and any other column
// compares the wide text.
void CKVCommonDlg::SortServerEntries(bool descending, int column) {
  using Entry = std::pair<std::wstring, std::string>;
  if (column == 0)
    ExchangeSort(m_servers, descending, [](const Entry& a, const Entry& b) {
      const uint32_t x = HostOrderAddress(a.second), y = HostOrderAddress(b.second);
      return x == y ? 0 : (x < y ? -1 : 1);
    });
  else
    ExchangeSort(m_servers, descending,
                 [](const Entry& a, const Entry& b) { return a.first.compare(b.first); });
  InsertServerRows();
}

// The ready flag is cleared while the list is emptied and m_servers is handed to the host, and it
// is only set again after the rows are refilled.
void CKVCommonDlg::RefreshServers() {
  m_bListReady = 0;
  bui::SendMessage(Item(1009), bui::LVM_DELETEALLITEMS, 0, 0);
  if (m_pHost) m_pHost->QueryReceiverInfo(m_servers);
  FillServerList();
  m_bListReady = 1;
}

// The kind sees every column click first. Only kind 2 sorts here, and each click flips that
// column's flag, so repeated clicks alternate: a flag of 1 after the flip sorts descending.
void CKVCommonDlg::OnColumnClick(int column) {
  m_kind->OnColumnClick(column);
  if (m_nKind == 2 && column == 0) {
    m_bSortA ^= 1;
    SortServerEntries(m_bSortA == 1, 0);
  } else if (m_nKind == 2 && column == 1) {
    m_bSortB ^= 1;
    SortServerEntries(m_bSortB == 1, 1);
  }
}

}  // namespace beamora::sender::ui
