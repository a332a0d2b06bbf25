/*
 * Supplies the program's skins: the default and test skins' resource entries, made at build time
 * by the skin generator, and the English string table defined here. The accessor functions return
 * read-only views of that data. The two Register functions hand those views on to
 * RegisterResources and RegisterStrings. Only the default skin brings the string table with it.
 * The test skin registers its resources alone.
 */
#include "beamora/ui/skin/Skin.h"

namespace beamora::ui::skin {
namespace generated {
// Made by the skin generator at build time (SkinData.cpp in the build tree).
std::span<const ResourceEntry> default_skin_entries();
// Both generated functions are only declared here. Their bodies come from the generated source, so
// a build that does not compile that file fails at link time, not at compile time.
std::span<const ResourceEntry> test_skin_entries();
}  // namespace generated

namespace {

// The string-table texts the toolkit and the application name, by id (English; they are also
// the message ids of the translation catalogues).
constexpr StringEntry kStrings[] = {
    {65206, L"Close"},
    {65209, L"Open"},
    {65210, L"Pause"},
    {65212, L"Presentation Mode"},
    {65213, L"Streaming Mode"},
    {65215, L"Stop"},
    {65216, L"Refresh"},
    {65217, L"Play"},
    {65218, L"Mute"},
    {65228, L"Search Remote Box"},
    {65232, L"Projection Quality"},
    {65233, L"Best"},
    {65234, L"Normal"},
    {65235, L"Projection Source"},
    {65236, L"Main Screen"},
    {65237, L"Virtual Extended Screen"},
    {65241, L"Auto WiFi Connect"},
    {65242, L"Auto Power Management"},
    {65244, L"Advanced Screen Capture"},
    {65248, L"About"},
    {65249, L"Exit"},
    {65252, L"SSID"},
    {65259, L"Please enter the %s Key"},
    {65260, L"%s Key:"},
    {65264, L"IP Address"},
    {65265, L"Device Name"},
    {65271, L"Please make sure you have connected to the correct remote box!"},
    {65272, L"Incorrect LOGIN CODE"},
    {65273,
     L"Cannot establish connection with the remote box. Please make your personal firewall to let "
     L"this application pass through."},
    {65275, L"Remote box is busy now. Please retry later!"},
    {65278, L"Profile"},
    {65291, L"Info"},
    {65292, L"Warning"},
    {65295, L"Unsupported file format!"},
    {65298, L"Fail to stop projection."},
    {65299, L"Device disconnected."},
    {65300,
     L"The server is in Conference Control mode. Only the conference moderator can control "
     L"projection."},
    {65303,
     L"Due to your firewall setting, the client application cannot establish connection for video "
     L"streaming. Please check firewall settings to allow this application to be able to "
     L"communicate with the server! (Inbound TCP 1041)"},
    {65304,
     L"Failed to stream the selected file.\nPlease check the following possible problems:\n1. "
     L"Poor wireless network performance\n2. Network is busy\n3. File format not support or this "
     L"file might be damaged."},
    {65305, L"Projecting!!\nAre you sure you want to close this application?"},
    {65306, L"Please install the Magnifier component first and try again later!"},
    {65315,
     L"By enabling the Advanced Screen Capture, the mouse cursor may blink from time to time when "
     L"you are projecting your PC screen!"},
    {65316,
     L"Can't hide control panel when advanced screen capture is enabled.\nDo you want to switch "
     L"to show control panel and enable advanced screen capture?"},
    {65317,
     L"Control panel can't be hidden while enabled advanced screen capture.\nDo you want to turn "
     L"off advanced screen capture and hide control panel?"},
    {65318,
     L"Please install the Virtual Extended Screen component first and try again later!\n(You can "
     L"find the component from the USB Token.)"},
    {65319, L"Your operation system doesn't support the Virtual Extended Screen feature."},
    {65320,
     L"You are not using Windows to manage your wireless network, so we cannot switch wireless "
     L"network for you."},
    {65330, L"Internal error - no start function."},
    {65331, L"Internal error - no stop function."},
    {65340, L"The security keys entered are not identical. Please check again."},
    {65343, L"TV Offset Compensation"},
    {65346,
     L"Switching to Applications mode will show lower latency, but is more suitable to use "
     L"interactive applications (such as games)!"},
    {65347, L"However, an Ethernet connection between the PC and the remote box is recommended!"},
    {65360, L"This setting would require more bandwidth. An Ethernet connection is preferred."},
    {65362, L"For videos"},
    {65363, L"For other applications"},
    {65364,
     L"Draw the sliders to adjust offset to compensate for the Overscan of your TV. Click "
     L"\"Apply\" when you can see your entire Desktop on your TV."},
    {65365, L"Apply"},
    {65366, L"Horizontal Offset"},
    {65367, L"Vertical Offset"},
    {65378, L"Check for updates..."},
    {65380, L"Your software is up-to-date."},
    {65381, L"Can not connect server, server disconnect."},
    {65384, L"Remote Cursor Size"},
    {65385, L"1x"},
    {65386, L"2x"},
    {65388, L"3x"},
    {65389, L"Low Signal"},
    {65390,
     L"To complete the configuration, the %s-Beamora sender will reboot and this software will be "
     L"closed. After the %s-Beamora sender is restarted and gets an IP address from your home "
     L"network, please manually connect your PC to the %s-Beamora sender wireless network, and "
     L"then launch this software again."},
    {65391,
     L"Audio device setting unsuccessful. This application will now be closed. Please close all "
     L"programs and try again."},
    {65400,
     L"The receiver is playing another content. Please stop it first and start projection "
     L"again."},
    {65403, L"Auto"},
    {65409, L"Please update your Virtual Display Driver to latest version to use the function."},
    {65410, L"Screen Encoding Format"},
    {65417, L"Remote Control"},
    {65419, L"The media player is not ready yet. Please wait a moment and try again."},
    {65440, L"Receiver"},
    {65441, L"Show Login Code"},
    {65442, L"Remote Box Management"},
    {65443, L"AP-Client Setup"},
    {65444, L"Firmware Update"},
    {65445, L"Display"},
    {65446, L"Resolution"},
    {65447, L"Large"},
    {65448, L"Middle"},
    {65449, L"Small"},
    {65450, L"Speedy Mode"},
    {65451, L"Hide Control Panel"},
    {65452, L"Tools"},
    {65453, L"Media Repeat"},
    {65454, L"Make Plivon Token"},
    {65455, L"Copy to Desktop"},
    {65456, L"There is no desktop folder to copy the program to."},
    {65457, L"A command given to another start of this program was not carried out:"},
    {65458, L"%s is not a receiver's address."},
    {65459, L"The login code must be four digits."},
    {65460, L"The screen position %s is not one of 0 to 4."},
    {65461, L"The receiver %s cannot be reached."},
    {65462, L"The receiver %s did not take the login."},
    {65463, L"The receiver %s needs a login code."},
    {65464, L"Four receivers are presented to already."},
    {65465, L"A media file is played already."},
    {65466, L"The file %s cannot be opened."},
    {65467, L"The receiver %s did not carry out the command."},
    {65468, L"Nothing was started on the receiver %s by a command."},
    {65469, L"No more receivers can be served at once."},
};

}  // namespace

// Forwards to the generated entries without copying. The span is a non-owning view, so a caller
// that keeps it relies on the generated data staying in place.
std::span<const ResourceEntry> DefaultSkinResources() { return generated::default_skin_entries(); }
// The same as DefaultSkinResources, but over the test skin's generated entries.
std::span<const ResourceEntry> TestSkinResources() { return generated::test_skin_entries(); }
// kStrings is a namespace-scope constexpr array with static storage, so the returned span stays
// valid for the whole run. The ids run in ascending order but with gaps (65206, 65209, 65210,
// ...). An id therefore cannot be used as an index into the span; its entry has to be found by its
// id.
std::span<const StringEntry> StringTable() { return kStrings; }

// Registers the default skin's resources and then the string table, as two separate calls. A
// caller that needs only one of them can call RegisterResources or RegisterStrings directly with
// the matching accessor.
void RegisterDefaultSkin() {
  RegisterResources(DefaultSkinResources());
  RegisterStrings(StringTable());
}

// Unlike RegisterDefaultSkin, this registers no strings. A program that registers only the test
// skin has none of kStrings registered, unless RegisterStrings(StringTable()) is also called.
void RegisterTestSkin() { RegisterResources(TestSkinResources()); }

}  // namespace beamora::ui::skin
