#pragma once
// The numbers the parts of the main window share: the kinds of popup dialog it opens. The title
// string ids of its messages come with the client errors, which every message of the window goes
// through.

#include "ClientErrors.h"

namespace beamora::sender {

// Popup dialog kinds: the layout table a CKVCommonDlg is built from.
inline constexpr int kDialogReceiverList = 2;
inline constexpr int kDialogAbout = 5;
inline constexpr int kDialogLogin = 6;
inline constexpr int kDialogProfileEditor = 7;
inline constexpr int kDialogQuestion = 9;      // a message with OK and Cancel
inline constexpr int kDialogMessage = 10;      // a message with OK
inline constexpr int kDialogWideMessage = 12;  // the wider message box, OK only
inline constexpr int kDialogProfileList = 13;
inline constexpr int kDialogAutoReconnect = 16;
inline constexpr int kDialogStartupPicture = 17;
inline constexpr int kDialogQuickConnect = 18;
inline constexpr int kDialogAirProof = 20;
inline constexpr int kDialogApClient = 21;
inline constexpr int kDialogUpdate = 25;

}  // namespace beamora::sender
