// The main window's discovery worker: one discovery at a time, a cancel that ends the running one
// and joins its worker, records handed back by value, and the list rows made of them.
#include "ReceiverSearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "RecordingClient.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Wnd.h"

namespace {

namespace ui = beamora::ui;
using namespace std::chrono_literals;

// The name is copied from offset 16, capped at 112 bytes; no terminator is written.
ReceiverRecord Record(const char* address, const char* name) {
  ReceiverRecord record;
  std::memcpy(record.bytes.data(), "KVPP", 4);
  record.SetAddress(*beamora::net::Ipv4FromText(address));
  std::memcpy(record.bytes.data() + 16, name, std::min<size_t>(std::strlen(name), 112));
  return record;
}

// A client whose discovery finds what the test put in and lasts until released or stopped.
class SearchingClient : public RecordingClient {
 public:
  // Sets running so the poster knows a discovery is under way, yields until release or the stop
  // flag is set, then hands back found and counts the call; it returns 0 whatever was found, so
  // the result code is expected to come from the record count (2 for two records).
  int DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>* stop, bool,
                     uint16_t, uint16_t, int) override {
    running.store(true);
    while (!release.load() && !(stop != nullptr && stop->load())) std::this_thread::yield();
    records = found;
    ++discoveries;
    return 0;
  }
  std::vector<ReceiverRecord> found;
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  std::atomic<int> discoveries{0};
};

// Runs a function when its message arrives, as a click handler would during a pumped wait.
class Handler : public ui::CWnd {
 public:
  // A real window is needed, so that the posted WM_USER is delivered by the pump that runs while
  // Run waits.
  explicit Handler(std::function<void()> fn) : fn_(std::move(fn)) {
    EXPECT_TRUE(CreateEx(0, nullptr, L"handler", 0, ui::RECT{0, 0, 10, 10}, nullptr, 0));
  }
  ~Handler() override { DestroyWindow(); }

 protected:
  // Only WM_USER runs the function; every other message takes the default handling.
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
    if (message == ui::WM_USER) {
      fn_();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  std::function<void()> fn_;
};

class ReceiverSearchTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{30s, "receiver search test"};
  ReceiverSearch search;
  SearchingClient client;
};

// release is set before Run, so the discovery returns at once.
TEST_F(ReceiverSearchTest, RecordsComeBackByValueWithTheirCount) {
  client.found = {Record("10.0.0.7", "Room 1"), Record("10.0.0.9", "Room 2")};
  client.release = true;
  const ReceiverSearch::Result result = search.Run(&client);
  EXPECT_EQ(result.code, 2);
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_EQ(DottedAddress(result.records[1]), "10.0.0.9");
  EXPECT_FALSE(search.Busy());
}

// With no client, Run never calls into one and still gives kNoneAnswered with no records.
TEST_F(ReceiverSearchTest, NobodyAnsweringOrNoClientGivesMinusOne) {
  client.release = true;
  EXPECT_EQ(search.Run(&client).code, ReceiverSearch::kNoneAnswered);
  const ReceiverSearch::Result none = search.Run(nullptr);
  EXPECT_EQ(none.code, ReceiverSearch::kNoneAnswered);
  EXPECT_TRUE(none.records.empty());
  EXPECT_FALSE(search.Busy());
}

// second starts at 99, so the expectation of kAlreadyRunning shows that Run overwrote it.
TEST_F(ReceiverSearchTest, ASecondDiscoveryDuringOneReturnsZeroAndChangesNothing) {
  client.found = {Record("10.0.0.7", "Room 1")};
  ReceiverSearch::Result second;
  second.code = 99;
  // Started from a handler while the first waits, as a second click would.
  Handler handler([&] {
    second = search.Run(&client);
    client.release = true;
  });
  std::thread poster([&] {
    while (!client.running.load()) std::this_thread::yield();
    ui::PostMessage(handler.m_hWnd, ui::WM_USER, 0, 0);
  });
  const ReceiverSearch::Result first = search.Run(&client);
  poster.join();
  EXPECT_EQ(second.code, ReceiverSearch::kAlreadyRunning);
  EXPECT_TRUE(second.records.empty());
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(client.discoveries.load(), 1);
}

// The poster waits for running before posting, so Cancel runs while the discovery loops; the stop
// flag ends it.
TEST_F(ReceiverSearchTest, CancelEndsTheRunningDiscoveryAndJoinsIt) {
  client.found = {Record("10.0.0.7", "Room 1")};
  Handler handler([&] { search.Cancel(); });
  std::thread poster([&] {
    while (!client.running.load()) std::this_thread::yield();
    ui::PostMessage(handler.m_hWnd, ui::WM_USER, 0, 0);
  });
  const ReceiverSearch::Result result = search.Run(&client);
  poster.join();
  EXPECT_EQ(result.code, ReceiverSearch::kCancelled);
  EXPECT_TRUE(result.records.empty());
  EXPECT_FALSE(search.Busy());
  // Until cleared, later ones are cancelled too; then they run again.
  client.release = true;
  EXPECT_EQ(search.Run(&client).code, ReceiverSearch::kCancelled);
  search.ClearCancel();
  EXPECT_EQ(search.Run(&client).code, 1);
}

// The 112 'x' bytes have no terminator, yet only 40 characters come back: the name is expected to
// be cut to 40.
TEST(ReceiverEntriesTest, NamesAreUtf8WithinTheirFieldAndAddressesDotted) {
  ReceiverRecord longName = Record("192.168.1.20", "");
  std::memset(longName.bytes.data() + 16, 'x', 112);  // no terminator up to the record's end
  const std::vector<ReceiverEntry> entries =
      ReceiverEntries({Record("10.0.0.7", "Salle \xC3\xA9t\xC3\xA9"), longName});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, L"Salle \u00E9t\u00E9");
  EXPECT_EQ(entries[0].address, "10.0.0.7");
  EXPECT_EQ(entries[1].name, std::wstring(40, L'x'));
  EXPECT_EQ(entries[1].address, "192.168.1.20");
}

TEST(ReceiverEntriesTest, ChosenRecordsFollowTheDialogsOrder) {
  const std::vector<ReceiverRecord> records = {Record("10.0.0.1", "a"), Record("10.0.0.2", "b"),
                                               Record("10.0.0.3", "c")};
  const std::vector<ReceiverRecord> table =
      ChosenRecords(records, {{L"c", "10.0.0.3"}, {L"a", "10.0.0.1"}, {L"x", "10.0.0.9"}});
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(DottedAddress(table[0]), "10.0.0.3");
  EXPECT_EQ(DottedAddress(table[1]), "10.0.0.1");
}

}  // namespace
