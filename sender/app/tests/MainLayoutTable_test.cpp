// The main window's layout table as its data file (sender/app/layout/main-window.tsv) gives it:
// whole rows checked by hand, in the places the window's code counts on.

#include "MainLayoutTable.h"

#include <gtest/gtest.h>

#include "LayoutRecordPrinter.h"

namespace beamora::sender {
namespace {

using ui::SkinLayoutRecord;

TEST(MainLayoutTable, RowsComeOutOfTheDataFileWhole) {
  const auto table = MainLayoutTable();
  ASSERT_EQ(table.size(), 34u) << "33 rows and the terminator";
  const struct {
    size_t row;
    SkinLayoutRecord record;
  } rows[] = {
      {0, {10063, u"KVINMAIN_DOCK_IMAGE", u"CKVImage", 0, 0, 238, 64, u"BMP", 5158, 1, u"", 0, 1}},
      {6,
       {10053, u"KVINMAIN_SPEEDY_BUTTON", u"CKVButton", 154, 22, 140, 21, u"PNG", 5165, 4, u"",
        65363, 0}},
      {21,
       {10029, u"KVINMAIN_PRESENTATONMODE_BUTTON", u"CKVButton", 0, 2, 92, 18, u"PNG", 5047, 4, u"",
        65212, 0}},
      {32,
       {10007, u"KVINMAIN_RECONNECT_BUTTON", u"CKVButton", 66, 42, 420, 18, u"PNG", 5142, 4,
        u"Reconnect", 0, 0}},
      {33, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("row " + std::to_string(r.row));
    EXPECT_EQ(table[r.row], r.record);
  }
}

}  // namespace
}  // namespace beamora::sender
