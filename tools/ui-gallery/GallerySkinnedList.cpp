/*
 * Builds a skinned list: an owner window that records skin calls, a list view of twelve login rows
 * laid out by kRowLayout, and a scrollbar bound to that list. Open creates the owner, then the
 * list, then the bar, links them both ways, fills the rows and only then routes the owner's calls
 * to OnCall. OnCall counts bar scrolls and list clicks, and each one redraws.
 */
#include "GallerySkinnedList.h"

#include <string>

#include "CKVLoginItem.h"
#include "Gallery.h"
#include "SkinLayoutRecord.h"

namespace beamora::gallery {

namespace sui = beamora::sender::ui;

namespace {

// The login row's texts with a connect and a disconnect button (one shows at a time).
// clang-format off
constexpr sui::SkinLayoutRecord kRowLayout[] = {
    {1, u"BLANKITEM_IP_TEXT", u"CKVText", 5, 2, 105, 15, u"", 0, 0, u"", 0, 1},
    {2, u"BLANKITEM_SSID_TEXT", u"CKVText", 110, 2, 118, 15, u"", 0, 0, u"", 0, 1},
    {3, u"BLANKITEM_CONNECT_BUTTON", u"CKVButton", 240, 1, 63, 18, u"PNG", 5142, 4, u"Connect", 0, 1},
    {4, u"BLANKITEM_DISCONNECT_BUTTON", u"CKVButton", 240, 1, 63, 18, u"PNG", 5142, 4, u"Leave", 0, 1},
    {},
};
// clang-format on

constexpr ui::COLORREF kBackground = 0x00F4EEE8;

}  // namespace

SkinnedListWindow::SkinnedListWindow() = default;

SkinnedListWindow::~SkinnedListWindow() {
  // Unhooked first so no call reaches OnCall while the parts go; the bar holds a pointer to the
  // list, so it is freed before the list.
  owner_.on_call = nullptr;
  bar_.reset();
  list_.reset();
  if (owner_.m_hWnd) owner_.DestroyWindow();
}

bool SkinnedListWindow::Open(int x, int y) {
  PrepareGallery();
  owner_.drag_on_press = false;
  if (!owner_.Open(x, y, kWidth, kHeight, true, kBackground)) return false;
  list_ = std::make_unique<sui::CKVListView>();
  list_->m_nID = 10400;
  list_->m_strName = L"GALLERY_LIST";
  list_->m_rect = kListRect;
  list_->m_bVisible = 1;
  list_->m_bTopLevel = 1;
  list_->m_nPageSize = kPage;
  list_->m_strFontFamily = L"Sans";
  list_->m_rowLayout = kRowLayout;
  list_->SetOwner(&owner_, sui::kMainDlgClass);
  if (!list_->CreatePlain()) return false;
  bar_ = std::make_unique<sui::CKVScrollbar>();
  bar_->m_nID = 10305;
  bar_->m_rect = kBarRect;
  bar_->m_bVisible = 1;
  bar_->m_bTopLevel = 1;
  bar_->m_pList = list_.get();
  bar_->SetOwner(&owner_, sui::kMainDlgClass);
  if (!bar_->CreateParts()) return false;
  list_->m_pScrollbar = bar_.get();
  // The row index goes into the top byte: row 0 gets 10, row 11 gets 21.
  for (int i = 0; i < kRows; ++i) {
    // Receivers 192.168.8.10 on; nobody logged in, so each row offers to connect.
    const uint32_t address = 0x0008A8C0u | (static_cast<uint32_t>(10 + i) << 24);
    list_->AddLoginItem(nullptr, address, L"Meeting room " + std::to_wstring(i + 1));
  }
  // Hooked last, so OnCall and Redraw never find list_ or bar_ empty.
  owner_.on_call = [this](const sui::RecordingSkinOwner::Call& call) { OnCall(call); };
  Redraw();
  return true;
}

// Both parts paint the owner's back buffer; the blit comes last so the screen gets both at once.
void SkinnedListWindow::Redraw() {
  list_->Draw();
  bar_->Draw();
  owner_.BlitBackBuffer();
}

void SkinnedListWindow::OnCall(const sui::RecordingSkinOwner::Call& call) {
  if (call.what != "OnButtonClick") return;
  // Code 2 from the bar is a scroll: the list takes the bar's first visible row.
  if (call.id == bar_->m_nID && call.code == 2) {
    ++scrolls;
    list_->m_nFirstVisible = bar_->m_nFirstVisible;
    Redraw();
  } else if (call.id == list_->m_nID && call.code == 0) {
    ++clicks;
    Redraw();
  }
}

}  // namespace beamora::gallery
