#include "CKVListRow.h"

namespace beamora::sender::ui {

CKVListRow::CKVListRow() = default;

CKVListRow::~CKVListRow() {
  // The children's windows are children of the row's window: they go first.
  DeleteChildren();
}

}  // namespace beamora::sender::ui
