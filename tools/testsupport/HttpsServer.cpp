/*
 * Builds a throwaway certificate chain with the openssl program and serves one TLS connection on
 * loopback. The TestCertificates constructor runs three openssl commands in order: a self-signed
 * CA, then a server key with its signing request, then the CA's signature over that request. It
 * stops at the first failure, so error_ holds that failure's message. OneShotHttpsServer loads the
 * certificate and key, binds a kernel-chosen loopback port and runs Serve on a thread. RequestLine
 * and the destructor both join that thread, so requestLine_ is read only after Serve has finished
 * with it.
 */
#include "HttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "ChildProgram.h"

namespace beamora::test {

namespace fs = std::filesystem;

namespace {

// Runs the openssl program with args after it; on a nonzero status, args[0] (the subcommand), the
// status and the program's output go into *error.
bool Openssl(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = 0;
  const std::string out = RunProgram(argv, &status);
  if (status == 0) return true;
  *error = "openssl " + args[0] + " failed (" + std::to_string(status) + "): " + out;
  return false;
}

}  // namespace

TestCertificates::TestCertificates() {
  const fs::path d = dir_.path();
  const std::string ca = (d / "ca.pem").string(), caKey = (d / "ca.key").string();
  const std::string csr = (d / "server.csr").string(), ext = (d / "server.ext").string();
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                        "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
  const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  std::vector<std::string> makeCa{"req",     "-x509",
                                  "-days",   "2",
                                  "-keyout", caKey,
                                  "-out",    ca,
                                  "-subj",   "/CN=Beamora test CA",
                                  "-addext", "basicConstraints=critical,CA:TRUE",
                                  "-addext", "keyUsage=critical,keyCertSign"};
  // Inserted after "req -x509" (index 2), so the CA gets a fresh unencrypted P-256 key written to
  // caKey.
  makeCa.insert(makeCa.begin() + 2, ecKey.begin(), ecKey.end());
  std::vector<std::string> makeCsr{"req", "-keyout", keyFile().string(), "-out",
                                   csr,   "-subj",   "/CN=127.0.0.1"};
  // Inserted after "req", so the request comes with a new key written to keyFile().
  makeCsr.insert(makeCsr.begin() + 1, ecKey.begin(), ecKey.end());
  const std::vector<std::string> sign{
      "x509",        "-req", "-in",   csr, "-CA",      ca,  "-CAkey", caKey,
      "-set_serial", "2",    "-days", "2", "-extfile", ext, "-out",   certFile().string()};
  if (!Openssl(makeCa, &error_)) return;
  if (!Openssl(makeCsr, &error_)) return;
  Openssl(sign, &error_);
}

OneShotHttpsServer::OneShotHttpsServer(const TestCertificates& certs, std::string reply,
                                       bool silent)
    : reply_(std::move(reply)), silent_(silent) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx, certs.certFile().c_str()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, certs.keyFile().c_str(), SSL_FILETYPE_PEM), 1);
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A backlog of 1 is enough, as Serve accepts a single client.
  EXPECT_EQ(::listen(listen_, 1), 0);
  // Port 0 was left in addr for bind, so the kernel chose one; getsockname reads it back for
  // Base().
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once ctx_, listen_ and port_ are set, since Serve reads them.
  thread_ = std::thread([this] { Serve(); });
}

OneShotHttpsServer::~OneShotHttpsServer() {
  ::shutdown(listen_, SHUT_RDWR);  // wakes accept when no client came
  if (thread_.joinable()) thread_.join();
  ::close(listen_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string OneShotHttpsServer::Base() const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string OneShotHttpsServer::RequestLine() {
  // Joining waits for Serve to end, so requestLine_ is no longer being written; a later call finds
  // the thread unjoinable and returns the same line.
  if (thread_.joinable()) thread_.join();
  return requestLine_;
}

void OneShotHttpsServer::Serve() {
  // A client that gives up on a long body closes its end: the write fails instead of raising
  // SIGPIPE (which this thread would take, as it is the writer).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  // Accept fails here once the destructor's shutdown has run, so a test with no client leaves
  // requestLine_ empty.
  if (fd < 0) return;
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the head; body bytes from the same reads also land in
    // head, but only the first line is kept.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // With no CRLF, find gives npos and substr keeps all of head, which is empty when nothing was
    // read.
    requestLine_ = head.substr(0, head.find("\r\n"));
    if (silent_) {
      // When silent, this drains input until the client closes or an error occurs.
      while (SSL_read(ssl, buf, sizeof buf) > 0) {
      }
    } else {
      size_t sent = 0;
      while (sent < reply_.size()) {
        // Writes in chunks of at most 65536 bytes so each length fits SSL_write's int; a
        // 150000-byte reply goes out as 65536, 65536 and 18928.
        const int n = SSL_write(ssl, reply_.data() + sent,
                                static_cast<int>(std::min<size_t>(reply_.size() - sent, 1 << 16)));
        if (n <= 0) break;  // the client gave up
        sent += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
  }
  // Empties this thread's OpenSSL error queue, so a failed handshake or write leaves no errors
  // queued behind it.
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
}

std::string HttpReply(const std::string& status, const std::string& body,
                      const std::string& extra) {
  // For example, HttpReply("200 OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length:
  // 2\r\nConnection: close\r\n\r\nhi"; extra sits just before that blank line.
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

}  // namespace beamora::test
