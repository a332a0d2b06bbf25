// The popup dialogs' layout tables: record counts per kind, the selection's copy, spellings as
// stored, and every image a record names drawn by the skin at the size the record cuts it to.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "LayoutRecordPrinter.h"
#include "SkinLayoutRecord.h"
#include "SkinManifest.h"

namespace beamora::sender::ui {
namespace {

using enum DialogKind;

// The layout data numbers its tables by the kinds' values: each kind's number finds the kind's
// table whole, and a number of no kind finds none.
TEST(SkinLayoutTables, EveryKindSelectsItsTableWhole) {
  // Each count includes the terminating record, so kEmpty and kEmptyMessage at 1 hold nothing but
  // the terminator.
  const std::map<DialogKind, int> counts = {{kAccessPointList, 9},
                                            {kReceiverList, 9},
                                            {kEmpty, 1},
                                            {kNetworkKey, 13},
                                            {kAbout, 8},
                                            {kLogin, 13},
                                            {kProfileEditor, 16},
                                            {kBitmapQuestion, 8},
                                            {kQuestion, 8},
                                            {kMessage, 7},
                                            {kEmptyMessage, 1},
                                            {kWideMessage, 7},
                                            {kProfileList, 10},
                                            {kProfileKey, 12},
                                            {kProfileChoice, 8},
                                            {kReconnectBanner, 4},
                                            {kStartupPicture, 4},
                                            {kQuickConnect, 12},
                                            {kAccessPointChoice, 9},
                                            {kMessageDoNotAskAgain, 7},
                                            {kApClientSettings, 19},
                                            {kSoftwareUpdate, 8}};
  // The sweep runs past the listed kinds on both sides, so numbers below, between and above them
  // must all select nothing.
  for (int number = -1; number <= 30; ++number) {
    SCOPED_TRACE("kind " + std::to_string(number));
    const auto kind = static_cast<DialogKind>(number);
    LayoutArray work;
    // Filling with 0xAB lets a failed selection be told apart from one that wrote anything:
    // afterwards every byte must still read 0xAB.
    std::memset(&work, 0xAB, sizeof(work));
    const auto it = counts.find(kind);
    if (it == counts.end()) {
      EXPECT_FALSE(SelectLayoutTable(kind, work));
      const auto* bytes = reinterpret_cast<const unsigned char*>(&work);
      EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(work), [](unsigned char b) {
        return b == 0xAB;
      })) << "nothing copied";
      continue;
    }
    ASSERT_TRUE(SelectLayoutTable(kind, work));
    // Counts the records before the terminator; n + 1 is then compared with the count because the
    // terminator is part of the table, e.g. kEmpty gives n = 0 against 1.
    int n = 0;
    while (!work[n].IsTerminator()) ++n;
    EXPECT_EQ(n + 1, it->second);
    const auto table = PopupLayoutTable(kind);
    ASSERT_EQ(static_cast<int>(table.size()), it->second);
    // size_bytes covers the terminator too, so the copy must match the table through its last
    // record; bytes of work past it are not checked.
    EXPECT_EQ(std::memcmp(work, table.data(), table.size_bytes()), 0) << "a plain copy";
    // IsTerminator decides where the count stops; the test also pins that the terminator's name,
    // image id and width are zero.
    const SkinLayoutRecord& end = work[n];
    EXPECT_EQ(end.szName[0], 0);
    EXPECT_EQ(end.nImageId, 0);
    EXPECT_EQ(end.w, 0);
    // Tables holding only the terminator skip the background check.
    if (n > 0) {
      EXPECT_TRUE(work[0].ClassIs(u"CKVImage")) << "the background comes first";
      EXPECT_EQ(work[0].x, 0);
      EXPECT_EQ(work[0].y, 0);
    }
  }
}

// Linear search by exact name; returns the first record that matches, or null when none does.
const SkinLayoutRecord* Find(DialogKind kind, std::u16string_view name) {
  for (const auto& r : PopupLayoutTable(kind))
    if (r.NameIs(name)) return &r;
  return nullptr;
}

// The names are looked up with the spelling the table stores, not a corrected one.
TEST(SkinLayoutTables, NamesAsStoredAndTheRecordsThatMatter) {
  EXPECT_NE(Find(kAccessPointList, u"AP_Skip_BUTTON"), nullptr);
  EXPECT_EQ(Find(kAccessPointList, u"AP_SKIP_BUTTON"), nullptr) << "names compare case-sensitively";
  EXPECT_NE(Find(kNetworkKey, u"AP_CENCEL_BUTTON"), nullptr);
  EXPECT_NE(Find(kLogin, u"LOGIN_CENCEL_BUTTON"), nullptr);
  EXPECT_NE(Find(kProfileKey, u"PROFILE_CENCEL_BUTTON"), nullptr);
  EXPECT_NE(Find(kQuestion, u"MESSAGE_CENCEL_BUTTON"), nullptr);
  EXPECT_NE(Find(kApClientSettings, u"APCILENT_HOMEAP_SSID"), nullptr);
  // Ids repeat; the element name tells the records apart.
  EXPECT_EQ(Find(kApClientSettings, u"APCILENT_HOMEAP_ENCRYPTION_TEXT")->nId, 10332);
  EXPECT_EQ(Find(kApClientSettings, u"APCILENT_HOMEAP_PASSWORD_TEXT")->nId, 10332);
  // Three dialog kinds share the title text's id 10256 under the same element name.
  for (DialogKind kind : {kAccessPointList, kNetworkKey, kAccessPointChoice})
    EXPECT_EQ(Find(kind, u"AP_TITLE_TEXT")->nId, 10256);
  // The start-up picture's backdrop says "BMP": a bitmap resource like every other non-"PNG" type.
  const auto picture = PopupLayoutTable(kStartupPicture);
  EXPECT_EQ(std::u16string_view(picture[0].szImageType), u"BMP");
  EXPECT_FALSE(picture[0].IsPng());
  EXPECT_TRUE(picture[1].IsPng());
  // This record is stored hidden, with nVisible 0.
  EXPECT_EQ(Find(kLogin, u"IPADDRESS")->nVisible, 0);
  EXPECT_EQ(Find(kReceiverList, u"SERVER_REFRESH_BUTTON")->nTooltipId, 65216);
  EXPECT_EQ(Find(kAbout, u"INFO_COPYRIGHT_TEXT")->Caption().find(L"%d") != std::wstring::npos,
            true);
  // "Don't ask again" can be ticked in the plain message.
  const SkinLayoutRecord* check = Find(kMessageDoNotAskAgain, u"MESSAGE_CHECK");
  // ASSERT rather than EXPECT, so the test stops before the dereferences below when the record is
  // missing.
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->ClassIs(u"CCheckBox"));
  EXPECT_EQ(check->nId, 10328);
  EXPECT_EQ(check->Caption(), L"Do not ask again");
  // The rectangle as x, y, width and height.
  EXPECT_EQ((std::array{check->x, check->y, check->w, check->h}), (std::array{30, 122, 250, 20}));
}

// Whole records as the dialogs had them before their layouts became data, checked by hand: the
// data file and its generation give them back field for field, texts and places alike.
TEST(SkinLayoutTables, RecordsComeOutOfTheDataFileWhole) {
  // Each row names a kind, an index into its table and the whole record expected there; the final
  // row {} is a value-initialised record at index 7 of kSoftwareUpdate, whose count of 8 makes it
  // the terminator.
  const struct {
    DialogKind kind;
    size_t row;
    SkinLayoutRecord record;
  } rows[] = {
      {kAccessPointList,
       0,
       {10255, u"AP_TITLE_LEFT_IMAGE", u"CKVImage", 0, 0, 350, 222, u"", 5094, 1, u"", 0, 1}},
      {kReceiverList,
       4,
       {10223, u"SERVER_REFRESH_BUTTON", u"CKVButton", 308, 43, 108, 21, u"PNG", 5159, 4, u"",
        65216, 1}},
      {kNetworkKey,
       11,
       {10267, u"AP_CENCEL_BUTTON", u"CKVButton", 190, 165, 288, 23, u"PNG", 5162, 4, u"Cancel", 0,
        1}},
      {kLogin, 6, {1006, u"IPADDRESS", u"CKVIPController", 176, 60, 150, 20, u"", 0, 0, u"", 0, 0}},
      {kProfileEditor,
       13,
       {10242, u"PROFILE_EXIT_BUTTON", u"CKVButton", 316, 0, 19, 29, u"", 5024, 4, u"", 0, 1}},
      {kStartupPicture,
       0,
       {10063, u"KVINMAIN_DOCK_IMAGE", u"CKVImage", 0, 0, 614, 202, u"BMP", 5155, 1, u"", 0, 1}},
      {kApClientSettings,
       7,
       {10332, u"APCILENT_HOMEAP_PASSWORD_TEXT", u"CKVText", 21, 239, 160, 16, u"", 0, 0,
        u"Home WiFi Router Password:", 0, 1}},
      {kSoftwareUpdate,
       2,
       {10361, u"AUTOUPDATE_SUBTITLE_TEXT", u"CKVText", 40, 49, 260, 43, u"", 0, 0,
        u"This software has a new version! Would you like to update now?", 0, 1}},
      {kSoftwareUpdate, 7, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(r.kind)) + " row " +
                 std::to_string(r.row));
    const auto table = PopupLayoutTable(r.kind);
    // Guards the index before table[r.row] reads it.
    ASSERT_LT(r.row, table.size());
    EXPECT_EQ(table[r.row], r.record);
  }
}

// Every record naming an image must find it in kSkinImages with the same PNG-or-bitmap type, the
// same frame count and the same height.
TEST(SkinLayoutTables, EveryImageIsInTheSkinAtTheSizeItsRecordCuts) {
  namespace skin = beamora::ui::skin;
  for (const DialogKind kind : kDialogKinds) {
    for (const auto& r : PopupLayoutTable(kind)) {
      if (r.nImageId == 0) continue;
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " " + r.Name());
      const skin::SkinImage* image = nullptr;
      for (const auto& i : skin::kSkinImages)
        if (i.id == r.nImageId) image = &i;
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->type == skin::ImageType::kPng, r.IsPng());
      EXPECT_EQ(image->frames, r.nFrames);
      EXPECT_EQ(image->height, r.h);
      // A bitmap button with several frames stores one frame's width; every other record stores
      // the whole strip's. Example: PROFILE_EXIT_BUTTON, a bitmap with 4 frames and w 19, needs an
      // image 76 to 79 wide, since the division rounds down, while AP_CENCEL_BUTTON, a PNG with w
      // 288, needs 288 exactly.
      if (r.ClassIs(u"CKVButton") && !r.IsPng() && r.nFrames > 1)
        EXPECT_EQ(image->width / image->frames, r.w) << "a profile button's w is one frame";
      else
        EXPECT_EQ(image->width, r.w);
    }
  }
}

}  // namespace
}  // namespace beamora::sender::ui
