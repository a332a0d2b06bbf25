// The settings file: where it lives, the template copy, what each stored text loads as, the
// version-dependent capture keys and the modes that keep its Wi-Fi key private.
#include "SenderSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "RecordingClient.h"
#include "TestEnv.h"
#include "beamora/base/LibraryTable.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "shotrkit/DisplaySettings.h"

namespace {

namespace fs = std::filesystem;

using beamora::test::ScopedEnv;

using beamora::test::ReadFileText;

// Returns the permission bits, including setuid, setgid and sticky (mask 07777), so a folder
// closed to others compares equal to exactly 0700. If stat fails, a non-fatal failure is recorded
// and the zeroed struct gives 0.
mode_t Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Counts the entries equal to the whole line. The Windows 7 and XP cases use it to check that
// BackupAccel was logged exactly once, not merely present.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Each test gets its own data folder as XDG_DATA_HOME, so the settings file lands in
// data_/Beamora_Sender. It also gets a separate start folder that holds the template. The Windows
// version is 6.1 unless a test sets its own.
class SenderSettingsTest : public ::testing::Test {
 protected:
  // Several tests compare DisplayCallLog against an empty list or an exact count, so the display
  // state is cleared before each test.
  void SetUp() override { ClearDisplayState(); }

  // A template in the start folder with these lines under the section.
  void WriteTemplate(const std::string& lines) {
    // Binary mode keeps the given newlines unchanged. The temporary stream is closed at the end of
    // the statement, so the template is complete on disk before Make reads it. Callers end their
    // own lines with a newline.
    std::ofstream(start_.path() / SenderSettings::kFileName, std::ios::binary)
        << "[Beamora_Sender]\n"
        << lines;
  }
  fs::path SettingsFolder() const { return data_.path() / "Beamora_Sender"; }
  fs::path SettingsFile() const { return SettingsFolder() / "Beamora_Sender.ini"; }
  // A fresh object for each call. Tests build a second one to see what the next start would load
  // from disk.
  SenderSettings Make() const { return SenderSettings(start_.path().string()); }

  // Members are built in declaration order. data_ must come before xdg_, which reads its path.
  beamora::test::TempDir data_;
  beamora::test::TempDir start_;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
  // The Windows 7 behaviour (EnableASC switching capture and composition) is what the fixture gets
  // by default.
  ScopedEnv version_{"BEAMORA_WINDOWS_VERSION", "6.1"};
};

TEST_F(SenderSettingsTest, StoredTextsLoadAsTheirMembers) {
  using V = SenderSettingsValues;
  struct Case {
    const char* line;
    std::function<bool(const V&)> check;
  };
  // Expected loadings show how strict each key is. ResolutionMode treats only the exact "Large" as
  // 3, so "large" loads as 1 like Small. AutoWifi is on for "true" and off for "TRUE". Numbers are
  // pulled into range (JpegQuality 0 becomes 1 and 250 becomes 100; AudioRefreshFreq 3 becomes 10
  // and -5 becomes 0). Unreadable numbers fall back (JpegQuality=abc gives 65, RebootCountdown=12x
  // gives 90). An empty template leaves resolutionMode 2, logLevel 600 and autoWifi on.
  const Case cases[] = {
      {"ResolutionMode=Small", [](const V& v) { return v.resolutionMode == 1; }},
      {"ResolutionMode=large", [](const V& v) { return v.resolutionMode == 1; }},
      {"ResolutionMode=Middle", [](const V& v) { return v.resolutionMode == 2; }},
      {"ResolutionMode=Large", [](const V& v) { return v.resolutionMode == 3; }},
      {"", [](const V& v) { return v.resolutionMode == 2 && v.logLevel == 600 && v.autoWifi; }},
      {"LogLevel=debug", [](const V& v) { return v.logLevel == 700; }},
      {"LogLevel=Alert", [](const V& v) { return v.logLevel == 100; }},
      {"LogLevel=verbose", [](const V& v) { return v.logLevel == 600; }},
      {"LogAppend=TRUE", [](const V& v) { return v.logAppend; }},
      {"LogAppend=no", [](const V& v) { return !v.logAppend; }},
      {"LogFile=/tmp/c.log", [](const V& v) { return v.clientLog && v.logFile == "/tmp/c.log"; }},
      {"LogFile=", [](const V& v) { return !v.clientLog; }},
      {"AutoWifi=TRUE", [](const V& v) { return !v.autoWifi; }},
      {"AutoWifi=true", [](const V& v) { return v.autoWifi; }},
      {"EncodingMode=0", [](const V& v) { return v.encodingAuto && !v.encodingDiffJpg; }},
      {"EncodingMode=1", [](const V& v) { return v.encodingDiffJpg && !v.encodingAuto; }},
      {"EncodingMode=2", [](const V& v) { return v.encodingH264 && !v.encodingAuto; }},
      {"EncodingMode=3",
       [](const V& v) { return !v.encodingAuto && !v.encodingDiffJpg && !v.encodingH264; }},
      {"JpegQuality=65", [](const V& v) { return v.jpegQuality == 65 && !v.bestQuality; }},
      {"JpegQuality=85", [](const V& v) { return v.jpegQuality == 85 && v.bestQuality; }},
      {"JpegQuality=0", [](const V& v) { return v.jpegQuality == 1; }},
      {"JpegQuality=250", [](const V& v) { return v.jpegQuality == 100; }},
      {"JpegQuality=abc", [](const V& v) { return v.jpegQuality == 65; }},
      {"CursorSize=9", [](const V& v) { return v.cursorSize == 4; }},
      {"CursorSize=abc", [](const V& v) { return v.cursorSize == 2; }},
      {"CursorSize=", [](const V& v) { return v.cursorSize == 2; }},
      {"CursorSize=0", [](const V& v) { return v.cursorSize == 1; }},
      {"AudioRefreshFreq=0", [](const V& v) { return v.audioRefreshFreq == 0; }},
      {"AudioRefreshFreq=3", [](const V& v) { return v.audioRefreshFreq == 10; }},
      {"AudioRefreshFreq=999999", [](const V& v) { return v.audioRefreshFreq == 86400; }},
      {"AudioRefreshFreq=-5", [](const V& v) { return v.audioRefreshFreq == 0; }},
      {"AudioRefreshSec=20000", [](const V& v) { return v.audioRefreshSec == 10000; }},
      {"RebootCountdown=12x", [](const V& v) { return v.rebootCountdown == 90; }},
      {"RebootCountdown=45", [](const V& v) { return v.rebootCountdown == 45; }},
      {"FilterPrefixWord=Beam", [](const V& v) { return v.filterPrefixWord == L"Beam"; }},
      {"AirProofQuestion=true", [](const V& v) { return v.airProofQuestion; }},
      {"SpeedyMode=false", [](const V& v) { return !v.speedyMode; }},
      {"StartFirst=false", [](const V& v) { return !v.startFirst; }},
  };
  for (const Case& c : cases) {
    // An existing user file wins over the template, so without this removal every case after the
    // first would load the first case's copy.
    fs::remove_all(SettingsFolder());
    WriteTemplate(std::string(c.line) + "\n");
    SenderSettings settings = Make();
    ASSERT_TRUE(settings.LoadSettings()) << c.line;
    EXPECT_TRUE(c.check(settings.values())) << c.line;
    // No case line touches maxFps or projectMode, so whatever line is loaded they must stay 30 and
    // false.
    EXPECT_EQ(settings.values().maxFps, 30);
    EXPECT_FALSE(settings.values().projectMode);
  }
}

TEST_F(SenderSettingsTest, FirstRunCopiesTheTemplateOnceAndLeavesTheCurrentFolder) {
  WriteTemplate("JpegQuality=85\nWifiKeyByNSWCipher=\n");
  // Loading must not change the process's working folder, which is checked both after the first
  // copy and after the later load.
  const fs::path cwd = fs::current_path();
  SenderSettings first = Make();
  ASSERT_TRUE(first.LoadSettings());
  EXPECT_EQ(fs::current_path(), cwd);
  EXPECT_EQ(first.path(), SettingsFile().string());
  // The first load copies the template byte for byte, including the empty WifiKeyByNSWCipher line.
  EXPECT_EQ(ReadFileText(SettingsFile()), ReadFileText(start_.path() / SenderSettings::kFileName));
  // The copy is made private: folder 0700 and file 0600, whatever the template folder's modes
  // were.
  EXPECT_EQ(Mode(SettingsFolder()), 0700u);
  EXPECT_EQ(Mode(SettingsFile()), 0600u);
  EXPECT_EQ(first.values().jpegQuality, 85);

  // The user's own file wins over a changed template, and is never replaced.
  ASSERT_TRUE(first.WriteSetting(L"JpegQuality", L"40"));
  // The template now says 70, but the second object must load the user's 40, and the file must
  // still hold the written line.
  WriteTemplate("JpegQuality=70\n");
  SenderSettings second = Make();
  ASSERT_TRUE(second.LoadSettings());
  EXPECT_EQ(second.values().jpegQuality, 40);
  EXPECT_NE(ReadFileText(SettingsFile()).find("JpegQuality=40"), std::string::npos);
  EXPECT_EQ(fs::current_path(), cwd);
}

// With neither a template nor a user file, LoadSettings reports false, yet the defaults
// (JpegQuality 65) and the target path are still set. Reading a missing key gives an empty string.
TEST_F(SenderSettingsTest, WithoutAnyFileTheFirstWriteCreatesIt) {
  SenderSettings settings = Make();
  EXPECT_FALSE(settings.LoadSettings());
  EXPECT_EQ(settings.values().jpegQuality, 65);
  EXPECT_EQ(settings.path(), SettingsFile().string());
  EXPECT_EQ(settings.ReadSetting(L"SelectAPName"), L"");
  ASSERT_TRUE(settings.WriteSetting(L"SelectAPName", L"Beamora-5G"));
  // Key lookup ignores case: the key is written as SelectAPName and read back as selectapname.
  EXPECT_EQ(settings.ReadSetting(L"selectapname"), L"Beamora-5G");
  EXPECT_EQ(Mode(SettingsFile()), 0600u);
  EXPECT_EQ(Mode(SettingsFolder()), 0700u);
}

// A file left readable by others (an older run, a copied template) is closed at load, since it
// holds the Wi-Fi key.
TEST_F(SenderSettingsTest, WifiCredentialsStayPrivate) {
  // The folder and file are opened to others (0755, 0644) before loading, so the following checks
  // prove that the load closes them.
  fs::create_directories(SettingsFolder());
  fs::permissions(SettingsFolder(), fs::perms(0755));
  std::ofstream(SettingsFile()) << "[Beamora_Sender]\nAutoWifi=true\n";
  fs::permissions(SettingsFile(), fs::perms(0644));
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  EXPECT_EQ(Mode(SettingsFile()), 0600u);
  EXPECT_EQ(Mode(SettingsFolder()), 0700u);

  // The key holds a non-ASCII character, so the value must survive the conversion from wide text
  // to the file and back.
  ASSERT_TRUE(settings.SaveWifiCredentials(L"Meeting room", L"s3cr\u00e9t key"));
  EXPECT_EQ(settings.ReadSetting(L"DeviceNameByNSWCipher"), L"Meeting room");
  EXPECT_EQ(settings.ReadSetting(L"WifiKeyByNSWCipher"), L"s3cr\u00e9t key");
  EXPECT_EQ(Mode(SettingsFile()), 0600u);
  // The only entry left in the folder is the settings file itself: the credential write leaves no
  // temporary beside it.
  for (const auto& entry : fs::directory_iterator(SettingsFolder()))
    EXPECT_EQ(entry.path().filename(), "Beamora_Sender.ini") << "a temporary file was left";
}

// The inode tells a replacement of the file (a new inode) from no write at all (the same inode).
ino_t Inode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Every rewrite puts a new file in place (a new inode); a write of what the file already holds
// puts none, and what was written is there for the next run.
TEST_F(SenderSettingsTest, AChangedValueIsWrittenOnceAndSurvives) {
  WriteTemplate("JpegQuality=65\n");
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  const ino_t loaded = Inode(SettingsFile());
  // Writing the value the file already holds must not touch the file.
  ASSERT_TRUE(settings.WriteSetting(L"JpegQuality", L"65"));
  EXPECT_EQ(Inode(SettingsFile()), loaded) << "an unchanged value was written";

  ASSERT_TRUE(settings.WriteSetting(L"JpegQuality", L"85"));
  const ino_t changed = Inode(SettingsFile());
  EXPECT_NE(changed, loaded);
  // The lowercase key names the same entry, so writing the same value again through it is also no
  // change.
  ASSERT_TRUE(settings.WriteSetting(L"jpegquality", L"85"));
  EXPECT_EQ(Inode(SettingsFile()), changed) << "the same value was written twice";
  EXPECT_EQ(settings.ReadSetting(L"JpegQuality"), L"85");
  // A key not there yet is a change, even with an empty value.
  ASSERT_TRUE(settings.WriteSetting(L"SelectAPName", L""));
  EXPECT_NE(Inode(SettingsFile()), changed);

  SenderSettings next = Make();
  ASSERT_TRUE(next.LoadSettings());
  EXPECT_EQ(next.values().jpegQuality, 85);
  // The whole file after the writes: JpegQuality was changed where it stood, and the new key was
  // appended after it under the one section.
  EXPECT_EQ(ReadFileText(SettingsFile()), "[Beamora_Sender]\nJpegQuality=85\nSelectAPName=\n");
}

// A key written while the sender runs changes the value it keeps as a start would read the key,
// also when the file does not take it; a key that only a start decides on (EnableASC) leaves the
// kept value alone.
TEST_F(SenderSettingsTest, AWrittenKeyChangesTheKeptValueAsAStartReadsIt) {
  using V = SenderSettingsValues;
  // Each case runs against the same object, one after another, so a check sees the state left by
  // all the earlier writes. For example, EncodingMode 0 after 2 must turn encodingH264 off again.
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    std::function<bool(const V&)> check;
  };
  const Case cases[] = {
      {L"ResolutionMode", L"Large", [](const V& v) { return v.resolutionMode == 3; }},
      {L"resolutionmode", L"Small", [](const V& v) { return v.resolutionMode == 1; }},
      {L"JpegQuality", L"85", [](const V& v) { return v.jpegQuality == 85 && v.bestQuality; }},
      {L"JpegQuality", L"65", [](const V& v) { return v.jpegQuality == 65 && !v.bestQuality; }},
      {L"EncodingMode", L"1",
       [](const V& v) { return v.encodingDiffJpg && !v.encodingH264 && !v.encodingAuto; }},
      {L"EncodingMode", L"2",
       [](const V& v) { return !v.encodingDiffJpg && v.encodingH264 && !v.encodingAuto; }},
      {L"EncodingMode", L"0",
       [](const V& v) { return !v.encodingDiffJpg && !v.encodingH264 && v.encodingAuto; }},
      {L"TVExpandWidth", L"12", [](const V& v) { return v.tvExpandWidth == 12; }},
      {L"TVExpandHeight", L"-3", [](const V& v) { return v.tvExpandHeight == -3; }},
      {L"AutoPowerManager", L"false", [](const V& v) { return !v.autoPowerManager; }},
      {L"CursorSize", L"9", [](const V& v) { return v.cursorSize == 4; }},
      {L"EnableASC", L"false", [](const V& v) { return v.capLayer && !v.compositionOff; }},
  };
  // An empty template gives the default values as the starting point for the cases.
  WriteTemplate("");
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  for (const Case& c : cases) {
    const std::string name =
        beamora::base::WideToUtf8(c.key) + "=" + beamora::base::WideToUtf8(c.value);
    EXPECT_TRUE(settings.WriteSetting(c.key, c.value)) << name;
    EXPECT_TRUE(c.check(settings.values())) << name;
  }
  // A file that cannot be read is not written over; the run goes by the choice all the same.
  fs::remove(SettingsFile());
  // A folder now stands where the file was, so the file cannot be read. After the cases
  // resolutionMode is 1 (from Small); the failed write of Middle still moves it to 2.
  fs::create_directory(SettingsFile());
  EXPECT_FALSE(settings.WriteSetting(L"ResolutionMode", L"Middle"));
  EXPECT_EQ(settings.values().resolutionMode, 2);
}

// The file is kept between accesses, yet an edit from outside while the sender runs (an editor
// replacing the file, a line appended in place) is read by the next access and survives the
// next write.
TEST_F(SenderSettingsTest, AnEditFromOutsideIsSeenAndKept) {
  WriteTemplate("JpegQuality=65\n");
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  EXPECT_EQ(settings.ReadSetting(L"oldAPName"), L"");

  // The replacement gives the same name a new file, written with 0 returned. The same object must
  // see the new key without a reload.
  ASSERT_EQ(beamora::base::ReplaceFileAtomically(
                SettingsFile().string(), "[Beamora_Sender]\nJpegQuality=65\noldAPName=Office\n"),
            0);
  EXPECT_EQ(settings.ReadSetting(L"oldAPName"), L"Office");
  { std::ofstream(SettingsFile(), std::ios::app) << "isRestore=1\n"; }
  EXPECT_EQ(settings.ReadSetting(L"isRestore"), L"1");
  // The write must carry both outside edits over rather than write back an older copy of the file.
  ASSERT_TRUE(settings.WriteSetting(L"SpeedyMode", L"false"));
  const std::string text = ReadFileText(SettingsFile());
  EXPECT_NE(text.find("oldAPName=Office"), std::string::npos) << text;
  EXPECT_NE(text.find("isRestore=1"), std::string::npos) << text;
  EXPECT_NE(text.find("SpeedyMode=false"), std::string::npos) << text;

  // Gone from outside: reads give nothing, and a write makes it again.
  fs::remove(SettingsFile());
  // Once the file is removed, reads give empty strings. The following write makes a new file
  // holding only the section header and the written key.
  EXPECT_EQ(settings.ReadSetting(L"oldAPName"), L"");
  ASSERT_TRUE(settings.WriteSetting(L"CursorSize", L"3"));
  EXPECT_EQ(ReadFileText(SettingsFile()), "[Beamora_Sender]\nCursorSize=3\n");
}

// A settings file linked into place from elsewhere stays a link; the file it leads to takes the
// value, keeps its mode, and no temporary is left in either folder.
TEST_F(SenderSettingsTest, ALinkedSettingsFileIsWrittenThroughTheLink) {
  const fs::path kept = data_.path() / "dotfiles";
  fs::create_directories(kept);
  fs::create_directories(SettingsFolder());
  std::ofstream(kept / "sender.ini") << "[Beamora_Sender]\nJpegQuality=65\n";
  fs::permissions(kept / "sender.ini", fs::perms(0600));
  // The link is relative: from SettingsFolder, "../dotfiles" resolves to data_/dotfiles.
  fs::create_symlink("../dotfiles/sender.ini", SettingsFile());
  // A temporary a killed write left goes at load, beside the file the link leads to.
  std::ofstream(kept / "sender.ini.tmp-Zz9Yy8") << "[Beamora_Sender]\n";

  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  EXPECT_FALSE(fs::exists(kept / "sender.ini.tmp-Zz9Yy8"));
  ASSERT_TRUE(settings.WriteSetting(L"JpegQuality", L"85"));
  EXPECT_TRUE(fs::is_symlink(SettingsFile()));
  EXPECT_EQ(fs::read_symlink(SettingsFile()), "../dotfiles/sender.ini");
  EXPECT_EQ(ReadFileText(kept / "sender.ini"), "[Beamora_Sender]\nJpegQuality=85\n");
  EXPECT_EQ(Mode(kept / "sender.ini"), 0600u);
  // Exactly one entry in each folder, the target file here and the link below: the write left no
  // temporary in either.
  EXPECT_EQ(std::distance(fs::directory_iterator(kept), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(SettingsFolder()), fs::directory_iterator()), 1);
}

// Composition is switched through a stand-in of the composition library that records its calls.
class CaptureKeysTest : public SenderSettingsTest {
 protected:
  using CallsFn = const char*();
  using ClearFn = void();
  // The fake library must be loaded before its functions can be called. Its call record is cleared
  // so that DwmCalls shows only this test's calls.
  void SetUp() override {
    SenderSettingsTest::SetUp();
    ASSERT_TRUE(fake_.IsLoaded()) << fake_.error();
    fake_.Function<ClearFn>("FakeDwmClear")();
  }
  std::string DwmCalls() { return fake_.Function<CallsFn>("FakeDwmCalls")(); }
  static std::string FakeFolder() {
    return (beamora::test::BinaryDir() / "tests/fake_dwmapi").string();
  }

  // Members are destroyed in reverse order, so the dwmapi.dll override is dropped before fake_ is
  // unloaded.
  beamora::base::SharedLibrary fake_ =
      beamora::base::SharedLibrary::LoadFrom(FakeFolder(), "fake_dwmapi");
  beamora::base::ScopedLibraryOverride dwmapi_{"dwmapi.dll", FakeFolder(), "fake_dwmapi"};
};

TEST_F(CaptureKeysTest, OnWindows8EnableAscIsNotReadAndNothingIsSwitched) {
  // On 6.2 the EnableASC=false line is ignored: capture stays on, nothing is logged, and
  // SetDwmComposition answers false without calling the library.
  ScopedEnv win8("BEAMORA_WINDOWS_VERSION", "6.2");
  WriteTemplate("EnableASC=false\n");
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  EXPECT_TRUE(settings.values().capLayer);
  EXPECT_FALSE(settings.values().compositionOff);
  EXPECT_EQ(DisplayCallLog(), std::vector<std::string>{});
  EXPECT_EQ(DwmCalls(), "");
  EXPECT_FALSE(settings.SetDwmComposition(true));
  EXPECT_EQ(DwmCalls(), "");
}

TEST_F(CaptureKeysTest, OnWindows7EnableAscSwitchesCaptureAndComposition) {
  // On the fixture's 6.1, EnableASC=false turns capture off, marks composition off, backs up
  // acceleration once and switches composition off.
  WriteTemplate("EnableASC=false\n");
  SenderSettings off = Make();
  ASSERT_TRUE(off.LoadSettings());
  EXPECT_FALSE(off.values().capLayer);
  EXPECT_TRUE(off.values().compositionOff);
  EXPECT_EQ(Count(DisplayCallLog(), "BackupAccel"), 1);
  EXPECT_EQ(DwmCalls(), "DwmEnableComposition 0\n");

  fs::remove_all(SettingsFolder());
  WriteTemplate("EnableASC=true\n");
  SenderSettings on = Make();
  ASSERT_TRUE(on.LoadSettings());
  EXPECT_TRUE(on.values().capLayer);
  EXPECT_FALSE(on.values().compositionOff);
  // The fake's record is not cleared between the two loads, so the second load's call is appended
  // after the first.
  EXPECT_EQ(DwmCalls(), "DwmEnableComposition 0\nDwmEnableComposition 1\n");
}

TEST_F(CaptureKeysTest, OnXpCompositionIsNotThereAndTheRealTableHasNoDwmapi) {
  // An XP version string: capture still goes off with one BackupAccel, but composition is never
  // called, and SetDwmComposition still answers true.
  ScopedEnv xp("BEAMORA_WINDOWS_VERSION", "5.1.2600 SP3");
  WriteTemplate("EnableASC=false\n");
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  EXPECT_FALSE(settings.values().capLayer);
  EXPECT_EQ(Count(DisplayCallLog(), "BackupAccel"), 1);
  EXPECT_EQ(DwmCalls(), "");
  EXPECT_TRUE(settings.SetDwmComposition(true));
}

TEST_F(SenderSettingsTest, CompositionWithoutItsLibraryStillAnswersTrueOnWindows7) {
  // Without the fake override, composition requests on the fixture's 6.1 answer true in both
  // directions.
  SenderSettings settings = Make();
  EXPECT_TRUE(settings.SetDwmComposition(true));
  EXPECT_TRUE(settings.SetDwmComposition(false));
}

TEST_F(SenderSettingsTest, FirstStartChoosesCaptureByVersionOnce) {
  struct Case {
    const char* version;
    const wchar_t* asc;
  };
  // ApplyStartFirst sets EnableASC by version: true on 6.1 and 6.2, false on the XP string. The
  // placeholder "x" from the template is replaced, and StartFirst is written as false.
  for (const Case& c :
       {Case{"6.1", L"true"}, Case{"6.2", L"true"}, Case{"5.1.2600 SP3", L"false"}}) {
    ScopedEnv version("BEAMORA_WINDOWS_VERSION", c.version);
    fs::remove_all(SettingsFolder());
    WriteTemplate("StartFirst=true\nEnableASC=x\n");
    SenderSettings settings = Make();
    ASSERT_TRUE(settings.LoadSettings());
    ASSERT_TRUE(settings.ApplyStartFirst());
    EXPECT_EQ(settings.ReadSetting(L"StartFirst"), L"false") << c.version;
    EXPECT_EQ(settings.ReadSetting(L"EnableASC"), c.asc) << c.version;
    EXPECT_EQ(settings.values().capLayer, std::wstring(c.asc) == L"true") << c.version;

    // Later starts keep the user's choice.
    ASSERT_TRUE(settings.WriteSetting(L"EnableASC", L"user"));
    SenderSettings later = Make();
    ASSERT_TRUE(later.LoadSettings());
    // The file now says StartFirst=false, so this later start must leave the user's EnableASC as
    // written.
    ASSERT_TRUE(later.ApplyStartFirst());
    EXPECT_EQ(later.ReadSetting(L"EnableASC"), L"user") << c.version;
  }
}

TEST_F(SenderSettingsTest, ClientLogFollowsTheSettings) {
  WriteTemplate("LogFile=/tmp/beamora-client.log\nLogLevel=DEBUG\nLogAppend=false\n");
  SenderSettings settings = Make();
  ASSERT_TRUE(settings.LoadSettings());
  RecordingClient client;
  settings.ApplyClientLog(client);
  // SetLog receives the path, level 700 (DEBUG is read like debug) and 0 for LogAppend=false.
  EXPECT_EQ(client.CallsOf("SetLog"),
            std::vector<std::string>{"SetLog /tmp/beamora-client.log 700 0"});

  fs::remove_all(SettingsFolder());
  WriteTemplate("LogFile=\n");
  SenderSettings quiet = Make();
  ASSERT_TRUE(quiet.LoadSettings());
  // The same recording client is reused, so its calls are cleared first; an empty LogFile must
  // then make no calls at all.
  client.ClearCalls();
  quiet.ApplyClientLog(client);
  EXPECT_TRUE(client.Calls().empty());
}

// As a new user would start it: no XDG_DATA_HOME, a fresh home, the shipped template.
TEST(SenderSettingsFreshHomeTest, SettingsLandInTheUsersDataFolderWithTheTemplatesValues) {
  beamora::test::TempDir home;
  // With XDG_DATA_HOME unset, the file is expected under HOME/.local/share. The template comes
  // from the build's bin folder.
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home_env("HOME", home.path().c_str());
  const fs::path program = beamora::test::BinaryDir() / "bin";
  SenderSettings settings(program.string());
  ASSERT_TRUE(settings.LoadSettings());
  const fs::path file = home.path() / ".local/share/Beamora_Sender/Beamora_Sender.ini";
  EXPECT_EQ(settings.path(), file.string());
  EXPECT_EQ(ReadFileText(file), ReadFileText(program / "Beamora_Sender.ini"));
  // Loading the template must give the same values as a default-constructed SenderSettingsValues
  // for these keys.
  const SenderSettingsValues defaults;
  EXPECT_EQ(settings.values().jpegQuality, defaults.jpegQuality);
  EXPECT_EQ(settings.values().resolutionMode, defaults.resolutionMode);
  EXPECT_EQ(settings.values().audioRefreshFreq, defaults.audioRefreshFreq);
  EXPECT_TRUE(settings.values().encodingAuto);
  // The template leaves StartFirst on, so a new user's first start still applies the version-based
  // capture choice.
  EXPECT_EQ(settings.ReadSetting(L"StartFirst"), L"true");
}

}  // namespace
