/*
 * Collects stage durations in microseconds when BEAMORA_STAGE_TIMES names a file. Write appends
 * one summary giving count, median, 99th percentile and mean for each stage. Begin must run before
 * Note: it reads the variable, clears the samples and reserves their room. Note drops a sample
 * when from is 0, when to precedes from, or once its stage holds kMaxSamples.
 */
#include "IbStageTimes.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "beamora/base/File.h"
#include "beamora/base/SystemError.h"

namespace {
// kNames[i] labels samples_[i], which Note fills by Stage, so this order must follow the Stage
// values.
constexpr const char* kNames[IbStageTimes::kStages] = {"grab", "copy", "wait",
                                                       "code", "send", "age"};
}  // namespace

uint64_t IbStageTimes::NowUs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void IbStageTimes::Begin() {
  const char* path = std::getenv("BEAMORA_STAGE_TIMES");
  on_ = path != nullptr && *path != '\0';
  path_ = on_ ? path : "";
  for (std::vector<uint64_t>& s : samples_) {
    s.clear();
    // Reserved up front: noting a sample then never allocates on a pipeline thread.
    if (on_) s.reserve(kMaxSamples);
  }
}

void IbStageTimes::Note(Stage stage, uint64_t from, uint64_t to) {
  if (!on_ || from == 0 || to < from) return;
  std::vector<uint64_t>& s = samples_[stage];
  if (s.size() < kMaxSamples) s.push_back(to - from);
}

std::string IbStageTimes::Line(const char* name, std::vector<uint64_t> samples) {
  if (samples.empty()) return std::string(name) + " 0\n";
  // samples is taken by value, so sorting leaves the stored samples in their order.
  std::sort(samples.begin(), samples.end());
  uint64_t sum = 0;
  for (uint64_t v : samples) sum += v;
  const size_t n = samples.size();
  // For n = 200: p50 is index 99 and p99 is index min(199, 198) = 198. For n = 1 both are index 0.
  const uint64_t p50 = samples[(n - 1) / 2];
  const uint64_t p99 = samples[std::min(n - 1, n * 99 / 100)];
  char line[128];
  std::snprintf(line, sizeof line, "%s %zu p50 %llu p99 %llu mean %llu\n", name, n,
                static_cast<unsigned long long>(p50), static_cast<unsigned long long>(p99),
                static_cast<unsigned long long>(sum / n));
  return line;
}

int IbStageTimes::Write(const std::string& label) {
  if (!on_) return 0;
  bool any = false;
  for (const std::vector<uint64_t>& s : samples_) any = any || !s.empty();
  if (!any) return 0;
  std::string summary = label + "\n";
  for (int i = 0; i < kStages; ++i) summary += Line(kNames[i], samples_[i]);
  // One append of the whole summary: runs that share the file never interleave their lines.
  const beamora::base::UniqueFd file =
      beamora::base::UniqueFd::Open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Returns the last system error on failure; returns 0 on success, when off and when there are no
  // samples.
  if (!file || !beamora::base::WriteAll(file.get(), summary))
    return beamora::base::LastSystemError(beamora::base::ErrorDomain::kFile);
  return 0;
}
