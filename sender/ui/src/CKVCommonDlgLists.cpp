// The list kinds of the popup dialog: the access-point scan and its modal wait, the rows of the
// access-point and receiver lists, their column sorts and the name-prefix filter.

#include <arpa/inet.h>

#include <atomic>
#include <cwctype>
#include <utility>

#include <boost/thread/thread.hpp>

#include "CKVCommonDlg.h"
#include "beamora/base/Event.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

// One scan at a time in the whole process: the Wi-Fi library scans every adapter at once.
std::atomic<bool> g_scanRunning{false};

std::wstring SsidOf(const SAPInfo& ap) {
  return base::Utf8ToWide(std::string(ap.szSSID, strnlen(ap.szSSID, sizeof ap.szSSID)));
}

// Case-insensitive order of two network names (<0, 0, >0).
int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = std::towlower(static_cast<wint_t>(a[i]));
    const auto y = std::towlower(static_cast<wint_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

uint32_t HostOrderAddress(const std::string& text) { return ntohl(::inet_addr(text.c_str())); }

// The exchange sort every list column uses: equal entries are never swapped, so they keep
// their order in either direction.
template <typename T, typename Compare>
void ExchangeSort(std::vector<T>& v, bool descending, Compare compare) {
  for (size_t n = v.size(); n-- > 1;)
    for (size_t i = 0; i < n; ++i) {
      const int c = compare(v[i], v[i + 1]);
      if (descending ? c < 0 : c > 0) std::swap(v[i], v[i + 1]);
    }
}

}  // namespace

// What the scan thread shares with the dialog: only its result, handed over through the event.
struct CKVCommonDlg::ScanState {
  struct Shared {
    base::Event done{base::Event::Mode::kAutoReset};
    std::atomic<bool> finished{false};
    APList result;  // written before finished is set, read only after
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  boost::thread thread;
};

bool CKVCommonDlg::IsScanRunning() { return g_scanRunning.load(); }

void CKVCommonDlg::StartApScan() {
  if (m_scan || g_scanRunning.exchange(true)) return;
  m_scan = std::make_shared<ScanState>();
  auto shared = m_scan->shared;
  // The thread gets copies: it never touches the dialog, which may be gone before it ends.
  m_scan->thread = boost::thread([shared, list = m_listAccessPoints] {
    APList found;
    if (list) {
      list(found);
    } else {
      CWlanjoin wlan;
      wlan.ListAP(found, 1);
    }
    shared->result = std::move(found);
    shared->finished.store(true);
    shared->done.Set();
  });
  const bui::HCURSOR old = bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
  bui::PumpedWaitForEvent(shared->done, base::kInfinite, bui::PumpMode::kAllMessages);
  bui::SetCursor(old);
  if (!shared->finished.load()) return;  // the dialog ended meanwhile: the result is dropped
  m_scanned = std::move(shared->result);
  JoinScan();
  FillApList(false);
}

void CKVCommonDlg::EndScanWait() {
  if (m_scan) m_scan->shared->done.Set();
  EndFactsWait();
}

void CKVCommonDlg::JoinScan() {
  if (!m_scan) return;
  // The library's own time-out bounds this.
  if (m_scan->thread.joinable()) m_scan->thread.join();
  m_scan.reset();
  g_scanRunning.store(false);
}

void CKVCommonDlg::OnOK() {
  EndScanWait();
  CDialog::OnOK();
}

void CKVCommonDlg::OnCancel() {
  EndScanWait();
  CDialog::OnCancel();
}

int CKVCommonDlg::SignalImage(int quality, int secured) {
  const int bars = quality > 80 ? 4 : quality > 60 ? 3 : quality > 40 ? 2 : quality > 20 ? 1 : 0;
  return bars + (secured == 1 ? 5 : 0);
}

std::vector<std::wstring> CKVCommonDlg::SplitNameFilter(const std::wstring& text) {
  std::vector<std::wstring> prefixes;
  if (text.empty()) return prefixes;
  if (text.front() == L';') return {text};
  size_t start = 0;
  for (size_t semi; (semi = text.find(L';', start)) != std::wstring::npos; start = semi + 1)
    prefixes.push_back(text.substr(start, semi - start));
  if (start < text.size()) prefixes.push_back(text.substr(start));
  return prefixes;
}

int CKVCommonDlg::SetNameFilter(const std::wstring& text) {
  if (text.empty()) return -1;
  m_strNameFilter = text;
  m_namePrefixes = SplitNameFilter(text);
  return static_cast<int>(m_namePrefixes.size());
}

std::vector<size_t> CKVCommonDlg::ShownNetworks(const APList& scanned,
                                                const std::vector<std::wstring>& prefixes,
                                                bool filtered, const std::string& excluded) {
  std::vector<size_t> shown;
  // Without prefixes there is nothing to filter by: every network shows.
  const bool by_prefix = filtered && !prefixes.empty();
  for (size_t i = 0; i < scanned.size(); ++i) {
    const std::string ssid(scanned[i].szSSID, strnlen(scanned[i].szSSID, sizeof scanned[i].szSSID));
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

int CKVCommonDlg::FillApList(bool filtered) {
  m_shown.clear();
  for (size_t i : ShownNetworks(m_scanned, m_namePrefixes, filtered, m_strExcludedAp))
    m_shown.push_back(m_scanned[i]);
  InsertApRows();
  return static_cast<int>(m_shown.size());
}

void CKVCommonDlg::InsertApRows() {
  HWND list = Item(1009);
  if (!list) return;
  bui::SendMessage(list, bui::LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < m_shown.size(); ++i) {
    bui::LVITEM it;
    it.mask = bui::LVIF_TEXT | bui::LVIF_IMAGE;
    it.iItem = static_cast<int>(i);
    it.pszText = SsidOf(m_shown[i]);
    it.iImage = SignalImage(m_shown[i].nQuality, m_shown[i].nSecured);
    bui::SendMessage(list, bui::LVM_INSERTITEMW, 0, reinterpret_cast<bui::LPARAM>(&it));
  }
  if (!m_shown.empty()) {
    bui::LVITEM state;
    state.mask = bui::LVIF_STATE;
    state.state = state.stateMask = bui::LVIS_SELECTED;
    bui::SendMessage(list, bui::LVM_SETITEMSTATE, 0, reinterpret_cast<bui::LPARAM>(&state));
  }
}

void CKVCommonDlg::FillServerList() { InsertServerRows(); }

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

void CKVCommonDlg::SortApListByName(bool descending) {
  ExchangeSort(m_shown, descending, [](const SAPInfo& a, const SAPInfo& b) {
    return CompareNoCase(SsidOf(a), SsidOf(b));
  });
  InsertApRows();
}

void CKVCommonDlg::RefreshServers() {
  m_bListReady = 0;
  bui::SendMessage(Item(1009), bui::LVM_DELETEALLITEMS, 0, 0);
  if (m_pHost) m_pHost->QueryReceiverInfo(m_servers);
  FillServerList();
  m_bListReady = 1;
}

void CKVCommonDlg::RefreshAccessPoints() {
  if (m_scan || IsScanRunning()) return;  // the running scan fills the list
  bui::SendMessage(Item(1009), bui::LVM_DELETEALLITEMS, 0, 0);
  m_scanned.clear();
  m_shown.clear();
  StartApScan();
}

void CKVCommonDlg::OnColumnClick(int column) {
  if ((m_nKind == 1 || m_nKind == 19) && column == 0) {
    m_bSortA ^= 1;
    SortApListByName(m_bSortA == 1);
  } else if (m_nKind == 2 && column == 0) {
    m_bSortA ^= 1;
    SortServerEntries(m_bSortA == 1, 0);
  } else if (m_nKind == 2 && column == 1) {
    m_bSortB ^= 1;
    SortServerEntries(m_bSortB == 1, 1);
  }
}

}  // namespace beamora::sender::ui
