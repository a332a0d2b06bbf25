// The skinned list with login rows on the headless screen: layout of a page, clicks on rows,
// removal (also under a running walk) and the whole-list client operations, with the rows'
// clients scripted through gmock.

#include "CKVListView.h"

#include <cstring>

#include "CKVText.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "ListTestSupport.h"
#include "ReceiverRecord.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

using ::testing::_;
using ::testing::Return;

class CKVListViewTest : public ListTest {
 protected:
  // A projector row served by a new client.
  CKVListRow* AddProjectorRow(uint8_t checked) {
    clients_.push_back(std::make_unique<NiceClient>());
    auto row = std::make_unique<CKVListRow>();
    row->m_strClass = kClassProjectorItem;
    row->m_pClient = clients_.back().get();
    row->m_bChecked = checked;
    row->m_bVisible = 1;
    row->m_rect = bui::RECT{0, 0, kLoginRowWidth, kLoginRowHeight};
    row->SetParentControl(list_.get());
    EXPECT_TRUE(row->CreatePlain());
    return list_->AddRow(std::move(row));
  }
  // Counts the list's dispatches on either route: OnCommandButton calls, plus OnButtonClick calls
  // with code 0 from id 10400, the list's id.
  int Dispatches() const {
    int n = owner_.Count("OnCommandButton");
    for (const auto& c : owner_.Of("OnButtonClick")) n += c.code == 0 && c.id == 10400;
    return n;
  }
};

// A page of 3 from row 1 shows rows 1 to 3 and hides rows 0 and 4.
TEST_F(CKVListViewTest, APageOfRowsIsStackedFromTheFirstVisibleOne) {
  MakeList(3);
  AddRows(5, false);
  list_->SetFirstVisible(1);
  list_->Draw();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    CKVListRow* row = list_->Row(i);
    const bool shown = i >= 1 && i <= 3;
    EXPECT_EQ(row->m_bVisible, shown ? 1 : 0);
    EXPECT_EQ(row->IsWindowVisible(), shown);
    if (!shown) continue;
    EXPECT_EQ(row->m_nRowIndex, i);
    // Shown rows stack from the list's top: row i sits i - 1 row heights down in list coordinates,
    // and its window adds the owner's and the list's offsets on screen.
    EXPECT_EQ(row->m_rect.top, (i - 1) * kLoginRowHeight);
    bui::RECT w;
    row->GetWindowRect(&w);
    EXPECT_EQ(w.top, kOwnerY + kListY + (i - 1) * kLoginRowHeight);
  }
  // The list is as tall as its page, and the bar follows the list's first visible row.
  EXPECT_EQ(list_->Height(), 3 * kLoginRowHeight);
  EXPECT_EQ(list_->m_nLastDrawnFirst, 1);
  EXPECT_EQ(bar_->m_nFirstVisible, 1);
  // Row ids count in hundreds from the list's.
  EXPECT_EQ(list_->Row(0)->m_nID, 10500u);
  EXPECT_EQ(list_->Row(2)->m_nID, 10700u);
}

TEST_F(CKVListViewTest, RowsShowAddressAndNameAndTheirBackgroundsAreTheSharedImages) {
  MakeList(4);
  AddRows(3, false);
  auto* item = dynamic_cast<CKVLoginItem*>(list_->Row(1));
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->Children().size(), 2u);
  EXPECT_EQ(item->Children()[0]->m_strCaption, L"127.0.0.2");
  EXPECT_EQ(item->Children()[1]->m_strCaption, L"box-1");
  // Row 2 is selected, so it should take the selected background instead of its even one.
  list_->m_nSelected = 2;
  list_->Draw();
  // The count is read after a first draw, so the twenty later draws must reuse the images already
  // loaded.
  const uint64_t decodes = bui::ImageDecodeCount();
  for (int i = 0; i < 20; ++i) list_->Draw();
  EXPECT_EQ(bui::ImageDecodeCount(), decodes) << "a draw decoded a row background again";
  EXPECT_EQ(list_->Row(0)->m_nImageId, kRowEvenImage);
  EXPECT_EQ(list_->Row(1)->m_nImageId, kRowOddImage);
  EXPECT_EQ(list_->Row(2)->m_nImageId, kRowSelectedImage);
  // The row holds the very image the resource loader hands out, not a copy of it.
  EXPECT_EQ(list_->Row(1)->BitmapImage(),
            bui::LoadImageResource(bui::kResourceBitmap, kRowOddImage).get());
}

TEST_F(CKVListViewTest, ClicksOnRowsSelectAndDispatch) {
  const struct {
    const char* what;
    const wchar_t* owner_class;
    bool disabled;
    bool double_click;
    int dispatches;
    int selected;
    int list_click_state;
  } cases[] = {
      {"press and release in the main window", kMainDlgClass, false, false, 2, 2, 0},
      {"press and release in a popup dialog", kCommonDlgClass, false, false, 2, 2, 0},
      {"double click", kMainDlgClass, false, true, 4, 2, 2},
      {"disabled row", kMainDlgClass, true, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rest(1000);  // no double click with the last case's clicks
    MakeList(4, c.owner_class);
    AddRows(4, false);
    list_->Draw();
    owner_.calls.clear();
    if (c.disabled) list_->DisableAllRows();
    // Row 2 beside its texts.
    const int x = kListX + 300, y = kListY + 2 * kLoginRowHeight + 10;
    MoveTo(x, y);
    Down(x, y);
    Up(x, y);
    if (c.double_click) {
      Down(x, y);  // the second press in time is the double click
      Up(x, y);
    }
    EXPECT_EQ(Dispatches(), c.dispatches);
    EXPECT_EQ(list_->m_nSelected, c.selected);
    EXPECT_EQ(list_->m_nClickState, c.list_click_state);
    if (c.owner_class == kMainDlgClass && c.dispatches > 0) {
      EXPECT_EQ(list_->m_bUserAction, 1);
    }
    // A click on a row's text reaches the list through the row (the release).
    if (!c.disabled) {
      owner_.calls.clear();
      Rest(1000);
      const int tx = kListX + 20, ty = kListY + kLoginRowHeight + 8;
      MoveTo(tx, ty);
      Down(tx, ty);
      Up(tx, ty);
      EXPECT_EQ(Dispatches(), 1);
      EXPECT_EQ(list_->m_nSelected, 1);
    }
    // The bar is reset before the list it follows.
    bar_.reset();
    list_.reset();
  }
}

TEST_F(CKVListViewTest, NotifyCodesAndUpdatesReachTheirDispatchers) {
  MakeList(4);
  // A non-zero code goes straight to the owner's OnButtonClick with that code, and 0 is returned.
  EXPECT_EQ(list_->OnChildNotify(1024, nullptr), 0);
  ASSERT_EQ(owner_.Of("OnButtonClick").size(), 1u);
  EXPECT_EQ(owner_.Of("OnButtonClick")[0].code, 1024u);
  // Code 0 with no child, or from a child still pressed, returns -1 and dispatches nothing.
  EXPECT_EQ(list_->OnChildNotify(0, nullptr), -1);
  CKVin press;
  press.m_nClickState = 1;
  EXPECT_EQ(list_->OnChildNotify(0, &press), -1) << "a press of a child is ignored";
  CKVin source;
  source.m_strOwnerClass = kCommonDlgClass;
  // An update from a child of the common dialog class is passed on to OnCommandButton.
  list_->OnChildUpdate(0, &source);
  EXPECT_EQ(owner_.Count("OnCommandButton"), 1);
}

// Four rows over a page of 3, scrolled to row 1; removing row 3 leaves rows that fit one page.
TEST_F(CKVListViewTest, RemovingTheOnlyRowBeyondThePageResetsListAndBar) {
  MakeList(3);
  AddRows(4);
  list_->SetFirstVisible(1);
  list_->Draw();
  EXPECT_CALL(Client(3), Logout()).Times(1);
  const bui::HWND row_window = list_->Row(3)->m_hWnd;
  // Removal logs out the row's client and destroys the row's window.
  EXPECT_TRUE(list_->RemoveRowByClient(&Client(3)));
  EXPECT_EQ(list_->RowCount(), 3);
  EXPECT_FALSE(bui::IsWindow(row_window)) << "the row and its window are deleted";
  // With every row on one page, both the list and the bar return to the first row.
  EXPECT_EQ(list_->m_nFirstVisible, 0);
  EXPECT_EQ(bar_->m_nFirstVisible, 0);
  // A null or unknown client removes nothing and returns false.
  EXPECT_FALSE(list_->RemoveRowByClient(nullptr));
  NiceClient stranger;
  EXPECT_FALSE(list_->RemoveRowByClient(&stranger));
  EXPECT_EQ(list_->RowCount(), 3);
}

TEST_F(CKVListViewTest, RowsRemovedDuringARefreshAreDeletedWhenItEnds) {
  MakeList(4);
  AddRows(3);
  // Row 0's record query pumps messages, and a click removes row 0 itself and row 1.
  ON_CALL(Client(0), GetStatus()).WillByDefault(Return(0));
  ON_CALL(Client(1), GetStatus()).WillByDefault(Return(0));
  ON_CALL(Client(2), GetStatus()).WillByDefault(Return(0));
  // Row 0 is kept here so its window can be checked inside the callback, after it has been removed
  // but while it is still being walked.
  CKVListRow* first = list_->Row(0);
  // Row 0's query is the one that removes rows, and it then fails, so row 0 is never marked
  // connected.
  EXPECT_CALL(Client(0), ConnectToDeviceThruIP(_, _, 10))
      .WillOnce([&](uint32_t, ReceiverRecord&, int) {
        EXPECT_TRUE(list_->RemoveRowByClient(&Client(1)));
        EXPECT_TRUE(list_->RemoveRowByClient(&Client(0)));
        EXPECT_TRUE(bui::IsWindow(first->m_hWnd)) << "the row under the walk is kept until it ends";
        return -1;
      });
  // Row 1 is removed before the walk reaches it, so its client is never queried.
  EXPECT_CALL(Client(1), ConnectToDeviceThruIP(_, _, _)).Times(0);
  EXPECT_CALL(Client(2), ConnectToDeviceThruIP(_, _, _)).WillOnce(Return(0));
  list_->RefreshLoginItems();
  // After the walk only row 2 remains, connected by its successful query.
  ASSERT_EQ(list_->RowCount(), 1);
  EXPECT_EQ(list_->Row(0)->m_pClient, &Client(2));
  EXPECT_EQ(list_->Row(0)->m_bConnected, 1);
}

TEST_F(CKVListViewTest, RefreshReadsTheNameWithinItsFieldAndKeepsItWhenTheQueryFails) {
  const struct {
    const char* what;
    std::string name_bytes;  // written from byte 16 on
    int result;
    std::wstring name;
  } cases[] = {
      {"terminated", std::string("Hall A\0xyz", 10), 0, L"Hall A"},
      {"no terminator in the field", std::string(112, 'N'), 0, std::wstring(40, L'N')},
      {"broken UTF-8", "ab\xC3(", 0, L"ab\uFFFD("},
      {"failed query", "other", -6528301, L"box-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeList(4);
    AddRows(1);
    // Status 1 lets the refresh go on to query the receiver.
    ON_CALL(Client(0), GetStatus()).WillByDefault(Return(1));
    EXPECT_CALL(Client(0), ConnectToDeviceThruIP(0x0100007Fu, _, 10))
        .WillOnce([&](uint32_t, ReceiverRecord& r, int) {
          std::memcpy(r.bytes.data() + 16, c.name_bytes.data(), c.name_bytes.size());
          return c.result;
        });
    auto* item = dynamic_cast<CKVLoginItem*>(list_->Row(0));
    EXPECT_EQ(item->RefreshConnection(), 0);
    EXPECT_EQ(item->m_bConnected, 1);
    EXPECT_EQ(item->m_strNetworkName, c.name);
    // The name reaches both the row and its second text child.
    EXPECT_EQ(item->Children()[1]->m_strCaption, c.name);
    bar_.reset();
    list_.reset();
    clients_.clear();
  }
}

// A busy client is not queried: the row stays unconnected under its old name and the refresh still
// returns 0.
TEST_F(CKVListViewTest, ABusyClientLeavesItsRowAsItWas) {
  MakeList(4);
  AddRows(1);
  ON_CALL(Client(0), IsBusy()).WillByDefault(Return(true));
  ON_CALL(Client(0), GetStatus()).WillByDefault(Return(0));  // what a busy client answers
  EXPECT_CALL(Client(0), ConnectToDeviceThruIP(_, _, _)).Times(0);
  auto* item = dynamic_cast<CKVLoginItem*>(list_->Row(0));
  EXPECT_EQ(item->RefreshConnection(), 0);
  EXPECT_EQ(item->m_bConnected, 0);
  EXPECT_EQ(item->m_strNetworkName, L"box-0");
}

TEST_F(CKVListViewTest, SortingPutsConnectedRowsFirst) {
  MakeList(4);
  AddRows(4);
  list_->Row(1)->m_bConnected = 1;
  list_->Row(3)->m_bConnected = 1;
  // Connected rows move to the front in their former order, 1 before 3.
  list_->SortRows();
  EXPECT_EQ(list_->Row(0)->m_pClient, &Client(1));
  EXPECT_EQ(list_->Row(1)->m_pClient, &Client(3));
  // The vector starts with three entries and ends with two, so collecting replaces its contents
  // instead of appending.
  std::vector<QZSClient*> clients{nullptr, nullptr, nullptr};
  EXPECT_EQ(list_->CollectConnectedClients(clients), 2);
  EXPECT_EQ(clients, (std::vector<QZSClient*>{&Client(1), &Client(3)}));
}

// Each operation counts only projector rows whose call was made and answered 0.
TEST_F(CKVListViewTest, WholeListOperationsCountOnlyWhatWasDone) {
  // Projector rows: (checked, status, busy, result of the operation).
  const struct {
    uint8_t checked;
    int status;
    bool busy;
    int result;
    bool stop_image, stop_video, repeat;  // which operations reach the client
  } rows[] = {
      {1, 1, false, 0, true, true, true},       // presenting, ticked: stopped
      {0, 1, false, 0, false, true, true},      // not ticked
      {1, 200, false, 0, false, false, false},  // not connected
      {1, 1, true, 0, false, false, false},     // busy: would answer 0 without doing anything
      {1, 3, false, -5, true, true, true},      // fails: not counted
  };
  MakeList(8);
  AddRows(1);  // a login row: never reached by these operations
  for (const auto& r : rows) AddProjectorRow(r.checked);
  for (size_t i = 0; i < std::size(rows); ++i) {
    NiceClient& c = Client(static_cast<int>(i) + 1);
    ON_CALL(c, GetStatus()).WillByDefault(Return(rows[i].status));
    ON_CALL(c, IsBusy()).WillByDefault(Return(rows[i].busy));
    if (rows[i].stop_image) {
      EXPECT_CALL(c, StopPlayImage()).WillOnce(Return(rows[i].result));
    } else {
      EXPECT_CALL(c, StopPlayImage()).Times(0);
    }
    if (rows[i].stop_video) {
      EXPECT_CALL(c, StopVideoFile()).WillOnce(Return(rows[i].result));
    } else {
      EXPECT_CALL(c, StopVideoFile()).Times(0);
    }
    EXPECT_CALL(c, SetVideoFileRepeat(true)).Times(rows[i].repeat ? 1 : 0);
  }
  EXPECT_CALL(Client(0), StopPlayImage()).Times(0);
  EXPECT_CALL(Client(0), StopVideoFile()).Times(0);
  // Only the first row is ticked, reached and succeeding; the fifth is reached but fails with -5.
  EXPECT_EQ(list_->StopPresentationOnChecked(), 1);
  // The first two rows succeed; the fifth fails and is not counted.
  EXPECT_EQ(list_->StopVideoOnAll(), 2);
  // Repeat is counted for every row it reaches, the fifth included, giving 3.
  EXPECT_EQ(list_->SetVideoRepeatOnAll(true), 3);
  std::vector<QZSClient*> connected;
  // All five projector rows count, whatever their status or result.
  EXPECT_EQ(list_->CollectConnectedClients(connected), 5) << "every projector row counts";
}

// DeleteAllRows logs out only the rows not marked connected, then empties the list and its fill
// count.
TEST_F(CKVListViewTest, DeletingAllRowsLogsOutOnlyTheUnconnected) {
  MakeList(4);
  AddRows(3);
  list_->Row(1)->m_bConnected = 1;
  EXPECT_CALL(Client(0), Logout()).Times(1);
  EXPECT_CALL(Client(1), Logout()).Times(0);
  EXPECT_CALL(Client(2), Logout()).Times(1);
  list_->Draw();
  list_->DeleteAllRows();
  EXPECT_EQ(list_->RowCount(), 0);
  EXPECT_EQ(list_->m_nFillCount, 0);
  ::testing::Mock::VerifyAndClearExpectations(&Client(1));
}

// Disabling greys texts to 0x808080 unless the row's client reports status 1, which keeps the
// connected blue.
TEST_F(CKVListViewTest, DisablingGreysTheTextsAndLocksTheButtons) {
  MakeList(4);
  AddRows(2);
  ON_CALL(Client(1), GetStatus()).WillByDefault(Return(1));
  list_->DisableAllRows();
  auto text_colour = [&](int row) {
    return static_cast<CKVText*>(dynamic_cast<CKVLoginItem*>(list_->Row(row))->Children()[0].get())
        ->m_clrText;
  };
  EXPECT_EQ(text_colour(0), 0x808080u);
  EXPECT_EQ(text_colour(1), bui::RGB(0, 90, 145)) << "a connected row keeps its colour";
  // Enabling restores black text and sets the row's enabled flag again.
  list_->EnableAllRows();
  EXPECT_EQ(text_colour(0), 0u);
  EXPECT_EQ(list_->Row(0)->m_bEnabled, 1);
}

}  // namespace
}  // namespace beamora::sender::ui::test
