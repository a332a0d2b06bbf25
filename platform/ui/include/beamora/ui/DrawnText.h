#pragma once
// What the program's windows drew as text, for tests that look at the running program from
// outside (a screenshot shows the pixels; this says which words they are). While a record file
// is set, every text drawn through TextOut, DrawText and Graphics::DrawString is appended to it
// as one line: the class name of the top-level window whose procedure was drawing (empty when
// no procedure runs), its title, then the text, separated by tabs; a newline, a carriage return,
// a tab and a backslash inside a field are written as \n, \r, \t and \\. Measuring a text
// (DT_CALCRECT, GetTextExtentPoint32) records nothing.
//
// The record starts from the environment: BEAMORA_DRAWN_TEXT names the file, looked at once by
// the first text drawn. Without it nothing is recorded and drawing pays one flag test. Any
// thread; lines of different threads do not mix.

#include <string>

namespace beamora::ui {

// Records into path from now on (appended; made 0600 when new); an empty path stops it.
void SetDrawnTextRecord(const std::string& path);

}  // namespace beamora::ui
