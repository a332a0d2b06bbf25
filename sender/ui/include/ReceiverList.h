#pragma once
// Dialog kind 2: the receivers a search found, as address and device-name rows, their refresh
// through the host and the sort of either column.

#include <string>
#include <utility>
#include <vector>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class ReceiverList : public CommonDlgKind {
 public:
  // Device name, address text.
  using Entry = std::pair<std::wstring, std::string>;
  using CommonDlgKind::CommonDlgKind;

  // The rows the list opens with, before the dialog runs; in the order shown once it has run.
  void SetEntries(std::vector<Entry> entries) { entries_ = std::move(entries); }
  const std::vector<Entry>& Entries() const { return entries_; }
  // The entries into the rows.
  void Fill();
  // Column 0 by address, numerically; column 1 by name. Equal entries keep their order.
  void Sort(bool descending, int column);

  void SetUpList(beamora::ui::HWND list) override;
  std::optional<int> OnButton(int id) override;
  void OnColumnClick(int column) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;

 private:
  void Refresh();

  std::vector<Entry> entries_;
  // The order the next click on each column sorts in, flipped first.
  bool descending_[2] = {true, true};
};

}  // namespace beamora::sender::ui
