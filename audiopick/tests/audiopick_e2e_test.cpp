/*
 * End-to-end tests of audiopick. Some run the built program through RunCapture and others
 * construct frmAudiopick directly. They check the report's exact bytes, that no file appears for
 * paths that are too short, and the exit status when the report cannot be created.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "PulseServer.h"
#include "frmAudiopick.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::PulseServer;
using beamora::test::RunCapture;
using beamora::test::SourceDir;
using beamora::test::TempDir;

// Binary, so CRLF endings are compared exactly as written.
std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path Program() { return beamora::test::BinaryDir() / "bin" / "audiopick"; }
fs::path Sysroot() { return SourceDir() / "audiopick" / "tests" / "sysroot"; }

TEST(AudiopickTest, ReportMatchesTheGoldenFileByteForByte) {
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(server,
                        {{"speakers", "Speakers"}, {"vad", "Line 1 (Virtual Audio Driver)"}});
  server.UseFromThisProcess();
  TempDir dir;
  // The path is the whole command line: a blank inside it reaches the program as two words.
  const fs::path report = dir.path() / "sound report.txt";
  { std::ofstream(report) << std::string(10000, 'x'); }  // an old, longer report
  bool ok = false;
  // The path travels as two words, ".../sound" and "report.txt"; main joins them with a blank into
  // ".../sound report.txt", the file read below.
  RunCapture({Program().string(), "--sysroot", Sysroot().string(), (dir.path() / "sound").string(),
              "report.txt"},
             &ok);
  EXPECT_TRUE(ok);
  // Equality also proves that the 10000 old bytes were cut away by the truncating open.
  EXPECT_EQ(Contents(report),
            Contents(SourceDir() / "audiopick" / "tests" / "golden" / "report.txt"));
}

TEST(AudiopickTest, EmptySystemGivesEmptyBlocks) {
  TempDir root;
  TempDir dir;
  const fs::path report = dir.path() / "r.txt";
  // False keeps the sound server out, so only files under the empty root count.
  audiopick::frmAudiopick form(report.string(), root.path().string(), false);
  ASSERT_TRUE(form.Load());
  const std::string rule(56, '-');
  // The operating-system class still yields one instance whose five properties are all null, while
  // the other two classes give only their Start and End lines.
  const std::string expected =
      "Win32_OperatingSystem Start " + rule + "\r\n1Device\r\nCaption= \r\nVersion= \r\n" +
      "Locale= \r\nOSLanguage= \r\nManufacturer= \r\n\r\nWin32_OperatingSystem End\r\n" + rule +
      "\r\nWin32_PnPSignedDriver Start " + rule + "\r\nWin32_PnPSignedDriver End\r\n" + rule +
      "\r\nWin32_SoundDevice Start " + rule + "\r\nWin32_SoundDevice End\r\n" + rule + "\r\n";
  EXPECT_EQ(Contents(report), expected);
}

TEST(AudiopickTest, NoReportWithoutAPathOfTwoCharactersOrMore) {
  TempDir dir;
  for (const char* path : {"", "x"}) {
    audiopick::frmAudiopick form(path, Sysroot().string(), false);
    EXPECT_TRUE(form.Load());
    // A relative path is checked in the current directory, where Load would have created it.
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  bool ok = false;
  // With no arguments the joined path is empty, so the program exits 0 without a report.
  RunCapture({Program().string()}, &ok);
  EXPECT_TRUE(ok);
}

TEST(AudiopickTest, UnwritableReportFailsAndWritesNothing) {
  TempDir dir;
  const fs::path report = dir.path() / "missing-folder" / "r.txt";
  bool ok = true;
  RunCapture({Program().string(), "--sysroot=" + Sysroot().string(), report.string()}, &ok);
  EXPECT_FALSE(ok);
  // The failed open creates no folder.
  EXPECT_FALSE(fs::exists(report.parent_path()));
}

}  // namespace
