#pragma once
// The process-wide handles of the two encoder libraries. The program loads "Stillcodec" (JPEG)
// and "Motionenc" (H.264) by name once at start and frees them at exit; a missing library
// leaves its handle empty and only the coding it serves is off. Image clients bind the entry
// points from these handles when they start; Motionenc is loaded then when its handle is
// empty. Files: lib<name>.so in the program's lib folder, never anywhere else.
//
// Threads: every call may come from any thread (calls are serialised). Entry points handed out
// stay valid until FreeAll, which the program calls at exit after every image client stopped.

#include <string>

#include "motionenc/Motionenc.h"
#include "stillcodec/Stillcodec.h"

class KVErrorHandler;

// Stillcodec's entry points, looked up by their names.
struct StillcodecEntryPoints {
  decltype(&Stillcodec_Init) init = nullptr;
  decltype(&Stillcodec_Encode) encode = nullptr;
  decltype(&Stillcodec_Close) close = nullptr;
};

// Motionenc's entry points, looked up by their names. forceKeyFrame and the 4:2:0 pair
// (encodeI420, convertI420) are optional: null when the library does not export them.
struct MotionencEntryPoints {
  decltype(&H264_Encode_Init) init = nullptr;
  decltype(&H264_Encode) encode = nullptr;
  decltype(&H264_Encode_Close) close = nullptr;
  decltype(&H264_Encode_ForceKeyFrame) forceKeyFrame = nullptr;
  decltype(&H264_Encode_I420) encodeI420 = nullptr;
  decltype(&H264_Convert_I420) convertI420 = nullptr;
};

class CodecLibraryHandles {
 public:
  // The names the libraries are loaded by (files libstillcodec.so and libmotionenc.so).
  // What a library that cannot be loaded or started reports.
  static constexpr int kErrJpegLibrary = -6528205;  // "Failed to load JPEG encoder library."
  static constexpr int kErrH264Library = -6528207;  // "Failed to open H264 encoder library: %s"
  static constexpr char kStillcodecName[] = "stillcodec";
  static constexpr char kMotionencName[] = "motionenc";

  // Program start: loads both libraries from the program's lib folder. Once: later calls do
  // nothing until FreeAll. A library that cannot be loaded leaves its handle empty.
  static void LoadAll();
  // The same from folder (an absolute path), which then also serves Motionenc's later load;
  // for tests.
  static void LoadAllFrom(const std::string& folder);
  // Program exit: frees both handles; entry points bound before are invalid afterwards.
  static void FreeAll();

  static bool HasStillcodec();
  static bool HasMotionenc();

  // Fills entry from the Stillcodec handle. 0, or -6528205 recorded on failing (the error
  // state of the caller) when the handle is empty or an entry point is missing; entry is left
  // as it was then.
  static int BindStillcodec(StillcodecEntryPoints& entry, KVErrorHandler& failing);
  // Fills entry from the Motionenc handle, loading the library by name first when the handle is
  // empty (and keeping it loaded). 0, or -6528207 with the reason recorded on failing when the
  // library cannot be loaded or one of init, encode and close is missing.
  static int BindMotionenc(MotionencEntryPoints& entry, KVErrorHandler& failing);
};
