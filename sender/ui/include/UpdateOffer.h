#pragma once
// Dialog kind 25: the offer of a newer program version, or the note that the program is up to
// date, by the offered version against the program's own.

#include <cstdint>
#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class UpdateOffer : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // The offered version as shown (" v1.2.3.4" or "v1.2.3"); empty when nothing was offered.
  void SetOfferedVersion(std::wstring text) { offered_ = std::move(text); }
  // The offered version against the dialog's m_version: 1 newer, 0 equal, -1 older or none.
  int CompareVersion() const;
  // The same for any version text against version.
  static int CompareVersion(const std::wstring& text, const uint16_t (&version)[4]);

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  std::optional<int> OnButton(int id) override;

 private:
  std::wstring offered_;
};

}  // namespace beamora::sender::ui
