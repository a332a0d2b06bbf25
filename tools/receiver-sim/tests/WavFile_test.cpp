// The WAV writer's refusals: a format a PCM header cannot describe and a file that cannot be
// written are errors that leave no file behind. What a good file holds is read back by the
// program's e2e test.

#include "WavFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestEnv.h"

namespace beamora::sim {
namespace {

TEST(WavFileTest, RefusesWhatItCannotWrite) {
  beamora::test::TempDir dir;
  const std::string good = (dir.path() / "out.wav").string();
  const std::vector<uint8_t> pcm(8, 0);
  const struct {
    std::string path;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    const char* error;
  } cases[] = {
      {good, 0, 44100, 16, "cannot describe 0 channels at 44100 Hz, 16 bits as WAV"},
      {good, 2, 0, 16, "cannot describe 2 channels at 0 Hz, 16 bits as WAV"},
      {good, 2, 44100, 12, "cannot describe 2 channels at 44100 Hz, 12 bits as WAV"},
      {good, 65535, 0xFFFFFFFF, 32, "rate 4294967295 Hz is too high for a WAV header"},
      {(dir.path() / "absent" / "out.wav").string(), 2, 44100, 16, "cannot write "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(WriteWav(c.path, c.channels, c.rate, c.bits, pcm, &error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
  std::string error;
  EXPECT_TRUE(WriteWav(good, 1, 8000, 16, pcm, &error)) << error;
  EXPECT_EQ(std::filesystem::file_size(good), 44u + pcm.size());
}

}  // namespace
}  // namespace beamora::sim
