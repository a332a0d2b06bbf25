// The popup dialogs' layout tables, one per dialog kind, element names spelled as stored.

#include <cstring>

#include "SkinLayoutRecord.h"

namespace beamora::sender::ui {
namespace {

// Kinds 3 and 11: the dialog has no controls at all.
constexpr SkinLayoutRecord kEmpty[] = {{}};

// Kind 1, access-point list.
constexpr SkinLayoutRecord kKind1[] = {
    {10255, u"AP_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 222, u"", 5094, 1, u"", 0, 1},
    {10256, u"AP_TITLE_TEXT", u"CKVText", 15, 7, 330, 20, u"", 0, 0, u"Connect to an Access Point",
     0, 1},
    {10257, u"AP_SUBTITLE_TEXT", u"CKVText", 15, 42, 330, 20, u"", 0, 0,
     u"Available Access Point List", 0, 1},
    {1009, u"AP_LIST", u"CListControl", 15, 70, 320, 92, u"", 0, 0, u"", 0, 1},
    {10258, u"AP_REFRESH_BUTTON", u"CKVButton", 307, 44, 108, 21, u"PNG", 5159, 4, u"", 0, 1},
    {10260, u"AP_EXIT_BUTTON", u"CKVButton", 318, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10261, u"AP_CONNECT_BUTTON", u"CKVButton", 98, 185, 288, 23, u"PNG", 5162, 4, u"Connect", 0,
     1},
    {10262, u"AP_Skip_BUTTON", u"CKVButton", 180, 185, 288, 23, u"PNG", 5162, 4, u"Skip", 0, 1},
    {},
};
// Kind 2, receiver list.
constexpr SkinLayoutRecord kKind2[] = {
    {10016, u"SERVER_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 222, u"", 5094, 1, u"", 0, 1},
    {10014, u"SERVER_TITLE_TEXT", u"CKVText", 15, 7, 330, 20, u"", 0, 0,
     u"Available Remote Box List", 0, 1},
    {10015, u"SERVER_SUBTITLE_TEXT", u"CKVText", 15, 42, 330, 20, u"", 0, 0, u"Choose a Remote Box",
     0, 1},
    {1009, u"SERVER_LIST", u"CListControl", 15, 70, 320, 92, u"", 0, 0, u"", 0, 1},
    {10223, u"SERVER_REFRESH_BUTTON", u"CKVButton", 308, 43, 108, 21, u"PNG", 5159, 4, u"", 65216,
     1},
    {10019, u"SERVER_EXIT_BUTTON", u"CKVButton", 318, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10020, u"SERVER_OK_BUTTON", u"CKVButton", 98, 185, 288, 23, u"PNG", 5162, 4, u"Connect", 0, 1},
    {10021, u"SERVER_CANCEL_BUTTON", u"CKVButton", 180, 185, 288, 23, u"PNG", 5162, 4, u"Manual", 0,
     1},
    {},
};
// Kind 4, network key entry.
constexpr SkinLayoutRecord kKind4[] = {
    {10255, u"AP_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10256, u"AP_TITLE_TEXT", u"CKVText", 14, 6, 300, 20, u"", 0, 0, u"Network Security", 0, 1},
    {10257, u"AP_SUBTITLE_TEXT", u"CKVText", 78, 43, 300, 20, u"", 0, 0, u"", 0, 1},
    {10263, u"AP_KEY_TEXT", u"CKVText", 78, 70, 87, 30, u"", 0, 0, u"", 0, 1},
    {10264, u"AP_KEYCHECK_TEXT", u"CKVText", 78, 100, 87, 30, u"", 0, 0, u"Confirm:", 0, 1},
    {1012, u"AP_KEY", u"CEdit", 149, 75, 159, 19, u"", 0, 0, u"", 0, 1},
    {1013, u"AP_KEYCHECK", u"CEdit", 149, 105, 159, 19, u"", 0, 0, u"", 0, 1},
    {10328, u"AP_CHECK", u"CCheckBox", 149, 135, 150, 20, u"", 0, 0, u"Hide characters", 0, 1},
    {10265, u"AP_ICON_IMAGE", u"CKVImage", 15, 79, 64, 64, u"PNG", 5160, 1, u"", 0, 1},
    {10260, u"AP_EXIT_BUTTON", u"CKVButton", 316, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10266, u"AP_OK_BUTTON", u"CKVButton", 100, 165, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {10267, u"AP_CENCEL_BUTTON", u"CKVButton", 190, 165, 288, 23, u"PNG", 5162, 4, u"Cancel", 0, 1},
    {},
};
// Kind 5, about box.
constexpr SkinLayoutRecord kKind5[] = {
    {10172, u"INFO_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10181, u"INFO_TITLE_TEXT", u"CKVText", 15, 7, 300, 30, u"", 0, 0, u"About", 0, 1},
    {10224, u"INFO_PRODUCT_TEXT", u"CKVText", 95, 79, 300, 20, u"", 0, 0, u"Beamora Sender", 0, 1},
    {10226, u"INFO_COPYRIGHT_TEXT", u"CKVText", 95, 109, 300, 30, u"", 0, 0,
     u"Copyright (C) %d Beamora.", 0, 1},
    {10185, u"INFO_ICON_IMAGE", u"CKVImage", 15, 79, 64, 64, u"PNG", 5160, 1, u"", 0, 1},
    {10186, u"INFO_EXIT_BUTTON", u"CKVButton", 321, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10187, u"INFO_OK_BUTTON", u"CKVButton", 268, 169, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {},
};
// Kind 6, login.
constexpr SkinLayoutRecord kKind6[] = {
    {10188, u"LOGIN_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10197, u"LOGIN_TITLE_TEXT", u"CKVText", 15, 7, 300, 20, u"", 0, 0, u"Login", 0, 1},
    {10227, u"LOGIN_IP_TEXT", u"CKVText", 35, 55, 162, 30, u"", 0, 0, u"Remote Box IP", 0, 1},
    {10199, u"LOGIN_NAME_TEXT", u"CKVText", 35, 90, 142, 30, u"", 0, 0, u"User Name", 0, 1},
    {10200, u"LOGIN_LOGINCODE_TEXT", u"CKVText", 35, 122, 142, 30, u"", 0, 0, u"Login Code", 0, 1},
    {10318, u"LOGIN_ERROR_TIME_TEXT", u"CKVText", 91, 130, 219, 15, u"", 0, 0, u"", 0, 1},
    {1006, u"IPADDRESS", u"CKVIPController", 176, 60, 150, 20, u"", 0, 0, u"", 0, 0},
    {1005, u"USER_NAME", u"CEdit", 176, 97, 150, 20, u"", 0, 0, u"", 0, 1},
    {1004, u"LOGIN_CODE", u"CEdit", 176, 131, 150, 20, u"", 0, 0, u"", 0, 1},
    {10202, u"LOGIN_EXIT_BUTTON", u"CKVButton", 316, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10203, u"LOGIN_OK_BUTTON", u"CKVButton", 100, 157, 288, 23, u"PNG", 5162, 4, u"Connect", 0, 1},
    {30091, u"LOGIN_CENCEL_BUTTON", u"CKVButton", 190, 157, 288, 23, u"PNG", 5162, 4, u"Cancel", 0,
     1},
    {},
};
// Kind 7, profile editor.
constexpr SkinLayoutRecord kKind7[] = {
    {10228, u"PROFILE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10237, u"PROFILE_TITLE_TEXT", u"CKVText", 15, 7, 300, 20, u"", 0, 0, u"Profile Manager", 0, 1},
    {10238, u"PROFILE_SSID_TEXT", u"CKVText", 19, 38, 91, 20, u"", 0, 0, u"Profile", 0, 1},
    {10246, u"PROFILE_AP_TEXT", u"CKVText", 19, 61, 91, 20, u"", 0, 0, u"SSID", 0, 1},
    {10239, u"PROFILE_IP_TEXT", u"CKVText", 19, 87, 91, 20, u"", 0, 0, u"Server IP", 0, 1},
    {10240, u"PROFILE_USERNAME_TEXT", u"CKVText", 19, 112, 91, 20, u"", 0, 0, u"User Name", 0, 1},
    {10241, u"PROFILE_LOGINCODE_TEXT", u"CKVText", 19, 138, 91, 20, u"", 0, 0, u"Login Code", 0, 1},
    {1011, u"PROFILE_SSID", u"CEdit", 110, 36, 150, 20, u"", 0, 0, u"", 0, 1},
    {1005, u"PROFILE_AP", u"CEdit", 110, 61, 150, 20, u"", 0, 0, u"", 0, 1},
    {1006, u"PROFILE_IPADDRESS", u"CKVIPController", 110, 86, 150, 20, u"", 0, 0, u"", 0, 1},
    {1010, u"PROFILE_USERNAME", u"CEdit", 110, 112, 150, 20, u"", 0, 0, u"", 0, 1},
    {1004, u"PROFILE_LOGINCODE", u"CEdit", 110, 139, 150, 20, u"", 0, 0, u"", 0, 1},
    {10247, u"PROFILE_KEY_BUTTON", u"CKVButton", 270, 63, 16, 16, u"", 5093, 1, u"", 0, 1},
    {10242, u"PROFILE_EXIT_BUTTON", u"CKVButton", 316, 0, 19, 29, u"", 5024, 4, u"", 0, 1},
    {10254, u"PROFILE_OK_BUTTON", u"CKVButton", 150, 165, 72, 23, u"", 5021, 4, u"Save", 0, 1},
    {},
};
// Kind 8, message with bitmap icon, OK and Cancel.
constexpr SkinLayoutRecord kKind8[] = {
    {10205, u"MESSAGE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 453, 148, u"", 5096, 1, u"", 0, 1},
    {10214, u"MESSAGE_TITLE_TEXT", u"CKVText", 15, 7, 300, 30, u"", 0, 0, u"", 0, 1},
    {10215, u"MESSAGE_SUBTITLE_TEXT", u"CKVText", 90, 24, 345, 90, u"", 0, 0, u"", 0, 1},
    {10216, u"MESSAGE_ICON_IMAGE", u"CKVImage", 20, 45, 64, 64, u"", 5057, 1, u"", 0, 1},
    {10217, u"MESSAGE_EXIT_BUTTON", u"CKVButton", 414, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10218, u"MESSAGE_OK_BUTTON", u"CKVButton", 144, 111, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {10313, u"MESSAGE_CANCEL_BUTTON", u"CKVButton", 236, 111, 288, 23, u"PNG", 5162, 4, u"Cancel",
     0, 1},
    {},
};
// Kind 9, message with icon, OK and Cancel.
constexpr SkinLayoutRecord kKind9[] = {
    {10205, u"MESSAGE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 453, 148, u"", 5096, 1, u"", 0, 1},
    {10214, u"MESSAGE_TITLE_TEXT", u"CKVText", 15, 7, 300, 30, u"", 0, 0, u"", 0, 1},
    {10215, u"MESSAGE_SUBTITLE_TEXT", u"CKVText", 90, 24, 359, 90, u"", 0, 0, u"", 0, 1},
    {10216, u"MESSAGE_ICON_IMAGE", u"CKVImage", 10, 43, 64, 64, u"PNG", 5160, 1, u"", 0, 1},
    {10217, u"MESSAGE_EXIT_BUTTON", u"CKVButton", 414, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10218, u"MESSAGE_OK_BUTTON", u"CKVButton", 144, 115, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {10245, u"MESSAGE_CENCEL_BUTTON", u"CKVButton", 236, 115, 288, 23, u"PNG", 5162, 4, u"Cancel",
     0, 1},
    {},
};
// Kind 10, message with icon, OK.
constexpr SkinLayoutRecord kKind10[] = {
    {10205, u"MESSAGE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 453, 148, u"", 5096, 1, u"", 0, 1},
    {10214, u"MESSAGE_TITLE_TEXT", u"CKVText", 15, 7, 300, 30, u"", 0, 0, u"", 0, 1},
    {10215, u"MESSAGE_SUBTITLE_TEXT", u"CKVText", 90, 24, 345, 99, u"", 0, 0, u"", 0, 1},
    {10216, u"MESSAGE_ICON_IMAGE", u"CKVImage", 20, 45, 64, 64, u"PNG", 5161, 1, u"", 0, 1},
    {10217, u"MESSAGE_EXIT_BUTTON", u"CKVButton", 414, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10218, u"MESSAGE_OK_BUTTON", u"CKVButton", 190, 115, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {},
};
// Kind 12, large message with icon, OK.
constexpr SkinLayoutRecord kKind12[] = {
    {10205, u"MESSAGE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 459, 178, u"", 5108, 1, u"", 0, 1},
    {10214, u"MESSAGE_TITLE_TEXT", u"CKVText", 15, 7, 300, 30, u"", 0, 0, u"", 0, 1},
    {10215, u"MESSAGE_SUBTITLE_TEXT", u"CKVText", 100, 27, 345, 110, u"", 0, 0, u"", 0, 1},
    {10216, u"MESSAGE_ICON_IMAGE", u"CKVImage", 20, 45, 64, 64, u"PNG", 5160, 1, u"", 0, 1},
    {10217, u"MESSAGE_EXIT_BUTTON", u"CKVButton", 414, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10218, u"MESSAGE_OK_BUTTON", u"CKVButton", 190, 145, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {},
};
// Kind 13, profile list.
constexpr SkinLayoutRecord kKind13[] = {
    {10228, u"PROFILE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10237, u"PROFILE_TITLE_TEXT", u"CKVText", 15, 7, 300, 20, u"", 0, 0, u"Profile Manager", 0, 1},
    {10238, u"PROFILE_SSID_TEXT", u"CKVText", 14, 38, 41, 20, u"", 0, 0, u"", 0, 1},
    {10269, u"PROFILE_ADD_BUTTON", u"CKVButton", 280, 34, 27, 21, u"", 5019, 4, u"", 0, 1},
    {10270, u"PROFILE_SUBTRACT_BUTTON", u"CKVButton", 310, 34, 27, 21, u"", 5020, 4, u"", 0, 1},
    {10242, u"PROFILE_EXIT_BUTTON", u"CKVButton", 316, 0, 19, 29, u"", 5024, 4, u"", 0, 1},
    {1009, u"SERVER_LIST", u"CListControl", 15, 62, 320, 92, u"", 0, 0, u"", 0, 1},
    {10271, u"PROFILE_EDIT_BUTTON", u"CKVButton", 100, 165, 72, 23, u"", 5021, 4, u"Edit", 0, 1},
    {10248, u"PROFILE_OK_BUTTON", u"CKVButton", 190, 165, 72, 23, u"", 5021, 4, u"OK", 0, 1},
    {},
};
// Kind 14, profile key entry.
constexpr SkinLayoutRecord kKind14[] = {
    {10228, u"PROFILE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10237, u"PROFILE_TITLE_TEXT", u"CKVText", 15, 7, 200, 20, u"", 0, 0, u"Network Security", 0,
     1},
    {10249, u"PROFILE_SUBTITLE_TEXT", u"CKVText", 80, 40, 300, 20, u"", 0, 0, u"Network Security",
     0, 1},
    {10251, u"PROFILE_KEY_TEXT", u"CKVText", 62, 70, 78, 30, u"", 0, 0, u"Key:", 0, 1},
    {10252, u"PROFILE_KEYCHECK_TEXT", u"CKVText", 62, 100, 78, 30, u"", 0, 0, u"Confirm:", 0, 1},
    {1005, u"PROFILE_KEY", u"CEdit", 140, 72, 180, 22, u"", 0, 0, u"", 0, 1},
    {1010, u"PROFILE_KEYCHECK", u"CEdit", 140, 102, 180, 22, u"", 0, 0, u"", 0, 1},
    {10250, u"PROFILE_ICON_IMAGE", u"CKVImage", 10, 45, 64, 64, u"PNG", 5160, 1, u"", 0, 1},
    {10242, u"PROFILE_EXIT_BUTTON", u"CKVButton", 316, 0, 19, 29, u"", 5024, 4, u"", 0, 1},
    {10248, u"PROFILE_OK_BUTTON", u"CKVButton", 100, 165, 72, 23, u"", 5021, 4, u"OK", 0, 1},
    {10253, u"PROFILE_CENCEL_BUTTON", u"CKVButton", 190, 165, 72, 23, u"", 5021, 4, u"Cancel", 0,
     1},
    {},
};
// Kind 15, profile choice.
constexpr SkinLayoutRecord kKind15[] = {
    {10228, u"PROFILE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10237, u"PROFILE_TITLE_TEXT", u"CKVText", 15, 7, 300, 20, u"", 0, 0, u"Profile Connect", 0, 1},
    {10242, u"PROFILE_EXIT_BUTTON", u"CKVButton", 316, 0, 19, 29, u"", 5024, 4, u"", 0, 1},
    {1009, u"SERVER_LIST", u"CListControl", 35, 54, 280, 92, u"", 0, 0, u"", 0, 1},
    {10272, u"PROFILE_EDIT_BUTTON", u"CKVButton", 56, 165, 72, 23, u"", 5021, 4, u"Edit", 0, 1},
    {10243, u"PROFILE_CONNECT_BUTTON", u"CKVButton", 137, 165, 72, 23, u"", 5021, 4, u"Connect", 0,
     1},
    {10273, u"PROFILE_SKIP_BUTTON", u"CKVButton", 220, 165, 72, 23, u"", 5021, 4, u"Skip", 0, 1},
    {},
};
// Kind 16, reconnect notice.
constexpr SkinLayoutRecord kKind16[] = {
    {10001, u"KVINMAIN_TOPBG_IMAGE", u"CKVImage", 0, 0, 320, 86, u"", 5109, 1, u"", 0, 1},
    {10276, u"RECONNECT_TITLE_TEXT", u"CKVText", 95, 6, 330, 30, u"", 0, 0, u"Auto Reconnecting", 0,
     1},
    {10275, u"RECONNECT_CANCEL_BUTTON", u"CKVButton", 129, 45, 72, 23, u"", 5021, 4, u"Cancel", 0,
     1},
    {},
};
// Kind 17, start-up picture.
constexpr SkinLayoutRecord kKind17[] = {
    {10063, u"KVINMAIN_DOCK_IMAGE", u"CKVImage", 0, 0, 614, 202, u"BMP", 5155, 1, u"", 0, 1},
    {10063, u"KVINMAIN_DOCK_IMAGE", u"CKVImage", 0, 0, 614, 160, u"PNG", 5156, 1, u"", 0, 1},
    {10063, u"KVINMAIN_SYSMENU_BUTTON", u"CKVImage", 306, 160, 276, 30, u"PNG", 5157, 1, u"", 0, 1},
    {},
};
// Kind 18, quick connect.
constexpr SkinLayoutRecord kKind18[] = {
    {10228, u"PROFILE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10237, u"PROFILE_TITLE_TEXT", u"CKVText", 15, 7, 300, 20, u"", 0, 0, u"Quick Connect", 0, 1},
    {10246, u"PROFILE_AP_TEXT", u"CKVText", 10, 43, 145, 20, u"", 0, 0, u"SSID", 0, 1},
    {10239, u"PROFILE_IP_TEXT", u"CKVText", 10, 79, 145, 20, u"", 0, 0, u"Remote Box IP", 0, 1},
    {10240, u"PROFILE_USERNAME_TEXT", u"CKVText", 10, 114, 145, 20, u"", 0, 0, u"User Name", 0, 1},
    {1005, u"PROFILE_AP", u"CEdit", 165, 46, 155, 20, u"", 0, 0, u"", 0, 1},
    {1006, u"PROFILE_IPADDRESS", u"CKVIPController", 165, 81, 155, 20, u"", 0, 0, u"", 0, 1},
    {1010, u"PROFILE_USERNAME", u"CEdit", 165, 117, 155, 20, u"", 0, 0, u"", 0, 1},
    {10242, u"PROFILE_EXIT_BUTTON", u"CKVButton", 316, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10254, u"PROFILE_OK_BUTTON", u"CKVButton", 100, 160, 288, 23, u"PNG", 5162, 4, u"Connect", 0,
     1},
    {10253, u"PROFILE_CANCEL_BUTTON", u"CKVButton", 190, 160, 288, 23, u"PNG", 5162, 4, u"Rescan",
     0, 1},
    {},
};
// Kind 19, access-point choice.
constexpr SkinLayoutRecord kKind19[] = {
    {10255, u"AP_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 222, u"", 5094, 1, u"", 0, 1},
    {10256, u"AP_TITLE_TEXT", u"CKVText", 15, 7, 330, 20, u"", 0, 0, u"Select an Access Point", 0,
     1},
    {10257, u"AP_SUBTITLE_TEXT", u"CKVText", 15, 42, 330, 20, u"", 0, 0,
     u"Available Access Point List", 0, 1},
    {1009, u"AP_LIST", u"CListControl", 15, 70, 320, 92, u"", 0, 0, u"", 0, 1},
    {10258, u"AP_REFRESH_BUTTON", u"CKVButton", 307, 44, 108, 21, u"PNG", 5159, 4, u"", 0, 1},
    {10260, u"AP_EXIT_BUTTON", u"CKVButton", 318, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10261, u"AP_CONNECT_BUTTON", u"CKVButton", 98, 185, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {10262, u"AP_Skip_BUTTON", u"CKVButton", 180, 185, 288, 23, u"PNG", 5162, 4, u"Cancel", 0, 1},
    {},
};
// Kind 20, message without icon, OK.
constexpr SkinLayoutRecord kKind20[] = {
    {10205, u"MESSAGE_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 453, 148, u"", 5096, 1, u"", 0, 1},
    {10214, u"MESSAGE_TITLE_TEXT", u"CKVText", 30, 7, 340, 30, u"", 0, 0, u"", 0, 1},
    {10215, u"MESSAGE_SUBTITLE_TEXT", u"CKVText", 30, 24, 390, 100, u"", 0, 0, u"", 0, 1},
    {10328, u"MESSAGE_CHECK", u"CCheckBox", 30, 122, 250, 20, u"", 0, 0, u"Do not ask again", 0, 1},
    {10217, u"MESSAGE_EXIT_BUTTON", u"CKVButton", 414, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10218, u"MESSAGE_OK_BUTTON", u"CKVButton", 351, 115, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {},
};
// Kind 21, receiver Wi-Fi client settings.
constexpr SkinLayoutRecord kKind21[] = {
    {10338, u"APCILENT_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 515, 309, u"", 5168, 1, u"", 0, 1},
    {10339, u"APCILENT_IMAGE", u"CKVImage", 21, 40, 474, 80, u"PNG", 5169, 1, u"", 0, 1},
    {10340, u"APCILENT_TITLE_TEXT", u"CKVText", 15, 7, 280, 20, u"", 0, 0,
     u"WiFi AP-Client Configuration", 0, 1},
    {10329, u"APCILENT_MODE_TEXT", u"CKVText", 21, 129, 160, 16, u"", 0, 0, u"AP-Client mode:", 0,
     1},
    {10330, u"APCILENT_TV_SSID_TEXT", u"CKVText", 21, 155, 160, 16, u"", 0, 0, u"TV WiFi AP SSID:",
     0, 1},
    {10331, u"APCILENT_HOMEAP_SSID_TEXT", u"CKVText", 21, 183, 160, 16, u"", 0, 0,
     u"Home WiFi Router SSID:", 0, 1},
    {10332, u"APCILENT_HOMEAP_ENCRYPTION_TEXT", u"CKVText", 21, 211, 160, 16, u"", 0, 0,
     u"Home WiFi Router Encryption:", 0, 1},
    {10332, u"APCILENT_HOMEAP_PASSWORD_TEXT", u"CKVText", 21, 239, 160, 16, u"", 0, 0,
     u"Home WiFi Router Password:", 0, 1},
    {2003, u"APCILENT_MODE_ENABLE", u"CRadio", 184, 129, 80, 18, u"", 0, 0, u"Enable", 0, 1},
    {2004, u"APCILENT_MODE_DISABLE", u"CRadio", 270, 129, 80, 18, u"", 0, 0, u"Disable", 0, 1},
    {10337, u"APCILENT_TV_SSID_VALUE", u"CKVText", 184, 155, 260, 16, u"", 0, 0, u"", 0, 1},
    {1005, u"APCILENT_HOMEAP_SSID", u"CEdit", 185, 183, 280, 20, u"", 0, 0, u"", 0, 1},
    {205, u"APCILENT_ENCRYPTION", u"CCombo", 184, 211, 310, 20, u"", 0, 0, u"", 0, 1},
    {1010, u"APCILENT_HOMEAP_PASSWORD", u"CEdit", 185, 239, 310, 20, u"", 0, 0, u"", 0, 1},
    {10336, u"APCILENT_LIST_BUTTON", u"CKVButton", 473, 181, 88, 22, u"PNG", 5170, 4, u"", 0, 1},
    {10333, u"APCILENT_EXIT_BUTTON", u"CKVButton", 481, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10334, u"APCILENT_OK_BUTTON", u"CKVButton", 335, 272, 288, 23, u"PNG", 5162, 4, u"OK", 0, 1},
    {10335, u"APCILENT_CANCEL_BUTTON", u"CKVButton", 423, 272, 288, 23, u"PNG", 5162, 4, u"Cancel",
     0, 1},
    {},
};
// Kind 25, software update.
constexpr SkinLayoutRecord kKind25[] = {
    {10359, u"AUTOUPDATE_BACKGROUND_IMAGE", u"CKVImage", 0, 0, 350, 199, u"", 5095, 1, u"", 0, 1},
    {10360, u"AUTOUPDATE_TITLE_TEXT", u"CKVText", 15, 7, 300, 20, u"", 0, 0, u"Software Update", 0,
     1},
    {10361, u"AUTOUPDATE_SUBTITLE_TEXT", u"CKVText", 40, 49, 260, 43, u"", 0, 0,
     u"This software has a new version! Would you like to update now?", 0, 1},
    {10362, u"AUTOUPDATE_VERSION_TEXT", u"CKVText", 40, 91, 78, 20, u"", 0, 0, u"Version", 0, 1},
    {10363, u"AUTOUPDATE_VERSION_NUMBER_TEXT", u"CKVText", 119, 91, 76, 20, u"", 0, 0, u"", 0, 1},
    {10364, u"AUTOUPDATE_EXIT_BUTTON", u"CKVButton", 318, 0, 76, 29, u"PNG", 5163, 4, u"", 0, 1},
    {10365, u"AUTOUPDATE_OK_BUTTON", u"CKVButton", 190, 154, 448, 23, u"PNG", 5171, 4, u"Download",
     0, 1},
    {},
};

template <size_t N>
constexpr std::span<const SkinLayoutRecord> Table(const SkinLayoutRecord (&t)[N]) {
  static_assert(N <= kLayoutCapacity, "a popup table holds at most 31 controls");
  return {t, N};
}

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

}  // namespace

std::string SkinLayoutRecord::Name() const { return Narrow(szName); }

std::wstring SkinLayoutRecord::Caption() const {
  std::wstring out;
  for (const char16_t* s = szCaption; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

std::span<const SkinLayoutRecord> PopupLayoutTable(int kind) {
  struct KindTable {
    int kind;
    std::span<const SkinLayoutRecord> table;
  };
  static constexpr KindTable kTables[] = {
      {1, Table(kKind1)},   {2, Table(kKind2)},   {3, Table(kEmpty)},   {4, Table(kKind4)},
      {5, Table(kKind5)},   {6, Table(kKind6)},   {7, Table(kKind7)},   {8, Table(kKind8)},
      {9, Table(kKind9)},   {10, Table(kKind10)}, {11, Table(kEmpty)},  {12, Table(kKind12)},
      {13, Table(kKind13)}, {14, Table(kKind14)}, {15, Table(kKind15)}, {16, Table(kKind16)},
      {17, Table(kKind17)}, {18, Table(kKind18)}, {19, Table(kKind19)}, {20, Table(kKind20)},
      {21, Table(kKind21)}, {25, Table(kKind25)},
  };
  for (const KindTable& entry : kTables)
    if (entry.kind == kind) return entry.table;
  return {};
}

bool SelectLayoutTable(int kind, LayoutArray& destination) {
  const auto table = PopupLayoutTable(kind);
  if (table.empty()) return false;
  std::memcpy(destination, table.data(), table.size_bytes());
  return true;
}

}  // namespace beamora::sender::ui
