// The halopoint program as a user starts it, on the test X server.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "support/TestDisplay.h"

namespace {

// status holds the exit code, or -1 when popen failed or the child did not exit normally, for
// example when a signal killed it.
struct Outcome {
  int status;
  std::string output;
};

// `environment` is an env(1) prefix such as "-u DISPLAY"; output is standard output and error together.
Outcome runProgram(const std::string& arguments, const std::string& environment = "") {
  // env applies the given changes to the child's environment only; 2>&1 sends standard error into
  // the pipe, so both streams end up in the one string.
  const std::string command = "env " + environment + " " + HP_BUILD_BIN + "/halopoint " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Program, ReportsItsVersionAndTheScreensItSees) {
  HP_REQUIRE_DISPLAY();
  const Outcome version = runProgram("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "Halopoint 1.1.2\n");

  const Outcome run = runProgram("");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("]: Halopoint version 1.1.2\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1 screen(s)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("size 3840 x 1080"), std::string::npos) << run.output;
}

TEST(Program, SaysPlainlyWhenThereIsNoDisplay) {
  // env -u DISPLAY removes the variable for the child alone, so this test runs whether or not a
  // display is there.
  const Outcome run = runProgram("", "-u DISPLAY");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("no X display"), std::string::npos) << run.output;
}

}  // namespace
