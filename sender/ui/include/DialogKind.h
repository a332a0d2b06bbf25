#pragma once
// The kinds of the one popup dialog (CKVCommonDlg), and the answer a run of one ends with. A
// kind picks the popup's layout table, its window's size and place and the kind object that gives
// it its behaviour. The values are the numbers the layout data gives its tables ("[kind N]" in
// layout/popup-dialogs.tsv), so they stay as they are.

namespace beamora::sender::ui {

enum class DialogKind {
  kNone = 0,                   // no layout table: an empty popup
  kAccessPointList = 1,        // the networks the PC may join
  kReceiverList = 2,           // the receivers a search found
  kEmpty = 3,                  // a layout table without controls; nothing opens it
  kNetworkKey = 4,             // the key of the network the PC joins, typed twice
  kAbout = 5,                  // the product, its version and the copyright year
  kLogin = 6,                  // address, user name and login code of a receiver
  kProfileEditor = 7,          // one connection profile's fields
  kBitmapQuestion = 8,         // a message with OK and a Cancel that only declines; unopened
  kQuestion = 9,               // a message with OK and Cancel
  kMessage = 10,               // a message with OK
  kEmptyMessage = 11,          // a message's size without controls; nothing opens it
  kWideMessage = 12,           // the larger message box, OK only
  kProfileList = 13,           // the connection profiles, to add, edit and remove
  kProfileKey = 14,            // a profile's network key, typed twice
  kProfileChoice = 15,         // the profile to connect with
  kReconnectBanner = 16,       // "Auto Reconnecting" over the main window
  kStartupPicture = 17,        // the picture shown while the program starts
  kQuickConnect = 18,          // connect with the first saved profile
  kAccessPointChoice = 19,     // the home router the receiver is to join
  kMessageDoNotAskAgain = 20,  // a message with OK and "Do not ask again"
  kApClientSettings = 21,      // the receiver's Wi-Fi client (AP-client) settings
  kSoftwareUpdate = 25,        // the offer of a newer program version
};

// Every kind, in the order of their numbers.
inline constexpr DialogKind kDialogKinds[] = {
    DialogKind::kNone,
    DialogKind::kAccessPointList,
    DialogKind::kReceiverList,
    DialogKind::kEmpty,
    DialogKind::kNetworkKey,
    DialogKind::kAbout,
    DialogKind::kLogin,
    DialogKind::kProfileEditor,
    DialogKind::kBitmapQuestion,
    DialogKind::kQuestion,
    DialogKind::kMessage,
    DialogKind::kEmptyMessage,
    DialogKind::kWideMessage,
    DialogKind::kProfileList,
    DialogKind::kProfileKey,
    DialogKind::kProfileChoice,
    DialogKind::kReconnectBanner,
    DialogKind::kStartupPicture,
    DialogKind::kQuickConnect,
    DialogKind::kAccessPointChoice,
    DialogKind::kMessageDoNotAskAgain,
    DialogKind::kApClientSettings,
    DialogKind::kSoftwareUpdate,
};

// Which button ended a popup, finer than DoModal's IDOK and IDCANCEL.
enum class DialogAnswer {
  kNone = 0,   // none yet, a Skip, or the Cancel of the bitmap question or the reconnect banner
  kOk = 1,     // a message's OK
  kClose = 2,  // a close or Cancel button, or the window was closed
};

}  // namespace beamora::sender::ui
