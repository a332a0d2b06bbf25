#pragma once
// DialogKind::kSoftwareUpdate: the offer of a newer program version, or the note that the program
// is up to date, by the offered version against the program's own.

#include <cstdint>
#include <string>
#include <utility>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

struct UpdateOfferRequest {
  // The offered version as shown (" v1.2.3.4" or "v1.2.3"); empty when nothing was offered.
  std::wstring offeredVersion{};
};

// DoModal's IDOK is the whole result: the user takes the newer version.
class UpdateOffer : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(UpdateOfferRequest request) { request_ = std::move(request); }
  // The offered version against the program's own (DialogSetup): 1 newer, 0 equal, -1 older or
  // none.
  int CompareVersion() const;
  // The same for any version text against version.
  static int CompareVersion(const std::wstring& text, const uint16_t (&version)[4]);

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  std::optional<int> OnButton(int id) override;

 private:
  UpdateOfferRequest request_;
};

}  // namespace beamora::sender::ui
