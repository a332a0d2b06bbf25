/*
 * Checks how errno values map to numeric system error codes in a socket and a file domain, and
 * which message texts and log lines go with those codes. Most errno values map to the same number
 * in both domains. Some differ, such as EACCES giving 10013 or 5, and unlisted ones such as
 * ENOTTY, 0 and -1 give kErrorGenFailure. SystemErrorText returns a message ending in a single CR
 * LF, or nothing for an unknown number. SystemErrorLine joins the message and the number without
 * the line break.
 */
#include "beamora/base/SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace beamora::base {
namespace {

// Calls without a domain must match the socket column, so kSocket is the default. EWOULDBLOCK and
// EAGAIN share 10035, EPIPE maps like ECONNRESET, and EISDIR has a code only in the file domain.
TEST(SystemErrorTest, ErrnoMapsToTheNumbersTheSystemReports) {
  struct Case {
    int err;
    int socket_code;
    int file_code;
  } cases[] = {
      {ECONNREFUSED, 10061, 10061},
      {ETIMEDOUT, 10060, 10060},
      {ECONNRESET, 10054, 10054},
      {EPIPE, 10054, 10054},
      {ECONNABORTED, 10053, 10053},
      {EWOULDBLOCK, 10035, 10035},
      {EAGAIN, 10035, 10035},
      {EINPROGRESS, 10036, 10036},
      {EADDRINUSE, 10048, 10048},
      {EADDRNOTAVAIL, 10049, 10049},
      {ENOTCONN, 10057, 10057},
      {EHOSTUNREACH, 10065, 10065},
      {ENETUNREACH, 10051, 10051},
      {EMSGSIZE, 10040, 10040},
      {ENOTSOCK, 10038, 10038},
      {EINTR, 10004, 10004},
      {ENOENT, 2, 2},
      {ENOTDIR, 3, 3},
      {ENOMEM, 8, 8},
      {EEXIST, 183, 183},
      {ENOSPC, 112, 112},
      {EACCES, 10013, 5},
      {EPERM, 10013, 5},
      {EINVAL, 10022, 87},
      {EBADF, 10009, 6},
      {EMFILE, 10024, 4},
      {EISDIR, kErrorGenFailure, 5},
      {0, kErrorGenFailure, kErrorGenFailure},
      {ENOTTY, kErrorGenFailure, kErrorGenFailure},
      {-1, kErrorGenFailure, kErrorGenFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoToSystemError(c.err), c.socket_code) << "errno " << c.err;
    EXPECT_EQ(ErrnoToSystemError(c.err, ErrorDomain::kSocket), c.socket_code) << "errno " << c.err;
    EXPECT_EQ(ErrnoToSystemError(c.err, ErrorDomain::kFile), c.file_code) << "errno " << c.err;
  }
}

TEST(SystemErrorTest, ALogLineCarriesTheMessageAndTheNumber) {
  // The line drops the text's trailing CR LF and appends the number in parentheses. An unknown
  // number still gets a line, with "unknown error" as its text.
  EXPECT_EQ(SystemErrorLine(kErrorAccessDenied), "Access is denied. (error 5)");
  EXPECT_EQ(SystemErrorLine(kWsaEConnRefused).find("\r"), std::string::npos);
  EXPECT_EQ(SystemErrorLine(424242), "unknown error (error 424242)");
}

// LastSystemError maps errno's current value in the socket domain unless told otherwise, so one
// EACCES gives 5 for files and another code for sockets.
TEST(SystemErrorTest, LastSystemErrorReadsErrno) {
  errno = ECONNREFUSED;
  EXPECT_EQ(LastSystemError(), kWsaEConnRefused);
  errno = EACCES;
  EXPECT_EQ(LastSystemError(ErrorDomain::kFile), kErrorAccessDenied);
  EXPECT_EQ(LastSystemError(), kWsaEAcces);
}

TEST(SystemErrorTest, TextsAreThePlatformsEnglishMessages) {
  struct Case {
    int code;
    const wchar_t* text;
  } cases[] = {
      {10061, L"No connection could be made because the target machine actively refused it.\r\n"},
      {10060,
       L"A connection attempt failed because the connected party did not properly respond after a "
       L"period of time, or established connection failed because connected host has failed to "
       L"respond.\r\n"},
      {10054, L"An existing connection was forcibly closed by the remote host.\r\n"},
      {10053, L"An established connection was aborted by the software in your host machine.\r\n"},
      {10035, L"A non-blocking socket operation could not be completed immediately.\r\n"},
      {10048,
       L"Only one usage of each socket address (protocol/network address/port) is normally "
       L"permitted.\r\n"},
      {10057,
       L"A request to send or receive data was disallowed because the socket is not connected and "
       L"(when sending on a datagram socket using a sendto call) no address was supplied.\r\n"},
      {10065, L"A socket operation was attempted to an unreachable host.\r\n"},
      {10051, L"A socket operation was attempted to an unreachable network.\r\n"},
      {2, L"The system cannot find the file specified.\r\n"},
      {3, L"The system cannot find the path specified.\r\n"},
      {5, L"Access is denied.\r\n"},
      {8, L"Not enough memory resources are available to process this command.\r\n"},
      {0, L"The operation completed successfully.\r\n"},
  };
  // Texts compare whole, trailing \r\n included.
  for (const Case& c : cases) EXPECT_EQ(SystemErrorText(c.code), c.text) << c.code;
}

TEST(SystemErrorTest, EveryMappedNumberHasATextEndingInALineBreak) {
  // Each errno from 0 to 199 maps in both domains to some code, unmapped ones to kErrorGenFailure.
  // The text of that code must be at least three characters long, and its only CR LF must be the
  // final one.
  for (int err = 0; err < 200; ++err) {
    for (ErrorDomain d : {ErrorDomain::kSocket, ErrorDomain::kFile}) {
      const std::wstring text = SystemErrorText(ErrnoToSystemError(err, d));
      ASSERT_GE(text.size(), 3u) << "errno " << err;
      EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << "errno " << err;
      EXPECT_EQ(text.find(L"\r\n"), text.size() - 2) << "errno " << err;
    }
  }
}

TEST(SystemErrorTest, UnknownNumbersHaveNoText) {
  // Numbers without a text give an empty string, including the negative of a mapped code such as
  // -10061.
  for (int code : {-1, 9999, 10000, 6528001, -10061}) {
    EXPECT_EQ(SystemErrorText(code), L"") << code;
  }
}

}  // namespace
}  // namespace beamora::base
