#pragma once
// What the list and scrollbar tests share: a presentation client double whose answers a test
// scripts with gmock, and a list of login rows with its scrollbar on the recording owner.

#include <gmock/gmock.h>

#include <memory>
#include <vector>

#include "CKVListView.h"
#include "CKVLoginItem.h"
#include "CKVScrollbar.h"
#include "QZSClient.h"
#include "SkinTestSupport.h"

namespace beamora::sender::ui::test {

// Not connected and idle unless a test says otherwise.
class MockClient : public QZSClient {
 public:
  MockClient() {
    ON_CALL(*this, GetStatus()).WillByDefault(::testing::Return(kStatusDisconnected));
    ON_CALL(*this, IsBusy()).WillByDefault(::testing::Return(false));
  }
  MOCK_METHOD(int, GetStatus, (), (override));
  MOCK_METHOD(bool, IsBusy, (), (override));
  MOCK_METHOD(void, Logout, (), (override));
  MOCK_METHOD(int, StopPlayImage, (), (override));
  MOCK_METHOD(int, StopVideoFile, (), (override));
  MOCK_METHOD(void, SetVideoFileRepeat, (bool), (override));
  MOCK_METHOD(int, ConnectToDeviceThruIP, (uint32_t, ReceiverRecord&, int), (override));
  MOCK_METHOD(int, SetLog, (const char*, int, bool), (override));
};
using NiceClient = ::testing::NiceMock<MockClient>;

class ListTest : public SkinTest {
 protected:
  static constexpr int kListX = 10, kListY = 10;
  static constexpr int kBarX = 340, kBarY = 20, kBarH = 150;

  // The list (id 10400) and its scrollbar on the owner, as the owner's class says.
  void MakeList(int page, const wchar_t* owner_class = kMainDlgClass, int bar_y = kBarY,
                int bar_h = kBarH) {
    list_ = std::make_unique<CKVListView>();
    list_->m_nID = 10400;
    list_->m_strName = L"TEST_LIST";
    list_->m_rect = bui::RECT{kListX, kListY, kListX + kLoginRowWidth, kListY + 60};
    list_->m_bVisible = 1;
    list_->m_bTopLevel = 1;
    list_->m_nPageSize = page;
    list_->SetOwner(&owner_, owner_class);
    ASSERT_TRUE(list_->CreatePlain());
    bar_ = std::make_unique<CKVScrollbar>();
    bar_->m_nID = 10305;
    bar_->m_rect = bui::RECT{kBarX, bar_y, kBarX + 17, bar_y + bar_h};
    bar_->m_bVisible = 1;
    bar_->m_bTopLevel = 1;
    bar_->m_pList = list_.get();
    bar_->SetOwner(&owner_, owner_class);
    ASSERT_TRUE(bar_->CreateParts());
    list_->m_pScrollbar = bar_.get();
    // The dispatcher's part in a scroll: the list takes the bar's row and both redraw.
    owner_.on_call = [this](const RecordingSkinOwner::Call& call) {
      if (call.id != bar_->m_nID) return;
      list_->m_nFirstVisible = bar_->m_nFirstVisible;
      list_->Draw();
      bar_->Draw();
    };
  }
  // n login rows, each with a client of its own (none when with_clients is false).
  void AddRows(int n, bool with_clients = true) {
    for (int i = 0; i < n; ++i) {
      QZSClient* client = nullptr;
      if (with_clients) {
        clients_.push_back(std::make_unique<NiceClient>());
        client = clients_.back().get();
      }
      list_->AddLoginItem(client, 0x0100007F + (static_cast<uint32_t>(i) << 24),
                          L"box-" + std::to_wstring(i));
    }
  }
  NiceClient& Client(int i) { return *clients_[static_cast<size_t>(i)]; }
  void TearDown() override {
    owner_.on_call = nullptr;
    bar_.reset();
    list_.reset();
    SkinTest::TearDown();
  }

  // Clients outlive the rows that borrow them.
  std::vector<std::unique_ptr<NiceClient>> clients_;
  std::unique_ptr<CKVListView> list_;
  std::unique_ptr<CKVScrollbar> bar_;
};

}  // namespace beamora::sender::ui::test
