#pragma once
// DialogKind::kReceiverList: the receivers a search found, as address and device-name rows, their
// refresh through the host and the sort of either column.

#include <string>
#include <utility>
#include <vector>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

// A receiver's row: its device name and its address as dotted text.
using ReceiverListEntry = std::pair<std::wstring, std::string>;

struct ReceiverListRequest {
  std::vector<ReceiverListEntry> entries{};  // the rows the list opens with
};

struct ReceiverListResult {
  // The receivers in the order shown last (sorted or refreshed meanwhile).
  std::vector<ReceiverListEntry> entries{};
  // The row taken by Connect, Enter or a double click, into entries; -1 none; 0 when the
  // dialog ended without taking one.
  int selected = 0;
};

class ReceiverList : public CommonDlgKind {
 public:
  using Entry = ReceiverListEntry;
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(ReceiverListRequest request) { entries_ = std::move(request.entries); }
  ReceiverListResult Result() const { return {entries_, TakenRow()}; }
  // The entries into the rows.
  void Fill();
  // Column 0 by address, numerically; column 1 by name. Equal entries keep their order.
  void Sort(bool descending, int column);

  void SetUpList(beamora::ui::HWND list) override;
  std::optional<int> OnButton(int id) override;
  void OnColumnClick(int column) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  bool ListReady() const override { return listReady_; }

 private:
  void Refresh();

  std::vector<Entry> entries_;
  // False while a refresh refills the rows: no row may be taken nor another refresh start.
  bool listReady_ = true;
  // The order the next click on each column sorts in, flipped first.
  bool descending_[2] = {true, true};
};

}  // namespace beamora::sender::ui
