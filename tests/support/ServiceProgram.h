// A stand-in service program that a test starts: run with its arguments
// (stdout to /dev/null), waited for until it has written its ready file,
// and stopped (SIGTERM, then SIGKILL) when the object goes.
#ifndef KZ_TEST_SERVICEPROGRAM_H
#define KZ_TEST_SERVICEPROGRAM_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kzt {

class ServiceProgram {
 public:
  ServiceProgram(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~ServiceProgram() {
    if (pid_ <= 0) return;  // not started (never signal -1: that is every process)
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ServiceProgram(const ServiceProgram &) = delete;
  ServiceProgram &operator=(const ServiceProgram &) = delete;

  bool Started() const { return pid_ > 0; }
  // SIGTERM and the wait for the program's end: its wait status, or -1.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const pid_t r = waitpid(pid_, &status, 0);
    pid_ = -1;
    return r > 0 ? status : -1;
  }
  // Up to ten seconds for the file the program writes when it is ready.
  static bool WaitForFile(const std::string &path) {
    struct stat st;
    for (int i = 0; i < 200; ++i) {
      if (stat(path.c_str(), &st) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return stat(path.c_str(), &st) == 0;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace kzt

#endif
