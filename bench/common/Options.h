#pragma once
// The few numbers a benchmark takes on its command line ("--rounds 3 --seconds 0.5"), so a short
// run needs no rebuild.

namespace beamora::bench {

// The number after the word name anywhere on the command line, raised to at least least;
// fallback when name is absent. A value that is not a whole number ends the program with a
// message on stderr and exit status 2, rather than running a different benchmark than asked.
int IntOption(int argc, char** argv, const char* name, int fallback, int least = 1);

// The same for a number with a fraction (seconds).
double DoubleOption(int argc, char** argv, const char* name, double fallback, double least);

// The word after name (a choice such as "--coding raw"); fallback when name is absent.
const char* TextOption(int argc, char** argv, const char* name, const char* fallback);

}  // namespace beamora::bench
