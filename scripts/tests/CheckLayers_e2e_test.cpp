// scripts/check-layers on a small tree of its own, laid out like ours (two stand-ins, the common
// layer, the window platform's core, the SDK, the toolkit and the application), built with CMake
// and Ninja: the clean tree passes, and each leak planted into it (a header read, an include line,
// a source compiled, a library linked across a layer) fails the check with the crossing named.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

struct ShellRun {
  int status = -1;
  std::string output;  // standard output and error
};

ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void Append(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::app) << text;
}

// One library per folder, each with a header of its own; the application stands on all of them.
void WriteCleanTree(const fs::path& root) {
  Write(
      root / "CMakeLists.txt",
      "cmake_minimum_required(VERSION 3.16)\n"
      "project(layers CXX)\n"
      "set(CMAKE_EXPORT_COMPILE_COMMANDS ON)\n"
      "foreach(d standins/spanview standins/wlanjoin qzscommon platform/ui QZSClientSDK sender/ui\n"
      "          sender/app)\n"
      "  add_subdirectory(${d})\n"
      "endforeach()\n");
  const struct {
    const char* folder;
    const char* name;
    const char* links;
  } libraries[] = {
      {"standins/spanview", "Standin", ""},
      {"standins/wlanjoin", "Wifi", ""},
      {"qzscommon", "Common", ""},
      {"platform/ui", "Core", ""},
      {"QZSClientSDK", "Sdk", "Common Core"},
      {"sender/ui", "Toolkit", "Core Wifi"},
      {"sender/app", "App", "Toolkit Sdk Standin"},
  };
  for (const auto& l : libraries) {
    const std::string name = l.name;
    Write(root / l.folder / "CMakeLists.txt",
          "add_library(" + name + " SHARED " + name + ".cpp)\n" + "target_include_directories(" +
              name + " PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})\n" +
              (*l.links ? "target_link_libraries(" + name + " PUBLIC " + l.links + ")\n" : ""));
    Write(root / l.folder / (name + ".h"), "#pragma once\nint " + name + "();\n");
    Write(root / l.folder / (name + ".cpp"),
          "#include \"" + name + ".h\"\nint " + name + "() { return 0; }\n");
  }
}

struct Leak {
  const char* what;
  const char* file;   // appended to, below the tree
  const char* text;   // what is appended
  const char* named;  // a line of the check's report naming the crossing; null: the tree holds
};

const Leak kLeaks[] = {
    {"a stand-in reading the application's header", "standins/spanview/Standin.cpp",
     "#include \"../../sender/app/App.h\"\n",
     "standins/spanview/Standin.cpp reads sender/app/App.h"},
    {"a stand-in compiling the application's source", "standins/spanview/CMakeLists.txt",
     "target_sources(Standin PRIVATE ${PROJECT_SOURCE_DIR}/sender/app/App.cpp)\n",
     "Standin compiles sender/app/App.cpp"},
    {"a stand-in linking the toolkit", "standins/spanview/CMakeLists.txt",
     "target_link_libraries(Standin PRIVATE Toolkit)\n", "Standin links Toolkit"},
    {"the common layer reading the window platform's core", "qzscommon/Common.cpp",
     "#include \"../platform/ui/Core.h\"\n", "qzscommon/Common.cpp reads platform/ui/Core.h"},
    {"the common layer linking the window platform's core", "qzscommon/CMakeLists.txt",
     "target_link_libraries(Common PRIVATE Core)\n", "Common links Core"},
    {"the toolkit reading the SDK's header", "sender/ui/Toolkit.cpp",
     "#include \"../../QZSClientSDK/Sdk.h\"\n", "sender/ui/Toolkit.cpp reads QZSClientSDK/Sdk.h"},
    {"the toolkit linking the common layer", "sender/ui/CMakeLists.txt",
     "target_link_libraries(Toolkit PRIVATE Common)\n", "Toolkit links Common"},
    {"a toolkit header no object reads including the common layer's", "sender/ui/Spare.h",
     "#pragma once\n#include \"Common.h\"\n", "sender/ui/Spare.h includes \"Common.h\""},
    {"a public toolkit header including the Wi-Fi library's", "sender/ui/include/Dialog.h",
     "#pragma once\n#include \"Wifi.h\"\n", "sender/ui/include/Dialog.h includes \"Wifi.h\""},
    // Its sources may use the Wi-Fi library; only its public headers keep it out.
    {"the toolkit's source on the Wi-Fi library", "sender/ui/Toolkit.cpp", "#include \"Wifi.h\"\n",
     nullptr},
    // Its tests join the toolkit to a real client, as the application does.
    {"a toolkit test on the SDK", "sender/ui/CMakeLists.txt",
     "add_executable(toolkit_tests tests/Client_test.cpp)\n"
     "target_link_libraries(toolkit_tests PRIVATE Toolkit Sdk)\n",
     nullptr},
    // The application stands above every layer.
    {"the application on the stand-in and the SDK", "sender/app/App.cpp",
     "#include \"Sdk.h\"\n#include \"Standin.h\"\n", nullptr},
};

void PrintTo(const Leak& leak, std::ostream* os) { *os << leak.what; }

class CheckLayersTest : public ::testing::TestWithParam<Leak> {
 protected:
  void SetUp() override {
    for (const char* tool : {"cmake", "ninja", "python3"}) {
      if (Shell(std::string("command -v ") + tool).status != 0)
        GTEST_SKIP() << tool << " is missing";
    }
    WriteCleanTree(root_);
    Write(root_ / "sender/ui/tests/Client_test.cpp",
          "#include \"../../../QZSClientSDK/Sdk.h\"\n#include \"Toolkit.h\"\n"
          "int main() { return Sdk() + Toolkit(); }\n");
  }

  // Builds the tree as it stands and checks it.
  ShellRun BuildAndCheck() {
    const std::string root = root_.string(), build = (root_ / "build").string();
    const ShellRun built =
        Shell("cmake -S " + root + " -B " + build + " -G Ninja && ninja -C " + build);
    if (built.status != 0) return built;
    return Shell((beamora::test::SourceDir() / "scripts" / "check-layers").string() + " " + root +
                 " " + build);
  }

  beamora::test::TempDir dir_;
  fs::path root_ = dir_.path() / "tree";
};

TEST_F(CheckLayersTest, TheCleanTreeHolds) {
  const ShellRun run = BuildAndCheck();
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("links: 4 link steps, 0 crossing")) << run.output;
}

TEST_P(CheckLayersTest, APlantedLeakIsNamed) {
  const Leak& leak = GetParam();
  Append(root_ / leak.file, leak.text);
  const ShellRun run = BuildAndCheck();
  if (leak.named == nullptr) {
    EXPECT_EQ(0, run.status) << leak.what << "\n" << run.output;
  } else {
    EXPECT_EQ(1, run.status) << leak.what << "\n" << run.output;
    EXPECT_NE(std::string::npos, run.output.find(leak.named)) << leak.what << "\n" << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Leaks, CheckLayersTest, ::testing::ValuesIn(kLeaks),
                         [](const ::testing::TestParamInfo<Leak>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
