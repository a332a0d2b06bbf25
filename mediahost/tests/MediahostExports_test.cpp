// The exported functions, reached as their users reach them: libmediahost.so loaded by name.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "ContentProvider.h"
#include "HttpTestPeer.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/SharedLibrary.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mediahost::test::RawClient;

// One function pointer per exported symbol, filled by SetUp from the loaded library. The tests
// call the library only through these pointers, never through headers, so they resolve each export
// by name as its users do.
struct Api {
  bool (*init)(int);
  bool (*shutdown)();
  bool (*registerW)(const wchar_t*, char*);
  bool (*registerA)(const char*, char*);
  bool (*deregisterW)(const wchar_t*);
  bool (*deregisterA)(const char*);
  bool (*deregisterByUrl)(const char*);
  int (*progress)(const wchar_t*);
  bool (*initFinished)();
  bool (*shutdownFinished)();
  int (*remux)(const wchar_t*, const wchar_t*, const wchar_t*);
  int (*stopRemux)();
  void (*setConvertFlv)(bool);
  bool (*registerProvider)(ContentProvider*, char*);
  bool (*deregisterProvider)(ContentProvider*);
};

// A caller's provider that throws from every operation.
class ThrowingProvider : public ContentProvider {
 public:
  // Each override throws an exception that names the operation, so whichever call the server makes
  // into this provider first ends in an exception instead of a value.
  int mode() override { throw std::runtime_error("mode"); }
  int blockSize() override { throw std::runtime_error("blockSize"); }
  void contentType(char*) override { throw std::runtime_error("contentType"); }
  int contentLength() override { throw std::runtime_error("contentLength"); }
  void urlSuffix(char*) override { throw std::runtime_error("urlSuffix"); }
  int read(char*, int) override { throw std::runtime_error("read"); }
  bool readBlock(char*) override { throw std::runtime_error("readBlock"); }
  bool finished() override { throw std::runtime_error("finished"); }
  int hasHead() override { throw std::runtime_error("hasHead"); }
  const char* headData() override { throw std::runtime_error("headData"); }
  int headLength() override { throw std::runtime_error("headLength"); }
};

// Binding to port 0 on loopback makes the kernel pick an unused port. The chosen number is read
// back from the socket's local address and returned to be handed to MDHInit.
int freePort() {
  auto s = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  s.Bind({beamora::net::kLoopbackAddress, 0});
  beamora::net::SocketAddress local;
  s.LocalAddress(&local);
  return local.port;
}

class MediahostExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded once and kept, as the program that uses the library keeps it: its server state is
    // process-wide and never unloaded under running threads.
    static beamora::base::SharedLibrary* const loaded =
        new beamora::base::SharedLibrary(beamora::base::SharedLibrary::Load("mediahost"));
    beamora::base::SharedLibrary& lib_ = *loaded;
    ASSERT_TRUE(lib_.IsLoaded()) << lib_.error() << " (build the mediahost target)";
    api_.init = lib_.Function<bool(int)>("MDHInit");
    api_.shutdown = lib_.Function<bool()>("MDHShutdown");
    api_.registerW = lib_.Function<bool(const wchar_t*, char*)>("MDHRegisterW");
    api_.registerA = lib_.Function<bool(const char*, char*)>("MDHRegister");
    api_.deregisterW = lib_.Function<bool(const wchar_t*)>("MDHDeregisterW");
    api_.deregisterA = lib_.Function<bool(const char*)>("MDHDeregister");
    api_.deregisterByUrl = lib_.Function<bool(const char*)>("MDHDeregisterByURL");
    api_.progress = lib_.Function<int(const wchar_t*)>("MDHGetFileTransferProgress");
    api_.initFinished = lib_.Function<bool()>("MDHInitFinished");
    api_.shutdownFinished = lib_.Function<bool()>("MDHShutdownFinished");
    api_.remux = lib_.Function<int(const wchar_t*, const wchar_t*, const wchar_t*)>("MDHRemuxMKV");
    api_.stopRemux = lib_.Function<int()>("MDHStopRemuxMKV");
    // This export has C++ linkage, so it is looked up under its decorated name for a function
    // taking a bool. The check at the end of SetUp confirms the plain name is not exported.
    api_.setConvertFlv = lib_.Function<void(bool)>("_Z21MDHSetConvertFLVAnsycb");
    api_.registerProvider =
        lib_.Function<bool(ContentProvider*, char*)>("MDHRegisterContentProvider");
    api_.deregisterProvider = lib_.Function<bool(ContentProvider*)>("MDHDeregisterContentProvider");
    // The thirteen plain exports are checked here with the loader's error text. The two provider
    // exports are checked separately below.
    for (void* f :
         {(void*)api_.init, (void*)api_.shutdown, (void*)api_.registerW, (void*)api_.registerA,
          (void*)api_.deregisterW, (void*)api_.deregisterA, (void*)api_.deregisterByUrl,
          (void*)api_.progress, (void*)api_.initFinished, (void*)api_.shutdownFinished,
          (void*)api_.remux, (void*)api_.stopRemux, (void*)api_.setConvertFlv}) {
      ASSERT_NE(f, nullptr) << lib_.error();
    }
    ASSERT_NE(api_.registerProvider, nullptr);
    ASSERT_NE(api_.deregisterProvider, nullptr);
    EXPECT_EQ(lib_.Symbol("MDHSetConvertFLVAnsyc"), nullptr) << "exported under its decorated name";
  }

  // MDHInit blocks while the server runs, so it goes on a thread of its own and its result is kept
  // in initResult_. The test proceeds only once MDHInitFinished reports the server ready;
  // otherwise the first request could race the bind.
  void start() {
    port_ = freePort();
    thread_ = std::thread([this] { initResult_ = api_.init(port_); });
    ASSERT_TRUE(mediahost::test::eventually([this] { return api_.initFinished(); }));
  }

  // Only tests that called start have a joinable thread. Shutdown makes the blocked MDHInit
  // return, and joining before reading initResult_ ensures the thread's write has happened.
  // Afterwards the server must report itself shut down and no longer initialised.
  void TearDown() override {
    if (thread_.joinable()) {
      EXPECT_TRUE(api_.shutdown());
      thread_.join();
      EXPECT_TRUE(initResult_);
      EXPECT_TRUE(api_.shutdownFinished());
      EXPECT_FALSE(api_.initFinished());
    }
  }

  // The 64-byte buffer holds a given URL of at most 63 characters plus its terminator. An empty
  // given string lets registration write a generated URL into the same buffer. The return copies
  // up to the first NUL.
  std::string reg(const wchar_t* path, const char* given = "") {
    char url[64] = {};
    std::strncpy(url, given, sizeof url - 1);
    EXPECT_TRUE(api_.registerW(path, url));
    return url;
  }

  // Fails the test run if one test hangs longer than 60 seconds, for example in a join that never
  // returns.
  beamora::test::Watchdog dog_{60s, "exports"};
  Api api_{};
  int port_ = 0;
  std::thread thread_;
  bool initResult_ = false;
};

TEST_F(MediahostExportsTest, RegistrationCases) {
  start();
  // A given URL comes back unchanged.
  EXPECT_EQ(reg(L"/m/a.mp4", "/my/url.mp4"), "/my/url.mp4");
  // No '.', or a '.' only in a folder name: ".mpg".
  const std::string plain = reg(L"/m/plain");
  EXPECT_TRUE(plain.starts_with("/streaming/") && plain.ends_with(".mpg")) << plain;
  EXPECT_TRUE(reg(L"/m/dir.d/file").ends_with(".mpg"));
  // The same path twice: two URLs, two deregistrations, a third fails.
  const std::string u1 = reg(L"/m/twice.mkv");
  const std::string u2 = reg(L"/m/twice.mkv");
  EXPECT_NE(u1, u2);
  EXPECT_TRUE(u1.ends_with(".mkv"));
  // Each deregistration by path releases one of the two slots registered for it, whether it comes
  // through the wide or the narrow export. The third call finds none left.
  EXPECT_TRUE(api_.deregisterW(L"/m/twice.mkv"));
  EXPECT_TRUE(api_.deregisterA("/m/twice.mkv"));
  EXPECT_FALSE(api_.deregisterW(L"/m/twice.mkv"));
  // By URL: exact letter case only.
  EXPECT_FALSE(api_.deregisterByUrl("/MY/url.mp4"));
  EXPECT_TRUE(api_.deregisterByUrl("/my/url.mp4"));
  EXPECT_FALSE(api_.deregisterByUrl("/my/url.mp4"));
  // Progress: 0 before any request, -1 for an unknown path.
  EXPECT_EQ(api_.progress(L"/m/plain"), 0);
  EXPECT_EQ(api_.progress(L"/m/unknown"), -1);
  // A second MDHInit while the server runs returns at once.
  EXPECT_TRUE(api_.init(port_));
  api_.setConvertFlv(true);
}

TEST_F(MediahostExportsTest, FullTableAndReuseOfTheLowestFreeSlot) {
  start();
  std::set<std::string> urls;
  std::string f4Url, f6Url;
  // 1024 registrations fill every slot, so the next one is refused until slot 5 is freed. The new
  // file then takes slot 5, the lowest free one.
  for (int i = 0; i < 1024; ++i) {
    const std::string u = reg((L"/m/f" + std::to_wstring(i) + L".ts").c_str());
    if (i == 4) f4Url = u;
    if (i == 6) f6Url = u;
    urls.insert(u);
  }
  EXPECT_EQ(urls.size(), 1024u);
  char url[64] = {};
  EXPECT_FALSE(api_.registerW(L"/m/extra.ts", url));
  EXPECT_TRUE(api_.deregisterW(L"/m/f5.ts"));
  EXPECT_TRUE(api_.registerW(L"/m/extra.ts", url));
  // The freed slot 5 now serves the new file; the listing shows it in place.
  RawClient client(port_);
  ASSERT_TRUE(client.send("GET /list HTTP/1.1\r\n\r\n"));
  const auto answer = client.read();
  ASSERT_TRUE(answer);
  const size_t f4 = answer->body.find("'" + f4Url + "'");
  const size_t extra = answer->body.find("'" + std::string(url) + "'");
  const size_t f6 = answer->body.find("'" + f6Url + "'");
  // /list prints entries in slot order, so the new URL sits between the URLs of slots 4 and 6.
  EXPECT_TRUE(f4 != std::string::npos && f4 < extra && extra < f6 && f6 != std::string::npos);
}

TEST_F(MediahostExportsTest, ServesRegisteredFilesAndStopsCleanly) {
  beamora::test::TempDir dir;
  const fs::path file = dir.path() / "song.mp3";
  std::ofstream(file, std::ios::binary) << std::string(5000, 'q');
  start();
  char url[64] = {};
  ASSERT_TRUE(api_.registerA(file.c_str(), url));
  RawClient client(port_);
  // A range from byte 1000 of a 5000-byte file gives a 206 answer carrying the last 4000 bytes.
  ASSERT_TRUE(client.send(std::string("GET ") + url + " HTTP/1.1\r\nRange: bytes=1000-\r\n\r\n"));
  const auto answer = client.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->body.size(), 4000u);
  // The server records the count once its send returned, which may be after the client read.
  EXPECT_TRUE(mediahost::test::eventually([&] {
    // Progress is range start plus bytes sent: 1000 + 4000 = 5000.
    return api_.progress(file.wstring().c_str()) == 5000;
  })) << api_.progress(file.wstring().c_str());
  // Shutdown clears the table; a second shutdown only returns true.
  EXPECT_TRUE(api_.shutdown());
  // After the join, shutdown is called again with no server running; it still returns true. The
  // table was cleared, so the path is unknown and progress is -1.
  thread_.join();
  EXPECT_TRUE(api_.shutdown());
  EXPECT_EQ(api_.progress(file.wstring().c_str()), -1);
  // A later MDHInit starts afresh.
  start();
  // The restarted server has an empty table, so the URL registered before shutdown is not found.
  EXPECT_FALSE(api_.deregisterByUrl(url));
}

TEST_F(MediahostExportsTest, BusyPortFailsAndLeavesNoServer) {
  auto holder = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  ASSERT_EQ(holder.Bind({beamora::net::kAnyAddress, 0}), 0);
  ASSERT_EQ(holder.Listen(1), 0);
  beamora::net::SocketAddress local;
  holder.LocalAddress(&local);
  // MDHInit is called on the test thread here and returns false because the port is already
  // listening. thread_ stays unjoinable, so TearDown does nothing.
  EXPECT_FALSE(api_.init(local.port));
  EXPECT_FALSE(api_.initFinished());
}

TEST_F(MediahostExportsTest, ExceptionsOfACallersProviderNeverCrossTheCBoundary) {
  start();
  ThrowingProvider provider;
  // Registration asks the provider for its URL suffix, which throws: a plain failure.
  char generated[64] = {};
  // With an empty buffer, registration needs a generated URL and asks the provider for its suffix.
  // That call throws, and the export reports false instead of letting the exception out.
  EXPECT_FALSE(api_.registerProvider(&provider, generated));
  // Under a given URL nothing is asked at registration; serving it throws on a worker, which
  // ends that connection only.
  char given[64] = "/cpstreaming/throws";
  ASSERT_TRUE(api_.registerProvider(&provider, given));
  {
    RawClient client(port_);
    ASSERT_TRUE(client.send("GET /cpstreaming/throws HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Serving calls into the provider on a worker thread. The throw there closes this connection
    // without an answer.
    EXPECT_TRUE(client.closedByPeer());
  }
  EXPECT_TRUE(api_.deregisterProvider(&provider));
  // The server lives on.
  RawClient after(port_);
  // A later connection still gets a normal 404 for an unregistered URL, showing the exception
  // stopped the server from neither accepting nor answering.
  ASSERT_TRUE(after.send("GET /streaming/none HTTP/1.1\r\nHost: x\r\n\r\n"));
  const auto answer = after.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
}

// Runs without starting the server. A quote inside the input path and a muxer path that is not
// absolute each give a negative result, and stopping with no remux running returns 0.
TEST_F(MediahostExportsTest, RemuxRefusesUnsafePathsAndStopIsAlwaysZero) {
  EXPECT_LT(api_.remux(L"/m/a\"b.mkv", L"/m/out.ts", L"/bin/true"), 0);
  EXPECT_LT(api_.remux(L"/m/a.mkv", L"/m/out.ts", L"relative-muxer"), 0);
  EXPECT_EQ(api_.stopRemux(), 0);
}

}  // namespace
