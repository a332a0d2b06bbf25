#pragma once
// DialogKind::kAccessPointList (the networks the PC may join) and kAccessPointChoice (the home
// router the receiver is to join): the networks a scan found, the rows the list shows of them, the
// name-prefix filter, the column sort and the rescan, which runs off the window thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccessPoint.h"
#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class NetworkScan;

struct AccessPointListRequest {
  std::vector<AccessPoint> scanned{};  // what the list starts with
  // Name prefixes, separated by ';', of the networks the list opens with; empty: every network.
  std::wstring nameFilter{};
  std::string excluded{};  // a network the unfiltered list (after a rescan) leaves out
};

struct AccessPointListResult {
  // The row taken by Connect (OK), Enter or a double click; -1 none; 0 when the dialog ended
  // without taking one.
  int selected = 0;
  // The network of the row selected names; none when there is no such row.
  std::optional<AccessPoint> network{};
};

class AccessPointList : public CommonDlgKind {
 public:
  explicit AccessPointList(CKVCommonDlg& dialog);
  ~AccessPointList() override;  // waits for a scan that still runs

  void SetRequest(AccessPointListRequest request);
  AccessPointListResult Result() const;
  // Splits text at ';' into name prefixes; their number, -1 for an empty text (the filter is
  // then kept as it was).
  int SetNameFilter(const std::wstring& text);

  // Every scanned network in the library's order, and the rows of the list.
  const std::vector<AccessPoint>& Scanned() const { return scanned_; }
  const std::vector<AccessPoint>& Shown() const { return shown_; }
  // The row's network; null when there is no such row.
  const AccessPoint* ShownAt(int row) const;

  // The scanned networks into the rows (filtered: by the name prefixes); their number.
  int Fill(bool filtered);
  void SortByName(bool descending);
  // Scans on a worker thread while the window thread keeps serving its messages; one scan at
  // a time in the process. Returns once the scan ended or the dialog was ended meanwhile.
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  void Scan();

  static std::vector<std::wstring> SplitNameFilter(const std::wstring& text);
  // Which of the scanned networks the list shows, in order.
  static std::vector<size_t> ShownNetworks(const std::vector<AccessPoint>& scanned,
                                           const std::vector<std::wstring>& prefixes, bool filtered,
                                           const std::string& excluded);
  static int SignalImage(int quality, int secured);
  static bool IsScanRunning();

  void BeforeBuild() override;
  void SetUpList(beamora::ui::HWND list) override;
  std::optional<int> OnButton(int id) override;
  void OnColumnClick(int column) override;
  void OnEnd() override;

 private:
  void InsertRows();
  void Refresh();
  void EndScan();

  std::vector<AccessPoint> scanned_;
  std::vector<AccessPoint> shown_;
  std::string excluded_;
  std::wstring nameFilter_;
  std::vector<std::wstring> prefixes_;
  bool descending_ = true;  // the order the next column click sorts in, flipped first
  std::unique_ptr<NetworkScan> scan_;
};

}  // namespace beamora::sender::ui
