/*
 * Keeps the list's rows as owned children in display order and lays them out on each Draw. Rows
 * before the first visible one or past a page are hidden, and the rest are stacked from y 0 with
 * their own heights and renumbered. Row clicks come up through OnChildNotify, which records the
 * selected row and hands the list to the top owner's handler. The stop and repeat operations walk
 * the rows by index and act on their borrowed clients, skipping busy or disconnected ones. Rows
 * removed while RefreshLoginItems runs wait in detached_ until the outermost walk ends.
 */
#include "CKVListView.h"

#include <algorithm>

#include "CKVLoginItem.h"
#include "CKVScrollbar.h"
#include "QZSClient.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

// Codes the list passes straight to the main window.
bool IsPassedOn(int code) { return code == 64 || code == 128 || code == 1024 || code == 2048; }

// A busy client answers every operation with 0 without doing it: such a client is left out
// rather than counted as done.
bool Idle(QZSClient& client) { return !client.IsBusy(); }

// Every status but kStatusDisconnected counts as connected.
bool Connected(QZSClient& client) { return client.GetStatus() != QZSClient::kStatusDisconnected; }

// Keeps a walk's rows alive until it ends, so rows removed under it are deleted afterwards.
class WalkScope {
 public:
  // Nested walks share one depth counter, and only the outermost scope clears detached_ on
  // leaving, deleting the rows removed during any of them. Without it, a row dropped while an
  // earlier row's query pumped messages would be deleted while the walk still holds its pointer.
  WalkScope(int& depth, std::vector<std::unique_ptr<CKVin>>& detached)
      : depth_(depth), detached_(detached) {
    ++depth_;
  }
  ~WalkScope() {
    if (--depth_ == 0) detached_.clear();
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  int& depth_;
  std::vector<std::unique_ptr<CKVin>>& detached_;
};

}  // namespace

CKVListView::CKVListView() {
  m_strClass = kClassListView;
  // Rows added later copy this layout, so a creator that wants rows with buttons must replace
  // m_rowLayout before the first AddLoginItem.
  m_rowLayout = LoginItemLayout();
}

CKVListView::~CKVListView() {
  DeleteAllRows();
  detached_.clear();
}

CKVListRow* CKVListView::Row(int i) const {
  if (i < 0 || i >= RowCount()) return nullptr;
  return dynamic_cast<CKVListRow*>(m_children[static_cast<size_t>(i)].get());
}

void CKVListView::SetFirstVisible(int32_t first) {
  m_nFirstVisible = first;
  // The scrollbar keeps its own copy of the first visible row; setting both keeps the thumb and
  // the rows in step.
  if (m_pScrollbar) m_pScrollbar->m_nFirstVisible = first;
}

CKVLoginItem* CKVListView::AddLoginItem(QZSClient* client, uint32_t address,
                                        const std::wstring& network_name) {
  auto row = std::make_unique<CKVLoginItem>();
  CKVLoginItem* item = row.get();
  item->m_strFontFamily = m_strFontFamily;
  item->m_nLayoutFrames = 1;
  const int n = RowCount();
  // IDs step by 100 from the list's own: with list ID 2000 the third row (n = 2) gets 200 + 2000 +
  // 100 = 2300. The indices start as the append position and are renumbered on each Draw.
  item->m_nID = static_cast<uint32_t>(n * 100) + m_nID + 100;
  item->m_bVisible = 1;
  item->m_nRowIndex = n;
  item->m_nItemIndex = n;
  item->SetOwner(m_pOwner, m_strOwnerClass);
  item->SetParentControl(this);
  item->m_rect = RECT{0, 0, kLoginRowWidth, kLoginRowHeight};
  item->m_dwAddress = address;
  item->m_pClient = client;
  item->m_strNetworkName = network_name;
  item->m_layout = m_rowLayout;
  // A busy client's status is not asked, so such a row starts as not connected.
  item->m_bConnected = client && Idle(*client) && Connected(*client) ? 1 : 0;
  item->UpdateConnectButtons();
  item->CreateParts();
  AddChild(std::move(row));
  return item;
}

CKVListRow* CKVListView::AddRow(std::unique_ptr<CKVListRow> row) {
  CKVListRow* r = row.get();
  AddChild(std::move(row));
  return r;
}

void CKVListView::DropRow(size_t i) {
  // The row leaves m_children at once, so index walks and RowCount no longer see it; outside a
  // walk the local pointer deletes it on return.
  std::unique_ptr<CKVin> row = std::move(m_children[i]);
  m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
  if (walk_depth_ > 0) detached_.push_back(std::move(row));
}

void CKVListView::DeleteAllRows() {
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    // Only login rows whose cached flag says not connected are logged out; connected login rows
    // and projector rows are deleted without a logout.
    if (row && row->IsLoginItem() && row->m_pClient && !row->m_bConnected) row->m_pClient->Logout();
  }
  while (!m_children.empty()) DropRow(m_children.size() - 1);
  m_nFillCount = 0;
}

void CKVListView::RefreshLoginItems() {
  WalkScope walk(walk_depth_, detached_);
  // The rows as the walk starts; each is looked up again before its turn, as an earlier one's
  // query may have let a click remove it.
  std::vector<CKVin*> rows;
  for (const auto& c : m_children) rows.push_back(c.get());
  for (CKVin* c : rows) {
    const bool still_listed = std::any_of(m_children.begin(), m_children.end(),
                                          [c](const auto& p) { return p.get() == c; });
    if (!still_listed) continue;
    if (auto* item = dynamic_cast<CKVLoginItem*>(c); item && item->IsLoginItem())
      item->RefreshConnection();
  }
}

void CKVListView::SortRows() {
  // stable_partition keeps the order inside the connected and not-connected groups, and children
  // that are not CKVListRow go with the not-connected ones. Row indices follow only on the next
  // Draw, which renumbers the rows.
  std::stable_partition(m_children.begin(), m_children.end(), [](const auto& c) {
    auto* row = dynamic_cast<CKVListRow*>(c.get());
    return row && row->m_bConnected == 1;
  });
}

int CKVListView::CollectConnectedClients(std::vector<QZSClient*>& clients) const {
  clients.clear();
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    if (!row || !row->m_pClient) continue;
    // Login rows count by their cached m_bConnected, not a fresh status query; projector rows are
    // collected whatever their status.
    if ((row->IsLoginItem() && row->m_bConnected == 1) || row->IsProjectorItem())
      clients.push_back(row->m_pClient);
  }
  return static_cast<int>(clients.size());
}

int CKVListView::StopPresentationOnChecked() {
  int stopped = 0;
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    if (!row || !row->IsProjectorItem() || row->m_bChecked != 1 || !row->m_pClient) continue;
    QZSClient& client = *row->m_pClient;
    if (!Idle(client) || !Connected(client)) continue;
    // A call counts as done when it returns 0 or more.
    if (client.StopPlayImage() >= 0) ++stopped;
  }
  return stopped;
}

int CKVListView::StopVideoOnAll() {
  int stopped = 0;
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    if (!row || !row->IsProjectorItem() || !row->m_pClient) continue;
    QZSClient& client = *row->m_pClient;
    if (!Idle(client) || !Connected(client)) continue;
    if (client.StopVideoFile() >= 0) ++stopped;
  }
  return stopped;
}

int CKVListView::SetVideoRepeatOnAll(bool repeat) {
  int called = 0;
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    if (!row || !row->IsProjectorItem() || !row->m_pClient) continue;
    QZSClient& client = *row->m_pClient;
    if (!Idle(client) || !Connected(client)) continue;
    // The call's result is not looked at, so the count is of calls made.
    client.SetVideoFileRepeat(repeat);
    ++called;
  }
  return called;
}

void CKVListView::DisableAllRows() { SetAllRowsEnabled(false); }

void CKVListView::EnableAllRows() { SetAllRowsEnabled(true); }

void CKVListView::SetAllRowsEnabled(bool enabled) {
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    if (!row) continue;
    if (auto* item = dynamic_cast<CKVLoginItem*>(row); item && item->IsLoginItem()) {
      item->m_bEnabled = enabled ? 1 : 0;
      // Login rows also recompute their buttons' lock and state and their texts' colours before
      // drawing; rows of other kinds are left untouched.
      item->UpdateChildren();
      item->Draw();
    } else if (row->IsProjectorItem()) {
      row->m_bEnabled = enabled ? 1 : 0;
      row->Draw();
    }
  }
}

bool CKVListView::RemoveRowByClient(QZSClient* client) {
  if (!client) return false;
  for (int i = 0; i < RowCount(); ++i) {
    CKVListRow* row = Row(i);
    if (!row || (!row->IsLoginItem() && !row->IsProjectorItem()) || row->m_pClient != client)
      continue;
    client->Logout();
    row->m_bVisible = 0;
    row->Draw();
    row->ShowWindow(bui::SW_HIDE);
    // The row goes with its window; the client stays with whoever created it.
    DropRow(static_cast<size_t>(i));
    // When what is left fits in a page, for example a page of 5 with 5 rows, the list goes back to
    // its top so every row is shown.
    if (m_nPageSize >= RowCount()) SetFirstVisible(0);
    return true;
  }
  return false;
}

void CKVListView::DrawVisibleRows() {
  // Negative first rows and page sizes are clamped: with first 3, page 4 and 5 rows, rows 3 and 4
  // are drawn.
  const int end = std::min(RowCount(), m_nFirstVisible + std::max(m_nPageSize, 0));
  for (int i = std::max(m_nFirstVisible, 0); i < end; ++i) m_children[i]->Draw();
}

int CKVListView::Draw() {
  // A Draw started while this one runs returns at once without drawing.
  if (!m_bDrawFree) return 0;
  m_bDrawFree = 0;
  if (bui::HDC hdc = OwnerBackBuffer(); hdc && BitmapImage()) {
    const POINT p = GetAbsolutePosition();
    DrawStripFrame(m_nFrameCount, hdc, 0, BitmapImage(), kMagentaKey, p.x, p.y);
  }

  // Rows from the first visible one until their heights fill the list.
  const int rows = RowCount();
  m_nFillCount = rows;
  int filled = 0;
  for (int i = std::max(m_nFirstVisible, 0); i < rows; ++i) {
    filled += m_children[i]->Height();
    if (filled >= Height()) {
      // With first visible 2, 20-pixel rows and a 60-pixel list, the heights reach 60 at row 4,
      // giving 4 - 2 + 1 + 1 = 4.
      m_nFillCount = i - m_nFirstVisible + 1 + 1;
      break;
    }
  }

  int y = 0;
  for (int i = 0; i < rows; ++i) {
    CKVin* c = m_children[i].get();
    // Visibility follows page membership only, not the heights summed above. With page 3, first 1
    // and 20-pixel rows, rows 1 to 3 sit at y 0, 20 and 40, and the list ends 60 pixels below its
    // top.
    if (i < m_nFirstVisible || i >= m_nFirstVisible + m_nPageSize) {
      c->m_bVisible = 0;
      c->ShowWindow(bui::SW_HIDE);
      continue;
    }
    c->m_bVisible = 1;
    c->ShowWindow(bui::SW_SHOW);
    if (auto* row = dynamic_cast<CKVListRow*>(c)) {
      row->m_nRowIndex = i;
      row->m_nItemIndex = i;
    }
    const int w = c->Width(), h = c->Height();
    c->m_rect = RECT{0, y, w, y + h};
    if (c->m_hWnd) c->MoveWindow(RECT{0, y, w, y + h}, false);
    y += h;
  }
  m_rect.bottom = m_rect.top + y;
  // The window follows, so the shown rows take the clicks they show.
  if (m_hWnd) MoveWindow(m_rect, false);

  m_nLastDrawnFirst = m_nFirstVisible;
  DrawVisibleRows();
  m_bDrawFree = 1;
  return 0;
}

int CKVListView::Dispatch() {
  SkinOwner* owner = TopOwner();
  if (!owner) return -1;
  // A main-window owner gets code 0 with m_bUserAction set. A common dialog gets the list as a
  // command button. Any other owner class gives -1.
  if (TopOwnerClass() == kMainDlgClass) {
    m_bUserAction = 1;
    owner->OnButtonClick(0, *this);
    return 0;
  }
  if (TopOwnerClass() == kCommonDlgClass) {
    owner->OnCommandButton(*this);
    return 0;
  }
  return -1;
}

int CKVListView::OnChildNotify(int code, CKVin* child) {
  if (IsPassedOn(code)) {
    if (SkinOwner* owner = TopOwner(); owner && TopOwnerClass() == kMainDlgClass)
      owner->OnButtonClick(static_cast<uint32_t>(code), *this);
    return 0;
  }
  // Click state 1 is refused. The list takes state 2 over from the row so its own owner sees it,
  // and the selection then follows the row's current index.
  if (!child || child->m_nClickState == 1) return -1;
  if (child->m_nClickState == 2) {
    child->m_nClickState = 0;
    m_nClickState = 2;
  }
  if (auto* row = dynamic_cast<CKVListRow*>(child)) m_nSelected = row->m_nRowIndex;
  return Dispatch();
}

int CKVListView::OnChildUpdate(int, CKVin* source) {
  if (source && source->m_strOwnerClass == kCommonDlgClass)
    if (SkinOwner* owner = TopOwner()) owner->OnCommandButton(*this);
  return 0;
}

}  // namespace beamora::sender::ui
