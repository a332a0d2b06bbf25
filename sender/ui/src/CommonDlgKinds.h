#pragma once
// The kind object a popup dialog of a kind gets.

#include <memory>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

std::unique_ptr<CommonDlgKind> MakeCommonDlgKind(DialogKind kind, CKVCommonDlg& dialog);

}  // namespace beamora::sender::ui
