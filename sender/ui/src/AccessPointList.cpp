/*
 * The popup dialog's list of Wi-Fi networks: it keeps the networks a scan found in scanned_,
 * copies the ones that pass the filter into shown_ (the rows), and gives each row a signal image.
 * Scan allows one scan in the whole process at a time. It blocks behind a wait cursor until the
 * scan returns, then fills the rows unfiltered. Refresh empties everything and scans again, and
 * OnEnd stops a running scan. The prefixes come from SetRequest, or from BeforeBuild, and must be
 * set before SetUpList fills the rows filtered.
 */
#include "AccessPointList.h"

#include <atomic>
#include <cwctype>
#include <utility>

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "ExchangeSort.h"
#include "NetworkScan.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr int kRefreshButton = 10258;

// One scan at a time in the whole process: the Wi-Fi library scans every adapter at once.
std::atomic<bool> g_scanRunning{false};

// Case-insensitive order of two network names (<0, 0, >0).
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = std::towlower(static_cast<wint_t>(a[i]));
    const auto y = std::towlower(static_cast<wint_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // Names that are equal up to the shorter length put the shorter one first: "net" comes before
  // "Net2" (-1).
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

AccessPointList::AccessPointList(CKVCommonDlg& dialog) : CommonDlgKind(dialog) {}

AccessPointList::~AccessPointList() { EndScan(); }

bool AccessPointList::IsScanRunning() { return g_scanRunning.load(); }

void AccessPointList::SetRequest(AccessPointListRequest request) {
  scanned_ = std::move(request.scanned);
  excluded_ = std::move(request.excluded);
  SetNameFilter(request.nameFilter);
}

AccessPointListResult AccessPointList::Result() const {
  AccessPointListResult result;
  result.selected = TakenRow();
  if (const AccessPoint* network = ShownAt(result.selected)) result.network = *network;
  return result;
}

const AccessPoint* AccessPointList::ShownAt(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= shown_.size()) return nullptr;
  return &shown_[static_cast<size_t>(row)];
}

void AccessPointList::Scan() {
  // exchange sets the flag and returns its old value, so a second dialog that finds it set returns
  // without scanning; only the dialog that set it clears it, in EndScan.
  if (scan_ || g_scanRunning.exchange(true)) return;
  scan_ = std::make_unique<NetworkScan>(dialog_.Setup().listAccessPoints);
  const bui::HCURSOR old = bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
  auto found = scan_->Wait();
  bui::SetCursor(old);
  // scan_ and the process-wide flag stay set here; the destructor's EndScan releases them.
  if (!found) return;  // the dialog ended meanwhile: the result is dropped
  scanned_ = std::move(*found);
  // The flag is released before the rows are filled, so the list is refreshable again once it
  // shows.
  EndScan();
  Fill(false);
}

void AccessPointList::EndScan() {
  if (!scan_) return;
  scan_.reset();
  g_scanRunning.store(false);
}

bool AccessPointList::OnEnter() {
  dialog_.ConfirmListRow(true);
  return true;
}

void AccessPointList::OnEnd() {
  if (scan_) scan_->Stop();
}

int AccessPointList::SignalImage(int quality, int secured) {
  // Quality 75 gives 3 bars and 80 also gives 3; a secured network (secured 1) adds 5, so 75
  // secured is image 8.
  const int bars = quality > 80 ? 4 : quality > 60 ? 3 : quality > 40 ? 2 : quality > 20 ? 1 : 0;
  return bars + (secured == 1 ? 5 : 0);
}

std::vector<std::wstring> AccessPointList::SplitNameFilter(const std::wstring& text) {
  std::vector<std::wstring> prefixes;
  if (text.empty()) return prefixes;
  // A filter that starts with ';' is one prefix, the whole text, semicolon included. Otherwise
  // "Ab;Cd;" gives {"Ab", "Cd"}, and "Ab;;Cd" gives an empty middle prefix, which matches every
  // name.
  if (text.front() == L';') return {text};
  size_t start = 0;
  for (size_t semi; (semi = text.find(L';', start)) != std::wstring::npos; start = semi + 1)
    prefixes.push_back(text.substr(start, semi - start));
  if (start < text.size()) prefixes.push_back(text.substr(start));
  return prefixes;
}

int AccessPointList::SetNameFilter(const std::wstring& text) {
  // An empty text keeps the previous filter and prefixes.
  if (text.empty()) return -1;
  nameFilter_ = text;
  prefixes_ = SplitNameFilter(text);
  return static_cast<int>(prefixes_.size());
}

std::vector<size_t> AccessPointList::ShownNetworks(const std::vector<AccessPoint>& scanned,
                                                   const std::vector<std::wstring>& prefixes,
                                                   bool filtered, const std::string& excluded) {
  std::vector<size_t> shown;
  // Without prefixes there is nothing to filter by: every network shows.
  const bool by_prefix = filtered && !prefixes.empty();
  for (size_t i = 0; i < scanned.size(); ++i) {
    const std::string& ssid = scanned[i].ssid;
    // Networks without a name never show.
    if (ssid.empty()) continue;
    if (by_prefix) {
      const std::wstring wide = base::Utf8ToWide(ssid);
      // A network matching several prefixes is one row.
      for (const std::wstring& p : prefixes)
        if (wide.compare(0, p.size(), p) == 0) {
          shown.push_back(i);
          break;
        }
    } else if (ssid != excluded) {
      shown.push_back(i);
    }
  }
  return shown;
}

int AccessPointList::Fill(bool filtered) {
  shown_.clear();
  // The rows are copies: row numbers, and so Result, index shown_, not scanned_.
  for (size_t i : ShownNetworks(scanned_, prefixes_, filtered, excluded_))
    shown_.push_back(scanned_[i]);
  InsertRows();
  return static_cast<int>(shown_.size());
}

void AccessPointList::InsertRows() {
  HWND list = dialog_.Item(kIdList);
  if (!list) return;
  bui::SendMessage(list, bui::LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < shown_.size(); ++i) {
    bui::LVITEM it;
    it.mask = bui::LVIF_TEXT | bui::LVIF_IMAGE;
    it.iItem = static_cast<int>(i);
    it.pszText = base::Utf8ToWide(shown_[i].ssid);
    it.iImage = SignalImage(shown_[i].quality, shown_[i].secured);
    bui::SendMessage(list, bui::LVM_INSERTITEMW, 0, reinterpret_cast<bui::LPARAM>(&it));
  }
  // wParam 0 makes row 0 the selected one.
  if (!shown_.empty()) {
    bui::LVITEM state;
    state.mask = bui::LVIF_STATE;
    state.state = state.stateMask = bui::LVIS_SELECTED;
    bui::SendMessage(list, bui::LVM_SETITEMSTATE, 0, reinterpret_cast<bui::LPARAM>(&state));
  }
}

void AccessPointList::SortByName(bool descending) {
  // Only the shown rows are sorted; the next Fill brings back the scan's order.
  ExchangeSort(shown_, descending, [](const AccessPoint& a, const AccessPoint& b) {
    return CompareNoCase(base::Utf8ToWide(a.ssid), base::Utf8ToWide(b.ssid));
  });
  InsertRows();
}

void AccessPointList::Refresh() {
  // While any scan runs, a click on Refresh changes nothing.
  if (scan_ || IsScanRunning()) return;  // the running scan fills the list
  bui::SendMessage(dialog_.Item(kIdList), bui::LVM_DELETEALLITEMS, 0, 0);
  scanned_.clear();
  shown_.clear();
  Scan();
}

void AccessPointList::BeforeBuild() {
  if (prefixes_.empty()) prefixes_ = SplitNameFilter(nameFilter_);
}

void AccessPointList::SetUpList(HWND) {
  dialog_.AddListColumn(0, 65252, 295);
  dialog_.BuildListImageList();
  // The opening rows are filtered; the rows after a scan are not (Fill(false)).
  Fill(true);
}

std::optional<int> AccessPointList::OnButton(int id) {
  // Other button ids give nullopt; Refresh gives 0.
  if (id != kRefreshButton) return std::nullopt;
  Refresh();
  return 0;
}

void AccessPointList::OnColumnClick(int column) {
  if (column != 0) return;
  // The flip comes before the sort, so each click reverses the previous order.
  descending_ = !descending_;
  SortByName(descending_);
}

}  // namespace beamora::sender::ui
