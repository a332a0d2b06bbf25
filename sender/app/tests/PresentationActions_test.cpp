/*
 * Drives PresentationActions through its presentation, media file, volume, seek, mute, repeat and
 * video-mode actions. For each it checks three things: the state word left in PresentationFields,
 * the calls made on RecordingClient and the requests logged by RecordingHost. The table test
 * forces a starting word with PresentationFieldsTestApi, scripts client answers, runs one action
 * and compares all three. The other tests cover the split position, the video mode switch, a
 * missing client, slider scaling and refused seeks. The last test pins the mapping between split
 * positions and single bits of the word that the table's words are built from.
 */
#include "PresentationActions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "PresentationFieldsTestApi.h"
#include "PresentationState.h"
#include "RecordingClient.h"

namespace beamora::sender {
namespace {

using Lines = std::vector<std::string>;

class RecordingHost : public PresentationHost {
 public:
  // Only the code is logged, so the rows show that an error was reported, not which client result
  // caused it.
  void ShowClientError(int code) override { Add("ShowClientError " + std::to_string(code)); }
  void StartTimer(unsigned id, unsigned ms) override {
    Add("StartTimer " + std::to_string(id) + " " + std::to_string(ms));
  }
  void KillTimer(unsigned id) override { Add("KillTimer " + std::to_string(id)); }
  void UpdatePlayButtons() override { Add("UpdatePlayButtons"); }
  void CloseLoginCodeWindow() override { Add("CloseLoginCodeWindow"); }
  void CloseVideoItem() override { Add("CloseVideoItem"); }
  // Logs the call and answers from leaves, which defaults to true.
  bool LeaveVideoItem() override {
    Add("LeaveVideoItem");
    return leaves;
  }
  void SetCaptureMode() override { Add("SetCaptureMode"); }
  void SetLayered(bool layered) override { Add("SetLayered " + std::to_string(layered)); }
  // Reads bit 0x4000 through fields, so fields must be set before any action that reaches this
  // call; the line shows the bit as it stands at that moment.
  void ApplyVolumePosition() override {
    Add("ApplyVolumePosition mute=" + std::to_string(fields->state().Any(0x4000)));
  }
  void RedrawVideoItemBars() override { Add("RedrawVideoItemBars"); }
  void PassRepeatToVideoItem(bool repeat) override {
    Add("PassRepeatToVideoItem " + std::to_string(repeat));
  }
  // Logs the question and answers with ticked, which is false unless a case sets it.
  bool RunAirProofQuestion() override {
    Add("RunAirProofQuestion");
    return ticked;
  }
  void SetModeCaption(bool video) override { Add("SetModeCaption " + std::to_string(video)); }
  void WriteSetting(const std::string& name, const std::string& value) override {
    Add(name + "=" + value);
  }

  void Add(std::string line) { lines.push_back(std::move(line)); }

  Lines lines;
  bool leaves = true;
  bool ticked = false;
  const PresentationFields* fields = nullptr;
};

// Client lines without the busy questions every action asks first.
Lines ClientCalls(const RecordingClient& client) {
  Lines out;
  for (const std::string& line : client.Calls())
    if (line != "IsBusy") out.push_back(line);
  return out;
}

// from is the word forced before the action and to the word expected after it; results are pairs
// of client call name and scripted answer; calls and host are the expected client and host lines.
struct Row {
  const char* name;
  uint32_t from;
  std::function<void(PresentationFields&)> setup;
  std::vector<std::pair<std::string, int>> results;  // scripted client answers
  std::function<void(PresentationActions&)> act;
  uint32_t to;
  Lines calls;
  Lines host;
};

// Starting closes any video item, kills timer 168 and sets capture mode before calling the client,
// so those lines appear even when the start fails; timers 211, 213 and 247 start only on success.
// Following the PositionBits table, a full-screen start goes from 0x800000 to 0x80800000 | 0x40000
// = 0x80840000 and sends 128, while a start at 3 adds 0x100000 and sends 3. A failed start leaves
// 0x80800000 with no position bit and, for a hidden interface, makes the window layered again.
TEST(PresentationActionsTest, TransitionsOfTheStateWord) {
  const auto none = [](PresentationFields&) {};
  // Split position 3 is the value resume sends back to StartPlayImage.
  const auto split3 = [](PresentationFields& f) {
    PresentationFieldsTestApi::SetSplitPosition(f, 3);
  };
  // Chooses media with duration 100 and false as the second argument. In the file pause rows, the
  // GetStatus answer after PauseResumeVideoFile sets the word: 4 gives 0x80002000, 3 gives back
  // 0x80001000, and only then does timer 168 start again.
  const auto timed = [](PresentationFields& f) { f.MediaChosen(100, false); };
  // Pause adds 0x20000 to the position-3 word, and resume clears it by sending StartPlayImage with
  // the kept split position; a failure in either leaves the word as it was. Stop clears back to
  // 0x80800000, and a failed stop logs nothing. Playing a file gives 0x80001000, starting timer
  // 168 only when a duration is known, and PlayVideoFileW answering 1 already counts as failure.
  // Mute adds 0x4000 and repeat adds 0x8000. A busy client leaves the word, client and host
  // untouched.
  const Row rows[] = {
      {"start full screen",
       0x800000,
       none,
       {},
       [](auto& a) { a.StartPresentation(0); },
       0x80840000,
       {"StartPlayImage 128"},
       {"CloseVideoItem", "KillTimer 168", "SetCaptureMode", "StartTimer 211 1000",
        "StartTimer 213 200", "StartTimer 247 360000"}},
      {"start in position 3",
       0x800000,
       none,
       {},
       [](auto& a) { a.StartPresentation(3); },
       0x80900000,
       {"StartPlayImage 3"},
       {"CloseVideoItem", "KillTimer 168", "SetCaptureMode", "StartTimer 211 1000",
        "StartTimer 213 200", "StartTimer 247 360000"}},
      {"failed start falls back to connected",
       0x80840000,
       none,
       {{"StartPlayImage", -5}},
       [](auto& a) { a.StartPresentation(2); },
       0x80800000,
       {"StartPlayImage 2"},
       {"CloseVideoItem", "KillTimer 168", "SetCaptureMode", "ShowClientError 0"}},
      {"failed start makes a hidden window layered again",
       0x800000,
       [](PresentationFields& f) { f.SetInterfaceHidden(true); },
       {{"StartPlayImage", -1}},
       [](auto& a) { a.StartPresentation(0); },
       0x80800000,
       {"StartPlayImage 128"},
       {"CloseVideoItem", "KillTimer 168", "SetCaptureMode", "ShowClientError 0", "SetLayered 1"}},
      {"pause",
       0x80900000,
       split3,
       {},
       [](auto& a) { a.PauseResumePresentation(); },
       0x80920000,
       {"PausePlayImage"},
       {}},
      {"failed pause",
       0x80900000,
       split3,
       {{"PausePlayImage", -3}},
       [](auto& a) { a.PauseResumePresentation(); },
       0x80900000,
       {"PausePlayImage"},
       {"ShowClientError 0"}},
      {"resume",
       0x80920000,
       split3,
       {},
       [](auto& a) { a.PauseResumePresentation(); },
       0x80900000,
       {"StartPlayImage 3"},
       {"UpdatePlayButtons"}},
      {"failed resume keeps the pause",
       0x80920000,
       split3,
       {{"StartPlayImage", -2}},
       [](auto& a) { a.PauseResumePresentation(); },
       0x80920000,
       {"StartPlayImage 3"},
       {"ShowClientError 0"}},
      {"stop",
       0x80920000,
       split3,
       {},
       [](auto& a) { a.StopPresentation(); },
       0x80800000,
       {"StopPlayImage"},
       {"KillTimer 247", "KillTimer 211", "CloseLoginCodeWindow"}},
      {"failed stop changes nothing",
       0x80900000,
       split3,
       {{"StopPlayImage", -1}},
       [](auto& a) { a.StopPresentation(); },
       0x80900000,
       {"StopPlayImage"},
       {}},
      {"play a video file with a duration",
       0x800000,
       timed,
       {},
       [](auto& a) { a.PlayMediaFile(L"/m/a.mp4"); },
       0x80001000,
       {"PlayVideoFileW /m/a.mp4 1 0"},
       {"StartTimer 168 1000"}},
      {"play a sound file without a duration",
       0x800000,
       [](PresentationFields& f) { f.MediaChosen(0, true); },
       {},
       [](auto& a) { a.PlayMediaFile(L"/m/a.wav"); },
       0x80001000,
       {"PlayAudioFileW /m/a.wav 1"},
       {}},
      {"failed play",
       0x800000,
       none,
       {{"PlayVideoFileW", 1}},
       [](auto& a) { a.PlayMediaFile(L"/m/a.mp4"); },
       0x800000,
       {"PlayVideoFileW /m/a.mp4 1 0"},
       {"ShowClientError 0"}},
      {"pause the file",
       0x80001000,
       timed,
       {{"GetStatus", 4}},
       [](auto& a) { a.PauseResumeVideo(); },
       0x80002000,
       {"PauseResumeVideoFile", "GetStatus"},
       {"KillTimer 168"}},
      {"resume the file",
       0x80002000,
       timed,
       {{"GetStatus", 3}},
       [](auto& a) { a.PauseResumeVideo(); },
       0x80001000,
       {"PauseResumeVideoFile", "GetStatus"},
       {"KillTimer 168", "StartTimer 168 1000"}},
      {"failed file pause",
       0x80001000,
       timed,
       {{"PauseResumeVideoFile", -4}},
       [](auto& a) { a.PauseResumeVideo(); },
       0x80001000,
       {"PauseResumeVideoFile"},
       {"ShowClientError 0"}},
      {"stop the file, not muted, repeat on",
       0x80001000,
       none,
       {{"GetMuteState", 0}, {"GetVideoFileRepeat", 1}},
       [](auto& a) { a.StopVideo(); },
       0x80018000,
       {"StopVideoFile", "GetMuteState", "GetVideoFileRepeat"},
       {"KillTimer 168", "ApplyVolumePosition mute=1", "UpdatePlayButtons", "RedrawVideoItemBars"}},
      {"failed file stop",
       0x80001000,
       none,
       {{"StopVideoFile", -1}},
       [](auto& a) { a.StopVideo(); },
       0x80001000,
       {"StopVideoFile"},
       {"ShowClientError 0"}},
      {"leave the video item",
       0x80010000,
       none,
       {},
       [](auto& a) { a.StopMediaItem(); },
       0x80800000,
       {},
       {"UpdatePlayButtons", "LeaveVideoItem", "SetLayered 0"}},
      {"mute",
       0x80001000,
       none,
       {},
       [](auto& a) { a.ToggleMute(); },
       0x80005000,
       {"MuteUnmuteVolume"},
       {}},
      {"failed mute keeps the bit",
       0x80001000,
       none,
       {{"MuteUnmuteVolume", -1}},
       [](auto& a) { a.ToggleMute(); },
       0x80001000,
       {"MuteUnmuteVolume"},
       {}},
      {"repeat on",
       0x80010000,
       none,
       {},
       [](auto& a) { a.ToggleRepeat(); },
       0x80018000,
       {},
       {"UpdatePlayButtons", "PassRepeatToVideoItem 1"}},
      {"busy client: start sends nothing",
       0x800000,
       none,
       {{"IsBusy", 1}},
       [](auto& a) { a.StartPresentation(0); },
       0x800000,
       {},
       {}},
      {"busy client: mute changes nothing",
       0x80001000,
       none,
       {{"IsBusy", 1}},
       [](auto& a) { a.ToggleMute(); },
       0x80001000,
       {},
       {}},
      {"busy client: resume changes nothing",
       0x80920000,
       split3,
       {{"IsBusy", 1}},
       [](auto& a) { a.PauseResumePresentation(); },
       0x80920000,
       {},
       {}},
  };
  // Each row gets a fresh client, fields and host, and setup runs after the word is forced.
  // Stopping a file while GetVideoFileRepeat answers 1 ends at 0x80018000, carrying the same
  // 0x8000 that ToggleRepeat sets. Leaving the video item goes back to 0x80800000 after
  // LeaveVideoItem and SetLayered 0.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingClient client;
    for (const auto& [name, value] : row.results) client.SetResult(name, value);
    PresentationFields fields;
    PresentationFieldsTestApi::SetWord(fields, row.from);
    row.setup(fields);
    RecordingHost host;
    host.fields = &fields;
    PresentationActions actions(&client, host, fields);
    row.act(actions);
    // The actual word is printed in hex when it differs.
    EXPECT_EQ(fields.state().word(), row.to) << std::hex << fields.state().word();
    EXPECT_EQ(ClientCalls(client), row.calls);
    EXPECT_EQ(host.lines, row.host);
  }
}

TEST(PresentationActionsTest, StartAndResumeKeepTheSplitPosition) {
  RecordingClient client;
  PresentationFields fields;
  fields.MarkConnected();
  RecordingHost host;
  host.fields = &fields;
  PresentationActions actions(&client, host, fields);
  // Position 0 keeps split position 0 while sending 128, and a pause followed by a resume sends
  // 128 again.
  EXPECT_EQ(actions.StartPresentation(0), 0);
  EXPECT_EQ(fields.splitPosition(), 0);
  EXPECT_TRUE(fields.started());
  actions.PauseResumePresentation();
  actions.PauseResumePresentation();
  EXPECT_EQ(client.CallsOf("StartPlayImage"), (Lines{"StartPlayImage 128", "StartPlayImage 128"}));
  EXPECT_EQ(fields.splitPosition(), 0);

  // A failed start at 4 clears both started and actionBusy, so no start is left half done.
  client.SetResult("StartPlayImage", -1);
  actions.StartPresentation(4);
  EXPECT_FALSE(fields.started());
  EXPECT_FALSE(fields.actionBusy());
}

TEST(PresentationActionsTest, VideoModeSwitchRestartsAPresentationWhereItWas) {
  struct Case {
    const char* name;
    bool videoMode;
    bool askFirst;
    bool ticks;
    int status;
    Lines calls;
    Lines host;
    bool askAfter;
  } cases[] = {
      {"leave video mode presenting in 3, ask, tick",
       true,
       true,
       true,
       1,
       {"GetStatus", "GetPlayPosition", "StopPlayImage", "SetPreBufTime 0", "StartPlayImage 3"},
       {"RunAirProofQuestion", "AirProofQuestion=false", "SetModeCaption 1", "SpeedyMode=false"},
       false},
      {"leave video mode without the question",
       true,
       false,
       false,
       0,
       {"GetStatus", "SetPreBufTime 0"},
       {"SetModeCaption 1", "SpeedyMode=false"},
       false},
      {"leave video mode, asked, not ticked",
       true,
       true,
       false,
       0,
       {"GetStatus", "SetPreBufTime 0"},
       {"RunAirProofQuestion", "AirProofQuestion=true", "SetModeCaption 1", "SpeedyMode=false"},
       true},
      {"enter video mode never asks",
       false,
       true,
       false,
       0,
       {"GetStatus", "SetPreBufTime 1000"},
       {"SetModeCaption 0", "SpeedyMode=true"},
       true},
  };
  // The question is asked only when leaving video mode with the question on. A ticked answer is
  // written as AirProofQuestion=false and turns the question off; an unticked one keeps it. With
  // status 1 the play position is read, and after SetPreBufTime 0 the image is stopped and started
  // again at that position, 3. With status 0 only the buffer time changes. Entering video mode
  // sets buffer time 1000 and SpeedyMode=true. The caption gets 1 when leaving and 0 when
  // entering.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    client.SetResult("GetStatus", c.status);
    // Every case scripts position 3, but only the status-1 case asks for it.
    client.SetResult("GetPlayPosition", 3);
    PresentationFields fields;
    fields.SetVideoMode(c.videoMode);
    fields.SetAirProofQuestion(c.askFirst);
    RecordingHost host;
    host.ticked = c.ticks;
    PresentationActions actions(&client, host, fields);
    actions.ToggleVideoMode();
    EXPECT_EQ(ClientCalls(client), c.calls);
    EXPECT_EQ(host.lines, c.host);
    EXPECT_EQ(fields.videoMode(), !c.videoMode);
    EXPECT_EQ(fields.airProofQuestion(), c.askAfter);
  }
}

// With a null client, ToggleMute and StartPresentation return negative values and PlayMediaFile
// false. The word is kept, and not even the host calls a start otherwise makes first are logged.
TEST(PresentationActionsTest, WithoutAClientNothingChanges) {
  PresentationFields fields;
  PresentationFieldsTestApi::SetWord(fields, 0x80001000);
  RecordingHost host;
  PresentationActions actions(nullptr, host, fields);
  EXPECT_LT(actions.ToggleMute(), 0);
  EXPECT_LT(actions.StartPresentation(0), 0);
  EXPECT_FALSE(actions.PlayMediaFile(L"/m/a.mp4"));
  EXPECT_EQ(fields.state().word(), 0x80001000u);
  EXPECT_TRUE(host.lines.empty());
}

TEST(PresentationActionsTest, SlidersSendTheirShareOfTheReceiversRange) {
  struct Case {
    const char* name;
    std::function<int(PresentationActions&)> act;
    int duration;
    Lines calls;
    int volume;
  } cases[] = {
      {"volume half way",
       [](auto& a) { return a.SetVideoVolume(16); },
       0,
       {"GetMaxVolLevel", "GetVolLevel", "SetVolLevel 50"},
       16},
      {"volume beyond the bar is full",
       [](auto& a) { return a.SetVideoVolume(35); },
       0,
       {"GetMaxVolLevel", "GetVolLevel", "SetVolLevel 100"},
       32},
      {"volume left of the bar is none",
       [](auto& a) { return a.SetVideoVolume(-4); },
       0,
       {"GetMaxVolLevel", "GetVolLevel", "SetVolLevel 0"},
       0},
      {"volume truncates",
       [](auto& a) { return a.SetVideoVolume(1); },
       0,
       {"GetMaxVolLevel", "GetVolLevel", "SetVolLevel 3"},
       1},
      {"seek to 90 of a 100 s file",
       [](auto& a) { return a.SeekVideo(90); },
       100,
       {"SeekVideoFile 50"},
       0},
      {"seek truncates", [](auto& a) { return a.SeekVideo(7); }, 100, {"SeekVideoFile 3"}, 0},
  };
  // Volume positions are clamped to 0..32 and scaled to GetMaxVolLevel, here 100: 16 of 32 sends
  // 50, 1 sends 3.125 rounded down to 3, 35 clamps to 32 and sends 100, and -4 clamps to 0. The
  // clamped position is stored. In a 100 s file, seeks send 50 for 90 and 3 for 7 and make no
  // other client call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    client.SetResult("GetMaxVolLevel", 100);
    PresentationFields fields;
    fields.MediaChosen(c.duration, false);
    // The volume position starts at 0, so the stored value shows only the action's own update; the
    // seek rows expect it to stay 0.
    fields.SetVolumePosition(0);
    RecordingHost host;
    PresentationActions actions(&client, host, fields);
    EXPECT_EQ(c.act(actions), 0);
    EXPECT_EQ(ClientCalls(client), c.calls);
    EXPECT_EQ(fields.volumePosition(), c.volume);
  }
}

TEST(PresentationActionsTest, ASeekWithoutDurationOrWithABusyClientSendsNothing) {
  RecordingClient client;
  PresentationFields fields;
  RecordingHost host;
  PresentationActions actions(&client, host, fields);
  // Seeking with no duration chosen, or with a negative one, returns kNoMediaDuration. With IsBusy
  // answering 1, both seek and volume return kClientBusy, and no call besides IsBusy reaches the
  // client.
  EXPECT_EQ(actions.SeekVideo(90), kNoMediaDuration);
  fields.MediaChosen(-3, false);
  EXPECT_EQ(actions.SeekVideo(90), kNoMediaDuration);
  fields.MediaChosen(100, false);
  client.SetResult("IsBusy", 1);
  EXPECT_EQ(actions.SeekVideo(90), kClientBusy);
  EXPECT_EQ(actions.SetVideoVolume(10), kClientBusy);
  EXPECT_TRUE(ClientCalls(client).empty());
}

TEST(PresentationStateTest, PositionBits) {
  const std::pair<int, uint32_t> table[] = {
      {0, 0x40000}, {1, 0x400000}, {2, 0x200000}, {3, 0x100000}, {4, 0x80000}};
  // Positions 0 to 4 each map to a single bit, and PositionOf reads the same position back from
  // 0x80800000 with that bit added.
  for (const auto& [position, bit] : table) {
    EXPECT_EQ(PresentationState::PositionBit(position), bit);
    EXPECT_EQ(PresentationState::PositionOf(0x80800000 | bit), position);
  }
  // Positions outside 0..4 map to no bit, and a word with no position bit gives -1.
  EXPECT_EQ(PresentationState::PositionBit(5), 0u);
  EXPECT_EQ(PresentationState::PositionBit(-1), 0u);
  EXPECT_EQ(PresentationState::PositionOf(0x80800000), -1);
}

}  // namespace
}  // namespace beamora::sender
