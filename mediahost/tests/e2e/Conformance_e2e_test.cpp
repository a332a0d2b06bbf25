// Real clients against the streaming service on loopback: curl, wget, ffprobe and ffmpeg, on
// media made by ffmpeg in the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "MediaTestSupport.h"
#include "StreamTestSupport.h"
#include "TestEnv.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The answers of one curl run (-i -v style header dumps split per answer).
std::vector<test::HttpAnswer> splitDump(const std::string& headers) {
  // Reads the dump line by line and drops a trailing CR. A line starting "HTTP/" opens a new
  // answer, and a line with a colon becomes a header of the latest answer. The status is the three
  // characters at offset 9, so "HTTP/1.1 206 Partial Content" gives 206. A header value starts two
  // past the colon, after one blank. Lines before the first status line, and blank lines, are
  // ignored.
  std::vector<test::HttpAnswer> out;
  std::istringstream in(headers);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      out.emplace_back();
      out.back().statusLine = line;
      out.back().status = std::stoi(line.substr(9, 3));
    } else if (!out.empty() && line.find(':') != std::string::npos) {
      const size_t colon = line.find(':');
      out.back().headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  return out;
}

class ConformanceTest : public ::testing::Test {
 protected:
  // All four clients must be installed or the test is skipped.
  void SetUp() override {
    for (const char* p : {"curl", "wget", "ffmpeg", "ffprobe"}) {
      if (!test::haveProgram(p)) GTEST_SKIP() << p << " is not installed";
    }
  }
  // The loopback URL base for the port server_ listens on.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // Writes size bytes of a fixed pattern to name in the temp dir and returns the same bytes for
  // comparison. Byte i is i*31 + i/977 cut to a char, so byte 1 is 31 and byte 977 is 80. The
  // i/977 term keeps the pattern from repeating every 256 bytes.
  std::string bin(size_t size, const std::string& name) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 977);
    std::ofstream(dir_.path() / name, std::ios::binary) << data;
    return data;
  }

  beamora::test::Watchdog dog_{100s, "conformance"};
  beamora::test::TempDir dir_;
  test::RunningMediaServer server_;
};

// Each case runs curl once with its options and expects exactly one answer. "-r -500" asks for the
// last 500 bytes, 299500 to 299999. "299999-400000" is cut to the single last byte. "300000-"
// starts past the end and gets 416.
TEST_F(ConformanceTest, CurlRangesHeadHttp10AndTwoUrlsOnOneConnection) {
  const std::string data = bin(300000, "data.bin");
  const std::string url = base() + server_.add((dir_.path() / "data.bin").string());
  const fs::path body = dir_.path() / "body";
  const fs::path head = dir_.path() / "head";
  struct Case {
    std::vector<std::string> options;
    int status;
    size_t first, count;
    bool head, closes;
  } cases[] = {
      {{}, 200, 0, 300000, false, false},
      {{"-r", "0-"}, 206, 0, 300000, false, false},
      {{"-r", "1000-1999"}, 206, 1000, 1000, false, false},
      {{"-r", "-500"}, 206, 299500, 500, false, false},
      {{"-r", "299999-400000"}, 206, 299999, 1, false, false},
      {{"-r", "300000-"}, 416, 0, 0, false, false},
      {{"--http1.0"}, 200, 0, 300000, false, true},
      {{"-I"}, 200, 0, 0, true, true},
      {{"-I", "-r", "5-9"}, 206, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    fs::remove(body);
    std::vector<std::string> args = {"curl", "-s", "-D", head.string(), "-o", body.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(url);
    // Names the URL and the first option in failures, so a failing case can be told apart.
    SCOPED_TRACE(args.back() + " " + (c.options.empty() ? "" : c.options[0]));
    ASSERT_EQ(test::runProgram(args).exitCode, 0);
    const auto answers = splitDump(test::readWhole(head));
    ASSERT_EQ(answers.size(), 1u);
    test::HttpAnswer a = answers[0];
    // curl -I writes the header block to -o; a HEAD body is checked on raw sockets elsewhere.
    if (!c.head) a.body = test::readWhole(body);
    test::Expect e;
    e.status = c.status;
    e.head = c.head;
    e.getLength = c.status == 206 ? 5 : 300000;
    e.serverCloses = c.closes;
    // joined must be empty, so every mismatch checkAnswer finds is printed in the failure.
    EXPECT_EQ(test::joined(test::checkAnswer(a, e, c.closes)), "");
    // Only answers that carry a body are compared with the bytes: not 416 and not HEAD.
    if (c.status != 416 && !c.head) {
      EXPECT_TRUE(a.body == data.substr(c.first, c.count));
    }
  }

  // Two URLs in one curl run share one connection (curl says it re-used it).
  const test::RunResult two =
      test::runProgram({"curl", "-sv", "-o", "/dev/null", "-o", "/dev/null", url, url});
  ASSERT_EQ(two.exitCode, 0) << two.out;
  EXPECT_NE(two.out.find("Re-using existing connection"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("Connected to 127.0.0.1"), std::string::npos);
  // Searching again from one past the first hit must find nothing, so curl connected exactly once.
  EXPECT_EQ(two.out.find("Connected to 127.0.0.1", two.out.find("Connected to 127.0.0.1") + 1),
            std::string::npos)
      << "a second connection was opened";
}

// The target already holds the first 123456 bytes; wget -c continues from there, and the result
// must equal all 200000 bytes.
TEST_F(ConformanceTest, WgetContinuesAPartialDownload) {
  const std::string data = bin(200000, "movie.mp4");
  const std::string url = base() + server_.add((dir_.path() / "movie.mp4").string());
  const fs::path target = dir_.path() / "download.mp4";
  std::ofstream(target, std::ios::binary) << data.substr(0, 123456);
  const test::RunResult run =
      test::runProgram({"wget", "-q", "-c", "-O", target.string(), url}, 30000);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(test::readWhole(target) == data);
}

// Makes a 4 s H.264 MP4 at 10 fps and probes it over HTTP for codec and duration. ffmpeg then
// seeks 2.5 s in and writes one frame as PNG; a PNG over 100 bytes is taken as a real frame.
TEST_F(ConformanceTest, FfprobeAndFfmpegSeekOverHttp) {
  const fs::path mp4 = dir_.path() / "clip.mp4";
  ASSERT_EQ(test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=size=160x120:rate=10", "-t", "4", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", mp4.string()},
                             60000)
                .exitCode,
            0);
  const std::string url = base() + server_.add(mp4.string());
  const test::RunResult probe =
      test::runProgram({"ffprobe", "-v", "error", "-show_entries",
                        "format=duration:stream=codec_name", "-of", "default=nw=1", url},
                       30000, false);
  ASSERT_EQ(probe.exitCode, 0) << probe.out;
  EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("duration=4.0"), std::string::npos) << probe.out;

  const fs::path still = dir_.path() / "still.png";
  const test::RunResult seek =
      test::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "2.5", "-i", url,
                        "-frames:v", "1", still.string()},
                       30000);
  ASSERT_EQ(seek.exitCode, 0) << seek.out;
  EXPECT_GT(fs::file_size(still), 100u);
}

// ffmpeg writes a 3 s TS in real time (-re) while curl reads it. The answer must have no
// Content-Length and must be ended by the server closing, and curl's copy must equal the finished
// file.
TEST_F(ConformanceTest, GrowingTsWrittenByFfmpegWhileCurlReads) {
  const fs::path ts = dir_.path() / "live.ts";
  std::ofstream(ts).flush();  // exists before it is registered and asked for
  const std::string url = base() + server_.add(ts.string());
  std::thread writer([&] {
    test::runProgram({"ffmpeg",
                      "-nostdin",
                      "-v",
                      "error",
                      "-y",
                      "-re",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc=size=160x120:rate=10",
                      "-t",
                      "3",
                      "-c:v",
                      "libx264",
                      "-tune",
                      "zerolatency",
                      "-pix_fmt",
                      "yuv420p",
                      "-f",
                      "mpegts",
                      "-flush_packets",
                      "1",
                      ts.string()},
                     60000);
  });
  // The pause lets ffmpeg start writing before curl asks.
  std::this_thread::sleep_for(300ms);
  const fs::path got = dir_.path() / "got.ts";
  const fs::path head = dir_.path() / "head";
  const test::RunResult run =
      test::runProgram({"curl", "-s", "-D", head.string(), "-o", got.string(), url}, 60000);
  // Joined before comparing, so the file on disk is complete.
  writer.join();
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const auto answers = splitDump(test::readWhole(head));
  ASSERT_EQ(answers.size(), 1u);
  test::HttpAnswer a = answers[0];
  test::Expect e;
  e.noContentLength = true;
  e.serverCloses = true;
  EXPECT_EQ(test::joined(test::checkAnswer(a, e, true)), "");
  EXPECT_GT(fs::file_size(ts), 10000u);
  EXPECT_TRUE(test::readWhole(got) == test::readWhole(ts))
      << "curl got " << fs::file_size(got) << " of " << fs::file_size(ts);
}

}  // namespace
}  // namespace mediahost
