// The Debian package: built with cpack from this build, installed into the machine with dpkg,
// used as a user would (the command line against a loopback nginx, the window under Xvfb), and
// removed again without leaving a file behind. Needs root; skipped otherwise.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/CliRunner.h"
#include "support/PeerProcess.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"

namespace fs = std::filesystem;

namespace {

const char* const kPackage = "brindlewick";

std::string RunTool(const std::vector<std::string>& argv) {
  return PeerProcess::Run(argv, "");
}

bool Installed() {
  try {
    return RunTool({"/usr/bin/dpkg-query", "-W", "-f=${Status}", kPackage})
               .find("install ok installed") != std::string::npos;
  } catch (const std::exception&) {
    return false;  // dpkg-query fails for a package it has never seen
  }
}

// Removes the package when the test ends, however it ends.
struct RemoveOnExit {
  ~RemoveOnExit() {
    if (Installed()) {
      try {
        RunTool({"/usr/bin/dpkg", "-r", kPackage});
      } catch (const std::exception&) {
      }
    }
  }
};

// The files (not directories) a package archive holds, as absolute paths.
std::vector<fs::path> FilesOf(const fs::path& deb) {
  std::istringstream listing(RunTool({"/usr/bin/dpkg-deb", "-c", deb.string()}));
  std::vector<fs::path> files;
  for (std::string line; std::getline(listing, line);) {
    if (line.empty() || line[0] == 'd') continue;
    const std::size_t dot = line.find(" ./");
    if (dot == std::string::npos) continue;
    std::string path = line.substr(dot + 2);
    if (const std::size_t arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
    files.emplace_back(path);
  }
  return files;
}

// Waits (with a deadline, backing off) until `done` holds.
template <typename Done>
bool WaitFor(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
  return true;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (!fs::exists("/usr/bin/dpkg") || !fs::exists("/usr/bin/cpack"))
      GTEST_SKIP() << "dpkg or cpack missing";
    if (Installed()) GTEST_SKIP() << "brindlewick is already installed on this machine";
  }
};

TEST_F(PackageTest, BuildsInstallsRunsAndRemovesCleanly) {
  PeerTempDir work("package");
  RunTool({"/usr/bin/cpack", "-G", "DEB", "--config", BRINDLE_BINARY_DIR "/CPackConfig.cmake", "-B",
           work.Path().string()});
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(work.Path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << "cpack made no .deb";

  const std::string fields = RunTool(
      {"/usr/bin/dpkg-deb", "-f", deb.string(), "Package", "Version", "Depends", "Section"});
  EXPECT_NE(fields.find("Package: brindlewick\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Version: " BRINDLE_VERSION "\n"), std::string::npos) << fields;
  // Computed from the program's shared libraries.
  EXPECT_NE(fields.find("libqt6widgets6"), std::string::npos) << fields;
  EXPECT_NE(fields.find("libsodium"), std::string::npos) << fields;

  const std::vector<fs::path> files = FilesOf(deb);
  for (const char* expected :
       {"/usr/bin/brindlewick", "/usr/" BRINDLE_WINDOW_LIBDIR "/libbrindlewick_window.so",
        "/usr/share/applications/brindlewick.desktop",
        "/usr/share/icons/hicolor/scalable/apps/brindlewick.svg",
        "/usr/share/icons/hicolor/48x48/apps/brindlewick.png",
        "/usr/share/man/man1/brindlewick.1.gz", "/usr/share/doc/brindlewick/copyright",
        "/usr/share/doc/brindlewick/README.md"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), fs::path(expected)), files.end()) << expected;
  }

  RemoveOnExit remove;
  RunTool({"/usr/bin/dpkg", "-i", deb.string()});
  ASSERT_TRUE(Installed());
  if (fs::exists("/usr/bin/desktop-file-validate"))
    RunTool({"/usr/bin/desktop-file-validate", "/usr/share/applications/brindlewick.desktop"});
  // The manual page carries the version and the whole command line with its exit statuses.
  const std::string manual =
      RunTool({"/usr/bin/gzip", "-d", "-c", "/usr/share/man/man1/brindlewick.1.gz"});
  for (const char* text : {"\"brindlewick " BRINDLE_VERSION "\"", ".SH EXIT STATUS",
                           "\\-\\-max\\-time", "\\-\\-proxy\\-user", "\\-\\-cacert", ".B 130"})
    EXPECT_NE(manual.find(text), std::string::npos) << text;

  setenv("BRINDLEWICK_PROGRAM", "/usr/bin/brindlewick", 1);
  const CliOutcome version = RunCli({"--version"});
  EXPECT_EQ(version.Status, 0) << version.Err;
  EXPECT_NE(version.Out.find("brindlewick " BRINDLE_VERSION), std::string::npos) << version.Out;
  for (const char* line : {"\nOpenSSL 3.", "\nQt 6.", "\nlibsodium "})
    EXPECT_NE(version.Out.find(line), std::string::npos) << line << version.Out;

  {
    NginxPeer web;
    web.AddFile("hello.txt", "hello from nginx\n");
    const fs::path target = work.Path() / "hello.txt";
    const CliOutcome got = RunCli({"get", web.Url("/hello.txt"), target.string()});
    EXPECT_EQ(got.Status, 0) << got.Err;
    EXPECT_EQ(PeerReadFile(target), "hello from nginx\n");
  }

  if (fs::exists("/usr/bin/Xvfb") && fs::exists("/usr/bin/xwininfo")) {
    // The window comes up on a display of its own and stays up until it is told to go.
    // -noreset: each probe below that ends as the last client would otherwise reset the server,
    // and a window connecting during that reset is turned away.
    PeerProcess xvfb;
    xvfb.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                "800x600x24"},
               work.Path() / "xvfb.out", work.Path());
    std::string display;
    ASSERT_TRUE(WaitFor([&] {
      display = PeerReadFile(work.Path() / "xvfb.out");
      return display.find('\n') != std::string::npos;
    })) << "Xvfb gave no display number";
    display = ":" + display.substr(0, display.find('\n'));
    const std::string config = (work.Path() / "config").string();
    CliProcess window({}, {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + config,
                           "HOME=" + work.Path().string(), "QT_QPA_PLATFORM=xcb"});
    const bool shown = WaitFor([&] {
      try {
        RunTool({"/usr/bin/xwininfo", "-display", display, "-name", "Brindlewick"});
        return true;
      } catch (const std::exception&) {
        return false;
      }
    });
    EXPECT_TRUE(shown) << "the window did not appear";
    window.Terminate();
    const CliOutcome ended = window.Wait();
    EXPECT_EQ(ended.Status, 128 + SIGTERM) << "the window ended by itself: " << ended.Err;
  }

  RunTool({"/usr/bin/dpkg", "-r", kPackage});
  EXPECT_FALSE(Installed());
  for (const fs::path& file : files) EXPECT_FALSE(fs::exists(file)) << file << " left behind";
}

}  // namespace
