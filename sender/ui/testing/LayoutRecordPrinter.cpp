/*
 * Prints a layout record as one brace-enclosed row of its fields, with the strings quoted.
 */
#include "LayoutRecordPrinter.h"

namespace beamora::sender::ui {
namespace {

void Text(const char16_t* text, std::ostream* out) {
  *out << '"';
  for (const char16_t* c = text; *c; ++c) {
    if (*c >= 0x20 && *c < 0x7F)
      *out << static_cast<char>(*c);
    else
      *out << "\\u{" << std::hex << static_cast<unsigned>(*c) << std::dec << '}';
  }
  *out << '"';
}

}  // namespace

void PrintTo(const SkinLayoutRecord& r, std::ostream* out) {
  *out << '{' << r.nId << ", ";
  Text(r.szName, out);
  *out << ", ";
  Text(r.szClass, out);
  *out << ", " << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ", ";
  Text(r.szImageType, out);
  *out << ", " << r.nImageId << ", " << r.nFrames << ", ";
  Text(r.szCaption, out);
  *out << ", " << r.nTooltipId << ", " << r.nVisible << '}';
}

}  // namespace beamora::sender::ui
