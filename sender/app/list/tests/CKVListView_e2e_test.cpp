// The skinned list's client operations against two simulated receivers on loopback
// (127.0.0.1 and 127.0.0.2, each with its command side on the login's port and its image side
// on 515), through real presentation clients that a scripted capture source feeds.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CKVListView.h"
#include "CKVLoginItem.h"
#include "CKVScrollbar.h"
#include "FacadeSim.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "QZSClient.h"
#include "RecordingSkinOwner.h"
#include "Watchdog.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/skin/Skin.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace beamora::sender::ui::test {
namespace {

namespace bui = beamora::ui;
using beamora::sim::CommandReceiver;
using beamora::sim::ImageChannel;
using beamora::sim::LoggedFrame;

// Screen size the synthetic capture source reports, also given to the receivers as their
// presentation size.
constexpr int kWidth = 320, kHeight = 240;
// Inbound command code that StopRequests counts as a stop request.
constexpr uint8_t kStopPlayImage = 0x88;

// inet_addr returns the address in network byte order, the form Login and AddLoginItem take here.
uint32_t Address(const char* dotted) { return ::inet_addr(dotted); }

struct SimReceiver {
  std::unique_ptr<CommandReceiver> command;
  std::unique_ptr<ImageChannel> image;
  // Counts frames the receiver logged as received with the stop code, that is, how many stop
  // requests reached it.
  int StopRequests() const {
    return command->log().Count(LoggedFrame::Direction::kIn, kStopPlayImage);
  }
};

class ListReceiversE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureScript script;
    script.screen_width = kWidth;
    script.screen_height = kHeight;
    // Installed before any client exists, so every presenting client captures from the scripted
    // source rather than a real screen.
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    bui::SetWindowBackend(&screen_);
    bui::InitCommonControls();
    bui::skin::RegisterDefaultSkin();
    ASSERT_TRUE(owner_.Open(10, 10, 400, 200, true));
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
      std::string why;
      // A receiver that cannot start skips the test instead of failing it.
      if (!StartReceiver(address, &why)) GTEST_SKIP() << why;
    }
    list_ = std::make_unique<CKVListView>();
    list_->m_nID = 10400;
    list_->m_rect = bui::RECT{10, 10, 10 + kLoginRowWidth, 90};
    list_->m_bVisible = 1;
    list_->m_bTopLevel = 1;
    // The list shows four rows at a time and reports to an owner of the common dialog class.
    list_->m_nPageSize = 4;
    list_->SetOwner(&owner_, kCommonDlgClass);
    ASSERT_TRUE(list_->CreatePlain());
  }
  // Undone in reverse: the list goes first, the receivers stop only after the clients are gone,
  // and the window backend and capture factory are reset last.
  void TearDown() override {
    list_.reset();
    clients_.clear();  // after the rows that borrow them
    for (SimReceiver& r : receivers_) {
      if (r.image) r.image->Stop();
      if (r.command) r.command->Stop();
    }
    receivers_.clear();
    if (owner_.m_hWnd) owner_.DestroyWindow();
    bui::SetWindowBackend(nullptr);
    SetCaptureSourceFactory(nullptr);
  }

  bool StartReceiver(const char* address, std::string* why) {
    auto options = facade_test::PresentingReceiverOptions(kWidth, kHeight, {2});
    options.address = address;
    options.record.name = std::string("Room at ") + address;
    auto image_options = facade_test::PresentingImageOptions(kWidth, kHeight);
    image_options.address = address;
    SimReceiver r;
    r.command = std::make_unique<CommandReceiver>(options);
    r.image = std::make_unique<ImageChannel>(image_options);
    if (r.command->Start() != 0 || r.image->Start() != 0) {
      *why = std::string("receiver-sim cannot take ports 3268 and 515 on ") + address +
             " (they need root and must be free)";
      return false;
    }
    receivers_.push_back(std::move(r));
    return true;
  }
  // A client logged in to the receiver at address (and presenting when asked).
  QZSClient& LoggedIn(const char* address, bool present) {
    // Clients sit behind unique_ptr so the references handed out stay valid when the vector grows.
    clients_.push_back(std::make_unique<QZSClient>());
    QZSClient& c = *clients_.back();
    EXPECT_EQ(c.Login(Address(address), "alice", "1234"), 0) << c.GetErrorCode();
    // A presenting client must reach the presenting status, so the stop test starts from that
    // state.
    if (present) {
      EXPECT_EQ(c.StartPlayImage(0x80), 0) << c.GetErrorCode();
      EXPECT_EQ(c.GetStatus(), QZSClient::kStatusPresenting);
    }
    return c;
  }
  // The row borrows the client pointer; the list takes ownership of the row and returns the
  // pointer it keeps.
  CKVListRow* AddProjectorRow(QZSClient& client, uint8_t checked) {
    auto row = std::make_unique<CKVListRow>();
    row->m_strClass = kClassProjectorItem;
    row->m_pClient = &client;
    row->m_bChecked = checked;
    row->m_bVisible = 1;
    row->m_rect = bui::RECT{0, 0, kLoginRowWidth, kLoginRowHeight};
    row->SetParentControl(list_.get());
    EXPECT_TRUE(row->CreatePlain());
    return list_->AddRow(std::move(row));
  }

  // Declared first so it is destroyed last, after the owner window and the list that draw on it.
  bui::HeadlessScreen screen_{800, 600};
  RecordingSkinOwner owner_;
  std::vector<SimReceiver> receivers_;
  std::vector<std::unique_ptr<QZSClient>> clients_;
  std::unique_ptr<CKVListView> list_;
  // Fails a hung test after 90 seconds instead of letting it block the run.
  beamora::test::Watchdog watchdog_{std::chrono::seconds(90), "list receivers e2e test"};
};

TEST_F(ListReceiversE2eTest, LoginRowsFollowTheirConnectionsAndSortConnectedFirst) {
  // Never logged in, so its row stays unconnected through the refresh.
  clients_.push_back(std::make_unique<QZSClient>());  // never logged in
  QZSClient& idle = *clients_.back();
  QZSClient& second = LoggedIn("127.0.0.2", false);
  list_->AddLoginItem(&idle, Address("127.0.0.1"), L"first");
  list_->AddLoginItem(&second, Address("127.0.0.2"), L"second");
  EXPECT_EQ(list_->Row(0)->m_bConnected, 0);
  // The refresh queries each logged-in client's receiver, marks its row connected and takes the
  // receiver's name.
  list_->RefreshLoginItems();
  auto* row = dynamic_cast<CKVLoginItem*>(list_->Row(1));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_bConnected, 1);
  EXPECT_EQ(row->m_strNetworkName, L"Room at 127.0.0.2") << "the name from the receiver's record";
  // Sorting brings the connected second row to the top.
  list_->SortRows();
  EXPECT_EQ(list_->Row(0)->m_pClient, &second);
  std::vector<QZSClient*> connected;
  EXPECT_EQ(list_->CollectConnectedClients(connected), 1);
  list_->Draw();
}

TEST_F(ListReceiversE2eTest, OnlyTheCheckedReceiverStopsPresenting) {
  QZSClient& first = LoggedIn("127.0.0.1", true);
  QZSClient& second = LoggedIn("127.0.0.2", true);
  AddProjectorRow(first, 1);
  AddProjectorRow(second, 0);
  // Only the first row is ticked, so only receiver 0 logs a stop and only its client returns to
  // idle.
  EXPECT_EQ(list_->StopPresentationOnChecked(), 1);
  EXPECT_EQ(receivers_[0].StopRequests(), 1);
  EXPECT_EQ(receivers_[1].StopRequests(), 0) << "the unchecked receiver goes on presenting";
  EXPECT_EQ(first.GetStatus(), QZSClient::kStatusIdle);
  EXPECT_EQ(second.GetStatus(), QZSClient::kStatusPresenting);

  // Nothing plays a file: each stop is answered 0 and counts; repeat is set on both.
  EXPECT_EQ(list_->StopVideoOnAll(), 2);
  EXPECT_EQ(list_->SetVideoRepeatOnAll(true), 2);
  EXPECT_TRUE(first.GetVideoFileRepeat());
  EXPECT_TRUE(second.GetVideoFileRepeat());
  // Once logged out, the repeat operation skips this client, so its flag keeps the value set
  // before.
  second.Logout();
  EXPECT_EQ(list_->SetVideoRepeatOnAll(false), 1) << "a logged-out receiver is left alone";
  EXPECT_FALSE(first.GetVideoFileRepeat());
  EXPECT_TRUE(second.GetVideoFileRepeat());
}

}  // namespace
}  // namespace beamora::sender::ui::test
