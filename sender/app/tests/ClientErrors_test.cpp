// The message texts of the client's error codes: every row of the table, the media codes before
// and after a renderer was found, and codes without a message.
#include "ClientErrors.h"

#include <gtest/gtest.h>

#include <string>

#include "Translations.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/skin/Skin.h"

namespace {

// An error code paired with the text id it must give.
struct Row {
  int code;
  unsigned textId;
};

// Several codes share one id, so each code is listed on its own rather than checked by range.
const Row kRows[] = {
    {-6528001, 65273}, {-6528002, 65299}, {-6528102, 65299}, {-6528201, 65299}, {-6528202, 65299},
    {-6528203, 65299}, {-6528306, 65299}, {-6528101, 65275}, {-6528323, 65275}, {-6528301, 65272},
    {-6528302, 65400}, {-6528303, 65298}, {-6528305, 65303}, {-6528314, 65304}, {-6528316, 65300},
    {-6528401, 65306}, {-6528405, 65306}, {-6528402, 65330}, {-6528403, 65331},
};

// Each code must give the same id whether or not a renderer was found. The strings are registered
// first so that every id resolves to a non-empty text.
TEST(ClientErrorsTest, EveryCodeOfTheTableHasItsText) {
  beamora::ui::RegisterStrings(beamora::ui::skin::StringTable());
  for (const Row& row : kRows) {
    for (const bool found : {false, true}) {
      EXPECT_EQ(ClientErrorTextId(row.code, found), row.textId) << row.code;
    }
    EXPECT_FALSE(TranslateString(row.textId).empty()) << row.textId;
  }
  EXPECT_EQ(TranslateString(kWarningTitleId), L"Warning");
  EXPECT_EQ(TranslateString(65272), L"Incorrect LOGIN CODE");
  EXPECT_EQ(TranslateString(65299), L"Device disconnected.");
}

// These six codes are the ones whose id changes with the second argument: 65419 before a renderer
// is found, 65304 after.
TEST(ClientErrorsTest, MediaCodesDependOnTheRenderer) {
  beamora::ui::RegisterStrings(beamora::ui::skin::StringTable());
  for (const int code : {-6528304, -6528313, -6528501, -6528503, -6528504, -6528505}) {
    EXPECT_EQ(ClientErrorTextId(code, false), 65419u) << code;
    EXPECT_EQ(ClientErrorTextId(code, true), 65304u) << code;
  }
  EXPECT_EQ(TranslateString(65419),
            L"The media player is not ready yet. Please wait a moment and try again.");
}

TEST(ClientErrorsTest, OtherCodesShowNothing) {
  // Codes lying next to table entries, such as -6528000 and -6528404, give 0 both ways, so the
  // lookup is exact, not by range.
  for (const int code : {0, 1, -1, -6528000, -6528326, -6528502, -6527002, -6528404}) {
    EXPECT_EQ(ClientErrorTextId(code, false), 0u) << code;
    EXPECT_EQ(ClientErrorTextId(code, true), 0u) << code;
  }
}

}  // namespace
