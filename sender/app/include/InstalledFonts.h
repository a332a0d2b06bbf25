#pragma once
// The installed-font test that picks the main window's UI font ("Microsoft Sans Serif", else
// "Tahoma"): the window makes one for the test as it opens (OnInitDialog). Family names come from
// fontconfig and compare exactly (case-sensitive, whole name), so an alias that fontconfig
// would substitute does not count as installed.

#include <string>
#include <vector>

class InstalledFonts {
 public:
  // Fills the list with every family name fontconfig knows, runs of the same name shrunk to one.
  void EnumerateFonts();
  // Enumerates afresh, looks for faceName, and empties the list again before it returns.
  bool IsFontInstalled(const std::wstring& faceName);

  // The list between EnumerateFonts and IsFontInstalled; empty otherwise.
  const std::vector<std::wstring>& list() const { return list_; }

 private:
  std::vector<std::wstring> list_;
};
