/*
 * Shows the receivers that a dialog host reports in a two-column list, which can be sorted and
 * refreshed. entries_ holds pairs of a wide name and a UTF-8 address. Fill rebuilds the list
 * control from entries_, Sort reorders it for the clicked column and refills, and Refresh asks the
 * host for new entries. listReady_ is false only while Refresh runs, and OnButton uses it to
 * refuse a refresh started during another refresh.
 */
#include "ReceiverList.h"

#include <arpa/inet.h>

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "ExchangeSort.h"
#include "beamora/base/Text.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr int kRefreshButton = 10223;

uint32_t HostOrderAddress(const std::string& text) { return ntohl(::inet_addr(text.c_str())); }

}  // namespace

void ReceiverList::Fill() {
  HWND list = dialog_.Item(kIdList);
  if (!list) return;
  bui::SendMessage(list, bui::LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < entries_.size(); ++i) {
    bui::LVITEM it;
    it.mask = bui::LVIF_TEXT;
    it.iItem = static_cast<int>(i);
    // The address goes in the first column and the name in the second, which is the reverse of the
    // pair's order.
    it.pszText = base::Utf8ToWide(entries_[i].second);
    bui::SendMessage(list, bui::LVM_INSERTITEMW, 0, reinterpret_cast<bui::LPARAM>(&it));
    bui::LVITEM sub;
    sub.iSubItem = 1;
    sub.pszText = entries_[i].first;
    bui::SendMessage(list, bui::LVM_SETITEMTEXTW, i, reinterpret_cast<bui::LPARAM>(&sub));
  }
  // The first row starts out selected, so Enter has a row to confirm without a click.
  if (!entries_.empty()) {
    bui::LVITEM state;
    state.mask = bui::LVIF_STATE;
    state.state = state.stateMask = bui::LVIS_SELECTED;
    bui::SendMessage(list, bui::LVM_SETITEMSTATE, 0, reinterpret_cast<bui::LPARAM>(&state));
  }
}

void ReceiverList::Sort(bool descending, int column) {
  if (column == 0)
    ExchangeSort(entries_, descending, [](const Entry& a, const Entry& b) {
      const uint32_t x = HostOrderAddress(a.second), y = HostOrderAddress(b.second);
      // ExchangeSort expects a three-way result (negative, zero or positive), like the compare
      // call in the other branch.
      return x == y ? 0 : (x < y ? -1 : 1);
    });
  else
    ExchangeSort(entries_, descending,
                 [](const Entry& a, const Entry& b) { return a.first.compare(b.first); });
  Fill();
}

void ReceiverList::Refresh() {
  listReady_ = false;
  // The old rows are cleared before the host is asked, so the list stays empty while the query
  // runs. If there is no host, entries_ keeps its old rows and Fill shows them again.
  bui::SendMessage(dialog_.Item(kIdList), bui::LVM_DELETEALLITEMS, 0, 0);
  if (DialogHost* host = dialog_.Setup().host) host->QueryReceiverInfo(entries_);
  Fill();
  listReady_ = true;
}

void ReceiverList::SetUpList(HWND) {
  dialog_.AddListColumn(0, 65264, 120);
  dialog_.AddListColumn(1, 65265, 175);
  Fill();
}

std::optional<int> ReceiverList::OnButton(int id) {
  if (id != kRefreshButton) return std::nullopt;
  // A refresh while the list is being refilled is refused.
  if (!listReady_) return -1;
  Refresh();
  return 0;
}

bool ReceiverList::OnEnter() {
  dialog_.ConfirmListRow(true);
  return true;
}

void ReceiverList::OnColumnClick(int column) {
  if (column != 0 && column != 1) return;
  // Each column keeps its own direction, so clicking the same column again reverses its order.
  descending_[column] = !descending_[column];
  Sort(descending_[column], column);
}

}  // namespace beamora::sender::ui
