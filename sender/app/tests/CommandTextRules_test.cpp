// The login-code and address rules that guard every command-file action.
#include "CommandTextRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using beamora::sender::IsLoginCodeFormat;
using beamora::sender::IsValidIPv4Text;

struct TextCase {
  std::string text;
  bool valid;
};

TEST(CommandTextRules, LoginCodeFormat) {
  const TextCase cases[] = {
      {"", true},
      {"1234", true},
      {"0000", true},
      {"123", false},
      {"12345", false},
      {"12a4", false},
      {" 123", false},
      {"1234\n", false},
      {"１２３４", false},  // full-width digits are not the code the receiver shows
      {std::string("12\0"
                   "4",
                   4),
       false},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(IsLoginCodeFormat(c.text), c.valid) << '"' << c.text << '"';
}

TEST(CommandTextRules, IPv4Text) {
  const TextCase cases[] = {
      {"192.168.1.10", true},    {"0.0.0.0", true},
      {"255.255.255.255", true}, {"10.0.100.9", true},
      {"10.0.07.1", false},                               // leading zero in a two-digit group
      {"10.0.010.1", false},                              // leading zero in a three-digit group
      {"10.0.00.1", false},      {"10.0.0255.1", false},  // four digits, even though the value fits
      {"256.1.1.1", false},      {"1.1.1.999", false},
      {"1.1.1", false},          {"1.1.1.1.1", false},
      {"1.1.1.1.", false},       {".1.1.1", false},
      {"1..1.1", false},         {"", false},
      {"1.1.1.1 ", false},       {" 1.1.1.1", false},
      {"1.1.-1.1", false},       {"1.1.+1.1", false},
      {"a.b.c.d", false},        {"1.1.1.1\n", false},
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(IsValidIPv4Text(c.text), c.valid) << '"' << c.text << '"';
}

}  // namespace
