// A copy of a dialog kind the application names once, planted by the constants check's own test.
inline constexpr int kDialogWideMessage = 12;
