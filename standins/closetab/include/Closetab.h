#pragma once
// Closetab stand-in: the maker's close-button library as the media-center watcher calls it. The
// watcher binds it by ordinal; here the ordinals are named after their numbers.

extern "C" {
// Ordinal 1: shows the close button.
int Closetab_Ordinal1(void);
// Ordinal 3: called with 1 after ordinal 1.
int Closetab_Ordinal3(int value);
}
