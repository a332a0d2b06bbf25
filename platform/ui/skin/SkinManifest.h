#pragma once
// Every skin image the toolkit and the application name: resource id, type, pixel size and
// frame count. The generator draws each at exactly this size; the toolkit's layout records cut
// strips by the frame count (a frame is width / frames wide). One entry per id.
//
// Where two records give one id different sizes, the entry follows the window the image fills:
// 5108 is the 459 x 178 background of the large message dialog (the dialog's own size), and
// 5156 is the 614 x 160 picture its layout record draws (a PNG is cut to its record's size).
// Images swapped into a control take the size of the image they replace: 5051 (mute) that of
// 5052, 5167 that of 5165, 5031 (pause) that of 5144.

#include <cstdint>

namespace beamora::ui::skin {

enum class ImageType : uint8_t { kPng, kBmp, kIcon };

// What an image shows; the generator draws by role.
enum class Role : uint8_t {
  kDialogBackground,  // a popup dialog's or window's backdrop with its title band
  kPushButton,        // a captioned push button (the caption is drawn at run time)
  kCloseButton,       // the dialog close (x) button
  kGlyphButton,       // a small button showing a glyph
  kMediaButton,       // round media control
  kModeButton,        // presentation / streaming mode tab
  kSwitch,            // the mode switch knob and its track
  kBar,               // slider track (empty or full)
  kBall,              // slider handle
  kDevice,            // laptop, router or TV picture
  kLogo,
  kLink,  // connection line between two devices, animated by frame
  kMessageIcon,
  kListIcon,  // 16 x 16 signal icons of the list rows
  kRow,       // list row background
  kScroll,    // scrollbar parts
  kPicture,   // start-up and illustration pictures
  kAppIcon,
};

struct SkinImage {
  int id;
  ImageType type;
  int width;
  int height;
  int frames;
  Role role;
  const char* what;  // the glyph or variant the generator draws
};

inline constexpr SkinImage kSkinImages[] = {
    // Popup dialog backgrounds and the main window's dock.
    {5094, ImageType::kBmp, 350, 222, 1, Role::kDialogBackground, "list"},
    {5095, ImageType::kBmp, 350, 199, 1, Role::kDialogBackground, "form"},
    {5096, ImageType::kBmp, 453, 148, 1, Role::kDialogBackground, "message"},
    {5108, ImageType::kBmp, 459, 178, 1, Role::kDialogBackground, "message"},
    {5109, ImageType::kBmp, 320, 86, 1, Role::kDialogBackground, "notice"},
    {5155, ImageType::kBmp, 614, 202, 1, Role::kDialogBackground, "splash"},
    {5168, ImageType::kBmp, 515, 309, 1, Role::kDialogBackground, "form"},
    {5158, ImageType::kBmp, 238, 64, 1, Role::kDialogBackground, "dock"},
    // Start-up and illustration pictures.
    {5156, ImageType::kPng, 614, 160, 1, Role::kPicture, "splash"},
    {5157, ImageType::kPng, 276, 30, 1, Role::kPicture, "tagline"},
    {5169, ImageType::kPng, 474, 80, 1, Role::kPicture, "apclient"},
    {5174, ImageType::kBmp, 95, 40, 1, Role::kPicture, "nocode"},
    // Message icons.
    {5057, ImageType::kBmp, 64, 64, 1, Role::kMessageIcon, "info"},
    {5160, ImageType::kPng, 64, 64, 1, Role::kMessageIcon, "alert"},
    {5161, ImageType::kPng, 64, 64, 1, Role::kMessageIcon, "info"},
    // Popup dialog buttons.
    {5159, ImageType::kPng, 108, 21, 4, Role::kGlyphButton, "refresh"},
    {5162, ImageType::kPng, 288, 23, 4, Role::kPushButton, "primary"},
    {5163, ImageType::kPng, 76, 29, 4, Role::kCloseButton, "close"},
    {5170, ImageType::kPng, 88, 22, 4, Role::kGlyphButton, "list"},
    {5171, ImageType::kPng, 448, 23, 4, Role::kPushButton, "primary"},
    {5019, ImageType::kBmp, 108, 21, 4, Role::kGlyphButton, "add"},
    {5020, ImageType::kBmp, 108, 21, 4, Role::kGlyphButton, "remove"},
    {5021, ImageType::kBmp, 288, 23, 4, Role::kPushButton, "secondary"},
    {5024, ImageType::kBmp, 76, 29, 4, Role::kCloseButton, "close"},
    {5093, ImageType::kBmp, 16, 16, 1, Role::kGlyphButton, "key"},
    // Main window.
    {5166, ImageType::kPng, 60, 13, 4, Role::kGlyphButton, "minimise"},
    {5143, ImageType::kPng, 60, 13, 4, Role::kGlyphButton, "menu"},
    {5141, ImageType::kPng, 60, 13, 4, Role::kGlyphButton, "exit"},
    {5154, ImageType::kPng, 70, 38, 1, Role::kLogo, "logo"},
    {5164, ImageType::kBmp, 56, 21, 1, Role::kSwitch, "track"},
    {5165, ImageType::kPng, 140, 21, 4, Role::kSwitch, "video"},
    {5167, ImageType::kPng, 140, 21, 4, Role::kSwitch, "apps"},
    {5175, ImageType::kPng, 56, 21, 1, Role::kSwitch, "lite"},
    {5144, ImageType::kPng, 184, 46, 4, Role::kMediaButton, "project"},
    {5147, ImageType::kPng, 184, 46, 4, Role::kMediaButton, "stopbig"},
    {5031, ImageType::kPng, 184, 46, 4, Role::kMediaButton, "pausebig"},
    {5049, ImageType::kPng, 124, 31, 4, Role::kMediaButton, "play"},
    {5048, ImageType::kPng, 124, 31, 4, Role::kMediaButton, "pause"},
    {5045, ImageType::kPng, 124, 31, 4, Role::kMediaButton, "open"},
    {5050, ImageType::kPng, 124, 31, 4, Role::kMediaButton, "stop"},
    {5052, ImageType::kPng, 52, 13, 4, Role::kGlyphButton, "volume"},
    {5051, ImageType::kPng, 52, 13, 4, Role::kGlyphButton, "mute"},
    {5069, ImageType::kBmp, 180, 9, 1, Role::kBar, "empty"},
    {5068, ImageType::kBmp, 180, 9, 1, Role::kBar, "full"},
    {5072, ImageType::kBmp, 36, 9, 1, Role::kBar, "empty"},
    {5071, ImageType::kBmp, 36, 9, 1, Role::kBar, "full"},
    {5070, ImageType::kPng, 4, 19, 1, Role::kBall, "ball"},
    {5067, ImageType::kPng, 4, 19, 1, Role::kBall, "ball"},
    {5047, ImageType::kPng, 92, 18, 4, Role::kModeButton, "present"},
    {5029, ImageType::kPng, 92, 18, 4, Role::kModeButton, "stream"},
    {5028, ImageType::kPng, 23, 18, 1, Role::kModeButton, "present"},
    {5046, ImageType::kPng, 23, 18, 1, Role::kModeButton, "stream"},
    {5149, ImageType::kPng, 42, 38, 1, Role::kDevice, "laptop"},
    {5150, ImageType::kBmp, 42, 38, 1, Role::kDevice, "router"},
    {5151, ImageType::kPng, 42, 38, 1, Role::kDevice, "tv"},
    {5152, ImageType::kPng, 120, 11, 4, Role::kLink, "link"},
    {5153, ImageType::kPng, 30, 11, 1, Role::kLink, "broken"},
    {5142, ImageType::kPng, 420, 18, 4, Role::kPushButton, "slim"},
    // List rows, their icons and the list scrollbar.
    {5110, ImageType::kBmp, 316, 20, 1, Role::kRow, "selected"},
    {5111, ImageType::kBmp, 316, 20, 1, Role::kRow, "even"},
    {5112, ImageType::kBmp, 316, 20, 1, Role::kRow, "odd"},
    {5098, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "open0"},
    {5099, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "open1"},
    {5100, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "open2"},
    {5101, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "open3"},
    {5102, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "open4"},
    {5103, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "lock0"},
    {5104, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "lock1"},
    {5105, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "lock2"},
    {5106, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "lock3"},
    {5107, ImageType::kBmp, 16, 16, 1, Role::kListIcon, "lock4"},
    {5124, ImageType::kBmp, 21, 9, 1, Role::kScroll, "track"},
    {5120, ImageType::kBmp, 17, 17, 1, Role::kScroll, "down"},
    {5121, ImageType::kBmp, 17, 17, 1, Role::kScroll, "up"},
    {5117, ImageType::kPng, 17, 7, 1, Role::kScroll, "top"},
    {5118, ImageType::kPng, 17, 100, 1, Role::kScroll, "body"},
    {5119, ImageType::kPng, 17, 7, 1, Role::kScroll, "bottom"},
    // The program's icon.
    {128, ImageType::kIcon, 32, 32, 1, Role::kAppIcon, "app"},
};

// The resource type text of an image ("PNG", "BITMAP", "ICON").
constexpr const char* TypeName(ImageType t) {
  return t == ImageType::kPng ? "PNG" : t == ImageType::kBmp ? "BITMAP" : "ICON";
}

// The colour of frame k in the test skin (0xRRGGBB), so probes can tell frames apart.
constexpr uint32_t TestFrameColor(int k) {
  constexpr uint32_t kColors[] = {0xE02020, 0x20C020, 0x2040E0, 0xE0C020,
                                  0x20C0C0, 0xA020C0, 0x808080, 0x604020};
  return kColors[k % 8];
}

}  // namespace beamora::ui::skin
