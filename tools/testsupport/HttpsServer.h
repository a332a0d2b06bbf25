#pragma once
// HTTPS on loopback for tests of the programs' own HTTP clients: a certificate authority of the
// test's own with a server certificate for 127.0.0.1 signed by it (made by the openssl program
// in a temporary folder when the test runs, so no key is ever checked in), and a one-connection
// TLS server that answers with exactly the bytes the test gives, or says nothing at all.

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "TestEnv.h"

namespace beamora::test {

// A test CA and one server certificate it signed, for IP 127.0.0.1. ok() is false (error() says
// why) when the openssl program failed.
class TestCertificates {
 public:
  TestCertificates();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The CA's certificate (PEM): what a client is told to trust.
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path certFile() const { return dir_.path() / "server.pem"; }
  std::filesystem::path keyFile() const { return dir_.path() / "server.key"; }

 private:
  TempDir dir_;
  std::string error_;
};

// One TLS connection on 127.0.0.1 with the server certificate of certs: reads the request head,
// keeps its first line, then writes reply (or, when silent, nothing until the client hangs up).
// A client that refuses the certificate ends the connection in the handshake.
class OneShotHttpsServer {
 public:
  OneShotHttpsServer(const TestCertificates& certs, std::string reply, bool silent = false);
  ~OneShotHttpsServer();
  OneShotHttpsServer(const OneShotHttpsServer&) = delete;
  OneShotHttpsServer& operator=(const OneShotHttpsServer&) = delete;

  // "https://127.0.0.1:<port>/".
  std::string Base() const;
  // The request's first line once the connection has ended; empty when no request came.
  std::string RequestLine();

 private:
  void Serve();

  void* ctx_ = nullptr;  // SSL_CTX
  std::string reply_;
  bool silent_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::string requestLine_;
  std::thread thread_;
};

// An HTTP/1.1 reply with a length and "Connection: close"; extra holds further header lines,
// each ended by CRLF.
std::string HttpReply(const std::string& status, const std::string& body,
                      const std::string& extra = "");

}  // namespace beamora::test
