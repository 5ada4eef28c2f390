// Shared helpers of the tests that use named shared objects or forked peers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace sondrel::testing {

// Gives every test process its own namespace of shared objects, so parallel
// runs never meet, and removes nothing of the user's.
inline void UseUniqueIpcPrefix() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string prefix = std::string("sondrel-test-") + std::to_string(::getpid()) + "-" +
                             info->test_suite_name() + "-" + info->name() + "-";
  ::setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
}

// Starts `child` in a forked process without waiting for it.
template <typename Child>
pid_t StartChild(Child child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = child();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

// Runs `child` in a forked process and returns its exit status (or -1 when
// it did not exit normally). The child never returns into the test runner.
template <typename Child>
int RunInChild(Child child) {
  const pid_t pid = StartChild(child);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The exit status of a child from StartChild, or -1.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace sondrel::testing
