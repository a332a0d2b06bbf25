#include "MainLayoutTable.h"

namespace beamora::sender {
namespace {

using beamora::sender::ui::SkinLayoutRecord;

// The last column is the control's visibility at start: the search view's picture.
constexpr SkinLayoutRecord kMainLayout[] = {
    {10063, u"KVINMAIN_DOCK_IMAGE", u"CKVImage", 0, 0, 238, 64, u"BMP", 5158, 1, u"", 0, 1},
    {10010, u"KVINMAIN_MIN_BUTTON", u"CKVButton", 223, 41, 60, 13, u"PNG", 5166, 4, u"", 0, 1},
    {10009, u"KVINMAIN_SYSMENU_BUTTON", u"CKVButton", 223, 26, 60, 13, u"PNG", 5143, 4, u"", 0, 1},
    {10011, u"KVINMAIN_EXIT_BUTTON", u"CKVButton", 223, 11, 60, 13, u"PNG", 5141, 4, u"", 0, 1},
    {10061, u"KVINMAIN_LOGO_IMAGE", u"CKVImage", 14, 13, 70, 38, u"PNG", 5154, 1, u"", 0, 0},
    {10062, u"KVINMAIN_SPEEDY_IMAGE", u"CKVImage", 154, 22, 56, 21, u"", 5164, 1, u"", 0, 0},
    {10053, u"KVINMAIN_SPEEDY_BUTTON", u"CKVButton", 154, 22, 140, 21, u"PNG", 5165, 4, u"", 65363,
     0},
    {10069, u"KVINMAIN_LITE_IMAGE", u"CKVImage", 154, 22, 56, 21, u"PNG", 5175, 1, u"", 0, 0},
    {10054, u"KVINMAIN_PLAY_FULL_BUTTON", u"CKVButton", 96, 9, 184, 46, u"PNG", 5144, 4, u"", 0, 0},
    {10055, u"KVINMAIN_PLAY_STOP_BUTTON", u"CKVButton", 96, 9, 184, 46, u"PNG", 5147, 4, u"", 0, 0},
    {10042, u"KVINMAIN_VIDEO_PLAY_BUTTON", u"CKVButton", 46, 11, 124, 31, u"PNG", 5049, 4, u"",
     65217, 0},
    {10043, u"KVINMAIN_VIDEO_PAUSE_BUTTON", u"CKVButton", 46, 11, 124, 31, u"PNG", 5048, 4, u"",
     65210, 0},
    {10044, u"KVINMAIN_VIDEO_OPENFILE_BUTTON", u"CKVButton", 121, 11, 124, 31, u"PNG", 5045, 4, u"",
     65209, 0},
    {10045, u"KVINMAIN_VIDEO_STOP_BUTTON", u"CKVButton", 82, 11, 124, 31, u"PNG", 5050, 4, u"",
     65215, 0},
    {10046, u"KVINMAIN_VIDEO_VOLUME_BUTTON", u"CKVButton", 161, 20, 52, 13, u"PNG", 5052, 4, u"",
     65218, 0},
    {10047, u"VIDEOITEM_TIMER_SCROLLBAR", u"CKVImage", 32, 49, 180, 9, u"", 5069, 1, u"", 0, 0},
    {10048, u"VIDEOITEM_VOLUME_SCROLLBAR", u"CKVImage", 176, 22, 36, 9, u"", 5072, 1, u"", 0, 0},
    {10049, u"VOLUME_FULL_IMAGE", u"CKVImage", 176, 22, 36, 9, u"", 5071, 1, u"", 0, 0},
    {10050, u"TIMERBAR_FULL_IMAGE", u"CKVImage", 32, 49, 180, 9, u"", 5068, 1, u"", 0, 0},
    {10051, u"VIDEOITEM_VOLUME_BALL", u"CKVButton", 176, 17, 4, 19, u"PNG", 5070, 1, u"", 0, 0},
    {10052, u"VIDEOITEM_TIMER_BALL", u"CKVButton", 32, 44, 4, 19, u"PNG", 5067, 1, u"", 0, 0},
    {10029, u"KVINMAIN_PRESENTATONMODE_BUTTON", u"CKVButton", 0, 2, 92, 18, u"PNG", 5047, 4, u"",
     65212, 0},
    {10030, u"KVINMAIN_VIDEOMODE_BUTTON", u"CKVButton", 0, 46, 92, 18, u"PNG", 5029, 4, u"", 65213,
     0},
    {10031, u"KVINMAIN_PRESENTATONMODE_IMAGE", u"CKVImage", 0, 2, 23, 18, u"PNG", 5028, 1, u"", 0,
     0},
    {10032, u"KVINMAIN_VIDEOMODE_IMAGE", u"CKVImage", 0, 46, 23, 18, u"PNG", 5046, 1, u"", 0, 0},
    {10056, u"KVINMAIN_LAPTOP_IMAGE", u"CKVImage", 21, 13, 42, 38, u"PNG", 5149, 1, u"", 0, 1},
    {10059, u"KVINMAIN_CONNECTION1_IMAGE", u"CKVImage", 63, 23, 120, 11, u"PNG", 5152, 4, u"", 0,
     1},
    {10064, u"KVINMAIN_CONNECTION1_DISCONNECT_IMAGE", u"CKVImage", 63, 23, 30, 11, u"PNG", 5153, 1,
     u"", 0, 0},
    {10057, u"KVINMAIN_ROUTER_IMAGE", u"CKVImage", 98, 13, 42, 38, u"", 5150, 1, u"", 65363, 1},
    {10060, u"KVINMAIN_CONNECTION2_IMAGE", u"CKVImage", 143, 23, 120, 11, u"PNG", 5152, 4, u"",
     65363, 1},
    {10065, u"KVINMAIN_CONNECTION2_DISCONNECT_IMAGE", u"CKVImage", 143, 23, 30, 11, u"PNG", 5153, 1,
     u"", 65363, 0},
    {10058, u"KVINMAIN_TV_IMAGE", u"CKVImage", 176, 13, 42, 38, u"PNG", 5151, 1, u"", 65363, 1},
    {10007, u"KVINMAIN_RECONNECT_BUTTON", u"CKVButton", 66, 42, 420, 18, u"PNG", 5142, 4,
     u"Reconnect", 0, 0},
    {},
};

}  // namespace

std::span<const SkinLayoutRecord> MainLayoutTable() { return kMainLayout; }

}  // namespace beamora::sender
