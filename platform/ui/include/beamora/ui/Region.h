#pragma once
// The window core names the region library's region type and rectangle helpers as its own: a
// window shape, a clip and the virtual screen's damage are that one type.

#include "beamora/region/Region.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

using region::IntersectRects;
using region::RectIsEmpty;
using region::Region;

}  // namespace beamora::ui
