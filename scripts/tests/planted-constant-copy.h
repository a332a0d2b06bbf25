// A copy of a message title the application names once, planted by the constants check's own test.
inline constexpr beamora::ui::UINT kWarningTitleId = 65292;
