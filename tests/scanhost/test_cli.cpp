// kz-scanhost run as a person runs it: what goes to stdout and stderr, the
// exit status, the output folder checked before anything is loaded, and a
// feeder scan over the virtual-scanner service stand-in, with stderr a pipe
// (no progress line) and a terminal (the progress line).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QnlTestbed.h"
#include "ScannerModel.h"

extern char **environ;

namespace {

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out, err;
};

// Runs kz-scanhost with `args`, HOME set to `home` (when not empty), stdout
// a pipe and stderr a pipe or (`terminal`) a pseudo-terminal.
RunResult RunHost(const std::vector<std::string> &args, const std::string &home = "", bool terminal = false) {
  RunResult r;
  int outPipe[2], errFd[2];
  if (pipe(outPipe) != 0) return r;
  if (terminal) {
    if (openpty(&errFd[0], &errFd[1], nullptr, nullptr, nullptr) != 0) return r;
  } else if (pipe(errFd) != 0) {
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errFd[1], 2);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  posix_spawn_file_actions_addclose(&fa, errFd[0]);
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if ((home.empty() || strncmp(*e, "HOME=", 5) != 0) && strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  if (!home.empty()) env.push_back("HOME=" + home);
  // In the sanitizer build, LeakSanitizer's exit check can crash in its own
  // tracer thread over the dynamic TLS of a library the host program loads
  // by hand (the program itself finishes its work and exits cleanly); the
  // driver's memory is checked by the in-process end-to-end tests.
  env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  std::vector<char *> envp, argv;
  for (std::string &e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> all{KZ_SCANHOST_PATH};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, KZ_SCANHOST_PATH, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errFd[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errFd[0]);
    return r;
  }
  // Both streams to their end (a terminal's end reads as EIO).
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errFd[0], POLLIN, 0}};
  std::string *into[2] = {&r.out, &r.err};
  int live = 2;
  while (live > 0 && poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --live;
      }
    }
  }
  for (pollfd &p : fds)
    if (p.fd >= 0) close(p.fd);
  int ws = 0;
  if (waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  return r;
}

std::string TempDir(const char *what) {
  std::string t = std::string("/tmp/scanhost-") + what + "-XXXXXX";
  return mkdtemp(&t[0]) ? t : std::string();
}

std::string Library() {
  const char *dir = getenv("KZ_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/libkzlld.so";
}

// ---- the command line, one table -------------------------------------------------------

struct CliRow {
  const char *name;
  std::vector<std::string> args;
  int status;
  const char *outHas;  // "" : stdout stays empty
  const char *errHas;  // "" : stderr stays empty
  const char *errLacks;
};

const CliRow kCliRows[] = {
    {"help", {"--help"}, 0, "usage: kz-scanhost --lib PATH", "", nullptr},
    {"help_after_options", {"--lib", "x", "-h"}, 0, "--page-mode", "", nullptr},
    {"wrong_choice", {"--lib=x", "--mode=sepia"}, 2, "", "--mode: \"sepia\" is not one of", nullptr},
    {"unknown_option", {"--frobnicate", "--lib", "x"}, 2, "", "unknown option --frobnicate", nullptr},
    {"no_library_named", {"--res", "300"}, 2, "", "--lib is needed", nullptr},
    {"missing_value", {"--lib", "x", "--out"}, 2, "", "--out needs a value", nullptr},
    // The output folder is checked before the library is even loaded.
    {"out_is_a_file", {"--lib", "/nonexistent/libx.so", "--out", "/proc/version"}, 1, "",
     "--out /proc/version: not a folder", "libx.so"},
    {"out_cannot_be_made", {"--lib", "/nonexistent/libx.so", "--out=/proc/nonexistent/pages"}, 1, "",
     "--out /proc/nonexistent/pages: cannot make the folder", "libx.so"},
    {"library_missing", {"--lib", "/nonexistent/libx.so", "--list"}, 1, "", "/nonexistent/libx.so", nullptr},
};

class Cli : public ::testing::TestWithParam<CliRow> {};

TEST_P(Cli, StreamsAndStatus) {
  const CliRow &row = GetParam();
  RunResult r = RunHost(row.args);
  EXPECT_EQ(r.status, row.status) << "stdout: " << r.out << "\nstderr: " << r.err;
  if (*row.outHas) {
    EXPECT_NE(r.out.find(row.outHas), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  if (*row.errHas) {
    EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
  if (row.errLacks) {
    EXPECT_EQ(r.err.find(row.errLacks), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, ::testing::ValuesIn(kCliRows),
                         [](const ::testing::TestParamInfo<CliRow> &i) { return std::string(i.param.name); });

// ---- a scan over the service stand-in ----------------------------------------------------

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Scan : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed.Valid());
    out = TempDir("out") + "/pages";  // made by the program
    sim::Profile p = sim::Profile::Reference();
    p.inquiry[54] = 0x00;
    p.inquiry[55] = 0xF4;  // flatbed, feeder and duplex methods
    p.sheets.assign(2, sim::Sheet{});
    for (sim::Sheet &s : p.sheets) s.frontLines = s.rearLines = 40;
    bed.Add(p);
    ASSERT_NE(bed.Service(), nullptr);
  }
  kzt::QnlTestbed bed;  // HOME of the program too
  std::string out;
};

// Two feeder sheets as grey pages; the progress line only on a terminal.
TEST_P(Scan, FeederPagesWrittenProgressOnlyOnATerminal) {
  const bool terminal = GetParam();
  RunResult r = RunHost({"--lib=" + Library(), "--source=feeder", "--mode", "gray", "--width=64", "--lines=40",
                     "--out=" + out},
                    bed.Home(), terminal);
  ASSERT_EQ(r.status, 0) << "stdout: " << r.out << "\nstderr: " << r.err;
  EXPECT_NE(r.out.find("1 scanner(s):"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 page(s), 5120 bytes"), std::string::npos) << r.out;
  for (const char *page : {"/page001.pgm", "/page002.pgm"}) {
    EXPECT_NE(r.out.find(out + page), std::string::npos) << r.out;
    const std::string pnm = ReadFile(out + page);
    const std::string head = "P5\n64 40\n255\n";
    ASSERT_EQ(pnm.size(), head.size() + 64 * 40) << page;
    EXPECT_EQ(pnm.substr(0, head.size()), head) << page;
  }
  EXPECT_EQ(r.err.find("MB/s") != std::string::npos, terminal) << r.err;
  EXPECT_EQ(r.err.find('\r') != std::string::npos, terminal) << r.err;
  EXPECT_NE(r.err.find("page 2: 64 x 40 pixels"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Stderr, Scan, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "terminal" : "pipe"; });

}  // namespace
