// The encoder libraries loaded by name: from the program's lib folder only, missing or
// incomplete libraries as the image client's error codes, Motionenc loaded on demand, the
// bound entry points feeding the simulated receiver's decoder, and JPEG coded from the captured
// 32-bit pixels giving the bytes of the packed 24-bit form.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "ImageDecoder.h"
#include "KVErrorHandler.h"
#include "TestEnv.h"
#include "beamora/base/Paths.h"
#include "shotrkit/IBMask.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::TempDir;

constexpr int kErrJpegLibrary = -6528205;
constexpr int kErrH264Library = -6528207;

fs::path BuiltLibrary(const char* name) {
  return fs::path(beamora::base::ProgramLibFolder()) / ("lib" + std::string(name) + ".so");
}

// The file an entry point was loaded from.
std::string FileOf(const void* function) {
  Dl_info info{};
  return dladdr(function, &info) != 0 && info.dli_fname ? info.dli_fname : "";
}

class CodecLibraryHandlesTest : public testing::Test {
 protected:
  void SetUp() override { CodecLibraryHandles::FreeAll(); }
  void TearDown() override {
    fs::current_path(start_folder_);
    CodecLibraryHandles::FreeAll();
  }

  // Runs the rest of the test in a folder holding files under the libraries' names.
  void PlantInCurrentFolder(const std::vector<std::pair<const char*, const char*>>& copies) {
    for (auto [from, as] : copies) fs::copy_file(BuiltLibrary(from), cwd_.path() / as);
    fs::current_path(cwd_.path());
  }

  const fs::path start_folder_ = fs::current_path();
  TempDir cwd_;
  TempDir lib_folder_;
  KVErrorHandler owner_;
};

TEST_F(CodecLibraryHandlesTest, LoadsBothFromTheProgramsLibFolderAndBindsTheirEntryPoints) {
  CodecLibraryHandles::LoadAll();
  ASSERT_TRUE(CodecLibraryHandles::HasStillcodec());
  ASSERT_TRUE(CodecLibraryHandles::HasMotionenc());

  StillcodecEntryPoints jpeg;
  ASSERT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), 0);
  EXPECT_EQ(FileOf(reinterpret_cast<void*>(jpeg.encode)), BuiltLibrary("stillcodec").string());
  MotionencEntryPoints h264;
  ASSERT_EQ(CodecLibraryHandles::BindMotionenc(h264, owner_), 0);
  EXPECT_EQ(FileOf(reinterpret_cast<void*>(h264.encode)), BuiltLibrary("motionenc").string());
  EXPECT_NE(h264.forceKeyFrame, nullptr);
  EXPECT_NE(h264.encodeI420, nullptr);
  EXPECT_NE(h264.convertI420, nullptr);
  EXPECT_EQ(owner_.GetErrorCode(), 0);

  // A second LoadAll keeps the handles (and the entry points bound from them).
  CodecLibraryHandles::LoadAll();
  StillcodecEntryPoints again;
  ASSERT_EQ(CodecLibraryHandles::BindStillcodec(again, owner_), 0);
  EXPECT_EQ(again.encode, jpeg.encode);
}

// Files under the libraries' names in the current folder are never taken: not in place of the
// lib folder's own, and not when the lib folder has none.
TEST_F(CodecLibraryHandlesTest, APlantedCopyInTheCurrentFolderIsNeverLoaded) {
  // Each planted file is the other library: loaded by mistake, its entry points would be missing.
  PlantInCurrentFolder({{"motionenc", "libstillcodec.so"}, {"stillcodec", "libmotionenc.so"}});
  CodecLibraryHandles::LoadAll();
  StillcodecEntryPoints jpeg;
  EXPECT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), 0);
  MotionencEntryPoints h264;
  EXPECT_EQ(CodecLibraryHandles::BindMotionenc(h264, owner_), 0);
  CodecLibraryHandles::FreeAll();

  // Whole, working copies in the current folder and an empty lib folder: nothing is loaded.
  fs::remove(cwd_.path() / "libstillcodec.so");
  fs::remove(cwd_.path() / "libmotionenc.so");
  PlantInCurrentFolder({{"stillcodec", "libstillcodec.so"}, {"motionenc", "libmotionenc.so"}});
  CodecLibraryHandles::LoadAllFrom(lib_folder_.path().string());
  EXPECT_FALSE(CodecLibraryHandles::HasStillcodec());
  EXPECT_FALSE(CodecLibraryHandles::HasMotionenc());
  EXPECT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), kErrJpegLibrary);
  EXPECT_EQ(CodecLibraryHandles::BindMotionenc(h264, owner_), kErrH264Library);
  EXPECT_FALSE(CodecLibraryHandles::HasMotionenc());
}

// A library that is missing, or present without the entry points, gives the image client's
// codes with their texts; the entry points are left untouched.
TEST_F(CodecLibraryHandlesTest, MissingOrIncompleteLibrariesGiveTheirErrorCodes) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // built library, planted as
    const char* h264_reason;
  };
  const Case cases[] = {
      {"missing", {}, "libmotionenc.so"},
      {"incomplete",
       {{"motionenc", "libstillcodec.so"}, {"stillcodec", "libmotionenc.so"}},
       "H264_Encode_Init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    for (auto [from, as] : c.files) fs::copy_file(BuiltLibrary(from), folder.path() / as);
    CodecLibraryHandles::FreeAll();
    CodecLibraryHandles::LoadAllFrom(folder.path().string());

    StillcodecEntryPoints jpeg;
    KVErrorHandler jpeg_owner;
    EXPECT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, jpeg_owner), kErrJpegLibrary);
    EXPECT_EQ(jpeg_owner.GetErrorCode(), kErrJpegLibrary);
    EXPECT_NE(std::wstring(jpeg_owner.GetErrorText()).find(L"Failed to load JPEG encoder library."),
              std::wstring::npos);
    EXPECT_EQ(jpeg.init, nullptr);
    EXPECT_EQ(jpeg.encode, nullptr);

    MotionencEntryPoints h264;
    KVErrorHandler h264_owner;
    EXPECT_EQ(CodecLibraryHandles::BindMotionenc(h264, h264_owner), kErrH264Library);
    const std::wstring text = h264_owner.GetErrorText();
    EXPECT_NE(text.find(L"Failed to open H264 encoder library: "), std::wstring::npos) << text;
    const std::string reason = c.h264_reason;
    EXPECT_NE(text.find(std::wstring(reason.begin(), reason.end())), std::wstring::npos) << text;
    EXPECT_EQ(h264.encode, nullptr);
  }
}

// Motionenc missing at start is looked for again when an H.264 client binds it; Stillcodec is
// not (the JPEG coding stays off until the next start).
TEST_F(CodecLibraryHandlesTest, MotionencIsLoadedWhenItsHandleIsEmpty) {
  CodecLibraryHandles::LoadAllFrom(lib_folder_.path().string());
  ASSERT_FALSE(CodecLibraryHandles::HasMotionenc());
  fs::copy_file(BuiltLibrary("motionenc"), lib_folder_.path() / "libmotionenc.so");
  fs::copy_file(BuiltLibrary("stillcodec"), lib_folder_.path() / "libstillcodec.so");

  MotionencEntryPoints h264;
  ASSERT_EQ(CodecLibraryHandles::BindMotionenc(h264, owner_), 0);
  EXPECT_TRUE(CodecLibraryHandles::HasMotionenc());
  EXPECT_EQ(FileOf(reinterpret_cast<void*>(h264.init)),
            (lib_folder_.path() / "libmotionenc.so").string());
  StillcodecEntryPoints jpeg;
  EXPECT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), kErrJpegLibrary);
}

TEST_F(CodecLibraryHandlesTest, FreeAllEmptiesTheHandlesAndAllowsANewStart) {
  CodecLibraryHandles::LoadAll();
  ASSERT_TRUE(CodecLibraryHandles::HasStillcodec());
  CodecLibraryHandles::FreeAll();
  EXPECT_FALSE(CodecLibraryHandles::HasStillcodec());
  EXPECT_FALSE(CodecLibraryHandles::HasMotionenc());
  StillcodecEntryPoints jpeg;
  EXPECT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), kErrJpegLibrary);
  CodecLibraryHandles::LoadAll();
  EXPECT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), 0);
}

// What the bound encoders produce is what the simulated receiver paints: the colour layout and
// range agree on both sides.
TEST_F(CodecLibraryHandlesTest, BoundEncodersFeedTheSimulatedReceiver) {
  constexpr int kW = 1920, kH = 1080;
  CodecLibraryHandles::LoadAll();
  StillcodecEntryPoints jpeg;
  ASSERT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), 0);
  MotionencEntryPoints h264;
  ASSERT_EQ(CodecLibraryHandles::BindMotionenc(h264, owner_), 0);

  const std::vector<uint8_t> bgrx = beamora::test::DesktopPicture(kW, kH, 1);
  const std::vector<uint8_t> bgr = beamora::test::ToBgr24(bgrx);
  beamora::sim::ImageRecordFields record;
  record.right = kW - 1;
  record.bottom = kH - 1;
  record.bits_per_pixel = 32;
  record.payload.resize(size_t(kW) * kH * 4);
  uint32_t length = uint32_t(record.payload.size());

  STILLCODEC_HANDLE encoder = jpeg.init();
  ASSERT_NE(encoder, nullptr);
  ASSERT_EQ(jpeg.encode(encoder, record.payload.data(), &length, bgr.data(), kW, kH, 24, 85, 420),
            0);
  jpeg.close(encoder);
  record.format = 4;
  record.payload.resize(length);
  beamora::sim::ImageDecoder decoder;
  std::vector<uint8_t> painted;
  std::string error;
  ASSERT_EQ(decoder.Decode(record, kW, kH, &painted, &error),
            beamora::sim::ImageDecoder::Result::kPicture)
      << error;
  EXPECT_GE(beamora::test::Psnr(bgrx.data(), kW * 4, 4, painted.data(), kW * 4, 4, kW, kH), 35.0);

  ASSERT_EQ(h264.init(kW, kH, 85), 0);
  record.payload.resize(size_t(kW) * kH * 4);
  length = uint32_t(record.payload.size());
  ASSERT_EQ(h264.encode(bgrx.data(), record.payload.data(), &length), 0);
  h264.close();
  record.format = 7;
  record.payload.resize(length);
  ASSERT_EQ(decoder.Decode(record, kW, kH, &painted, &error),
            beamora::sim::ImageDecoder::Result::kPicture)
      << error;
  EXPECT_GE(beamora::test::Psnr(bgrx.data(), kW * 4, 4, painted.data(), kW * 4, 4, kW, kH), 30.0);
}

// The image client hands JPEG its blocks as captured, four bytes a pixel, where it packed them to
// three before: the bytes on the wire must not change. Each rectangle is copied out of one
// captured picture both ways by IBMask and coded by the bound encoder; the fourth byte holds
// whatever the capture left there.
TEST_F(CodecLibraryHandlesTest, JpegOfCapturedPixelsIsByteForByteTheJpegOfPackedOnes) {
  constexpr int kW = 1920, kH = 1080;
  CodecLibraryHandles::LoadAll();
  StillcodecEntryPoints jpeg;
  ASSERT_EQ(CodecLibraryHandles::BindStillcodec(jpeg, owner_), 0);
  STILLCODEC_HANDLE encoder = jpeg.init();
  ASSERT_NE(encoder, nullptr);

  std::vector<uint8_t> picture = beamora::test::DesktopPicture(kW, kH, 2);
  for (size_t i = 3; i < picture.size(); i += 4) picture[i] = uint8_t(i * 7);
  struct Case {
    int left, top, right, bottom, quality;
  };
  const Case cases[] = {
      {0, 0, kW - 1, kH - 1, 85},            // a whole picture at the default quality
      {0, 0, kW - 1, kH - 1, 100},           // a refresh at full quality
      {896, 496, 975, 575, 85},              // a change widened to 16-pixel blocks
      {7, 5, 39, 21, 30},                    // edges inside the coder's blocks on every side
      {kW - 1, kH - 1, kW - 1, kH - 1, 85},  // one pixel
  };
  std::vector<uint8_t> out24(size_t(kW) * kH * 4), out32(out24.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " - " << c.right << "," << c.bottom
                                    << " q" << c.quality);
    IMAGE_BLOCK b{};
    b.data = picture.data();
    b.width = kW;
    b.height = kH;
    b.left = c.left;
    b.top = c.top;
    b.right = c.right;
    b.bottom = c.bottom;
    b.srcFormat = COLOR_FORMAT_BGRA32;
    b.colorFormat = COLOR_FORMAT_BGR24;
    std::vector<uint8_t> packed(IBMaskSize(&b));
    ASSERT_GT(IBMask(packed.data(), &b), 0);
    b.colorFormat = COLOR_FORMAT_BGRA32;
    std::vector<uint8_t> captured(IBMaskSize(&b));
    ASSERT_GT(IBMask(captured.data(), &b), 0);

    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    uint32_t length24 = uint32_t(out24.size()), length32 = uint32_t(out32.size());
    ASSERT_EQ(
        jpeg.encode(encoder, out24.data(), &length24, packed.data(), w, h, 24, c.quality, 420), 0);
    ASSERT_EQ(
        jpeg.encode(encoder, out32.data(), &length32, captured.data(), w, h, 32, c.quality, 420),
        0);
    ASSERT_EQ(length32, length24);
    EXPECT_EQ(std::memcmp(out32.data(), out24.data(), length24), 0);
  }
  jpeg.close(encoder);
}

}  // namespace
