#pragma once
// Helpers of the Mediahost tests that run real programs (ffmpeg, ffprobe, curl, wget, the fake
// muxer): a bounded run with the output captured, and small media files made by ffmpeg.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beamora/base/File.h"
#include "beamora/base/Process.h"

namespace mediahost::test {

struct RunResult {
  int exitCode = -1;  // -1: could not start or killed at the time limit
  bool timedOut = false;
  std::string out;  // stdout (and stderr when merged)
};

// Runs a program found through PATH with an argument vector, stdin from /dev/null, waiting at
// most limitMs; stdout is captured, stderr too when mergeStderr.
inline RunResult runProgram(const std::vector<std::string>& args, int limitMs = 30000,
                            bool mergeStderr = true) {
  RunResult result;
  beamora::base::UniqueFd readEnd, writeEnd;
  if (!beamora::base::CreatePipe(&readEnd, &writeEnd)) return result;
  beamora::base::SpawnOptions options;
  options.stdin_to = beamora::base::StdioTarget::Null();
  options.stdout_to = beamora::base::StdioTarget::Fd(writeEnd.get());
  if (mergeStderr) options.stderr_to = beamora::base::StdioTarget::Fd(writeEnd.get());
  options.own_process_group = true;
  options.search_path = true;
  beamora::base::Process child = beamora::base::Process::Spawn(args, options);
  writeEnd.Reset();
  if (!child.running()) {
    result.out = "cannot start " + args[0];
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  char buffer[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{readEnd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  readEnd.Reset();
  if (result.timedOut) child.Kill();
  const std::optional<beamora::base::ExitStatus> status = child.Wait();
  if (!result.timedOut && status && status->exited) result.exitCode = status->code;
  return result;
}

inline bool haveProgram(const std::string& name) {
  return runProgram({"sh", "-c", "command -v " + name}, 5000).exitCode == 0;
}

inline std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An MKV of `seconds` with one H.264 track and, when withAudio, AAC ("jpn") then AC3 ("eng").
inline RunResult makeMkv(const std::filesystem::path& out, int seconds = 2, bool withAudio = true,
                         const std::string& videoCodec = "libx264") {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v",
                                   "error",  "-y",       "-f",
                                   "lavfi",  "-i",       "testsrc=size=160x120:rate=10"};
  if (withAudio) {
    for (const char* s : {"sine=f=440", "sine=f=880"}) {
      args.insert(args.end(), {"-f", "lavfi", "-i", s});
    }
  }
  args.insert(args.end(), {"-t", std::to_string(seconds), "-map", "0"});
  if (withAudio) args.insert(args.end(), {"-map", "1", "-map", "2"});
  args.insert(args.end(), {"-c:v", videoCodec, "-pix_fmt", "yuv420p"});
  if (withAudio) {
    args.insert(args.end(), {"-c:a:0", "aac", "-c:a:1", "ac3", "-metadata:s:a:0", "language=jpn",
                             "-metadata:s:a:1", "language=eng"});
  }
  args.push_back(out.string());
  return runProgram(args, 60000);
}

}  // namespace mediahost::test
