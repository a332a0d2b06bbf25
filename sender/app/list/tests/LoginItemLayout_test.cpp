// A login row's layout as the receiver list's data file (sender/app/list/layout/receiver-list.tsv)
// gives it: both texts, checked by hand.

#include <gtest/gtest.h>

#include "CKVLoginItem.h"
#include "LayoutRecordPrinter.h"

namespace beamora::sender::ui {
namespace {

TEST(LoginItemLayout, RowsComeOutOfTheDataFileWhole) {
  const SkinLayoutRecord expected[] = {
      {1, u"BLANKITEM_IP_TEXT", u"CKVText", 5, 2, 105, 15, u"", 0, 0, u"", 0, 1},
      {2, u"BLANKITEM_SSID_TEXT", u"CKVText", 110, 2, 118, 15, u"", 0, 0, u"", 0, 1},
      {},
  };
  const auto table = LoginItemLayout();
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i], expected[i]) << "row " << i;
}

}  // namespace
}  // namespace beamora::sender::ui
