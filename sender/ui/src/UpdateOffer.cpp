/*
 * Fills in the texts of the update offer popup and decides what its button does. It compares the
 * offered version text with the running version taken from the dialog's setup. When the offer is
 * not newer, the subtitle and the button label change, and the button declines instead of
 * accepting.
 */
#include "UpdateOffer.h"

#include "CKVCommonDlg.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Resources.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

constexpr int kOfferButton = 10365;

}  // namespace

int UpdateOffer::CompareVersion(const std::wstring& text, const uint16_t (&version)[4]) {
  // An offer with no version text counts as older, so it is never accepted.
  if (text.empty()) return -1;
  // " v1.2.3.4" or "v1.2.3.4": the numbers after the "v" and after each '.'.
  const std::string s = base::WideToUtf8(text);
  size_t at = s.find_first_of("0123456789");
  long fields[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && at != std::string::npos && at < s.size(); ++i) {
    long v = 0;
    size_t j = at;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && v < 1000000) v = v * 10 + (s[j++] - '0');
    fields[i] = v;
    at = s.find('.', j);
    if (at != std::string::npos) ++at;
  }
  for (int i = 0; i < 4; ++i) {
    // Fields are compared in order: "v1.2.10" against {1,2,9,0} returns 1 at the third field.
    if (fields[i] > version[i]) return 1;
    if (fields[i] < version[i]) return -1;
  }
  return 0;
}

int UpdateOffer::CompareVersion() const {
  return CompareVersion(request_.offeredVersion, dialog_.Setup().version);
}

std::optional<std::wstring> UpdateOffer::Caption(const SkinLayoutRecord& r, const std::wstring&) {
  if (r.NameIs(u"AUTOUPDATE_VERSION_NUMBER_TEXT")) return request_.offeredVersion;
  if (r.NameIs(u"AUTOUPDATE_SUBTITLE_TEXT") && CompareVersion() <= 0)
    return dialog_.Translate(bui::LoadString(65380));
  // Nothing newer to fetch: the offer's button only closes the popup.
  if (r.nId == kOfferButton && CompareVersion() <= 0) return dialog_.Translate(L"OK");
  return std::nullopt;
}

std::optional<int> UpdateOffer::OnButton(int id) {
  if (id != kOfferButton) return std::nullopt;
  if (CompareVersion() > 0)
    dialog_.Accept();
  else
    dialog_.Decline();
  return 0;
}

}  // namespace beamora::sender::ui
