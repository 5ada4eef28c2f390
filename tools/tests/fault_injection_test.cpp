// Fault injection on the save paths: kxvtool runs with a preloaded library
// that fails one write, fsync, close or rename of the atomic writer in turn,
// or kills the process just before or after one. After every case the file
// is the old one or the new one, whole, and a clean failure leaves no
// temporary file behind.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

using testing::RunKxvtool;
using testing::ScopedVariable;
using testing::TempFolder;
using testing::ToolRun;

constexpr const char* kCalls[] = {"write", "fsync", "close", "rename"};
// More faults of one kind than any save makes calls of it.
constexpr int kMaxCallsPerKind = 8;

class FaultInjectionTest : public ::testing::Test {
 protected:
  // kxvtool with the fault library preloaded and the call `fault` failed.
  ToolRun RunWithFault(const std::vector<std::string>& args, const std::string& fault) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer runtime wants to come first; here the fault library does.
    ScopedVariable order("ASAN_OPTIONS",
                         std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    ScopedVariable preload("LD_PRELOAD", SONDREL_FAULT_SHIM);
    ScopedVariable which("SONDREL_FAULT", fault);
    return RunKxvtool(args);
  }
  std::vector<std::string> Leftovers() { return ListFiles(temp_.Path(), "*.tmp-*"); }

  TempFolder temp_{"kxvtool-faults"};
};

// A resave ended by SIGINT, SIGTERM or SIGHUP while its temporary file is
// being written: the old file stays whole and no temporary file is left.
TEST_F(FaultInjectionTest, AnInterruptedResaveLeavesNoTemporaryFile) {
  const std::string old = "<KXV Version=\"1.0\"/>\r\n";
  const std::string in = temp_.Write("in.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>");
  const std::string out = temp_.File("out.kxv");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_TRUE(WriteFileAtomically(out, old));
    const ToolRun run = RunWithFault({"resave", in, out}, "raise:" + std::to_string(signal));
    EXPECT_EQ(run.exitCode, -1) << "ended by signal " << signal << ": " << run.err;
    EXPECT_EQ(TempFolder::Read(out), old) << signal;
    EXPECT_TRUE(Leftovers().empty()) << signal;
  }
}

// Every call of the writer fails in turn: the save reports it and the old
// file stays; once the fault lies past the last call, the save completes.
TEST_F(FaultInjectionTest, AFailedSaveKeepsTheOldFileWhole) {
  const std::string old = "<KXV Version=\"1.0\"/>\r\n";
  const std::string in = temp_.Write(
      "in.kxv", "<KXV Version=\"1.0\"><Layer/><Component GUID=\"{gone}\" Name=\"x\"/></KXV>");
  const std::string reference = temp_.File("reference.kxv");
  ASSERT_EQ(RunKxvtool({"resave", in, reference}).exitCode, 0);
  const std::string fresh = TempFolder::Read(reference);
  const std::string out = temp_.File("out.kxv");
  for (const char* call : kCalls) {
    bool completed = false;
    for (int n = 1; n <= kMaxCallsPerKind && !completed; ++n) {
      ASSERT_TRUE(WriteFileAtomically(out, old));
      const std::string fault = std::string(call) + ":" + std::to_string(n);
      const ToolRun run = RunWithFault({"resave", in, out}, fault);
      completed = run.exitCode == 0;
      EXPECT_FALSE(completed && n == 1) << fault << ": every save makes each call once at least";
      if (!completed) {
        EXPECT_EQ(run.exitCode, 1) << fault << ": " << run.err;
        EXPECT_NE(run.err.find("cannot be written"), std::string::npos) << fault << ": " << run.err;
        EXPECT_EQ(TempFolder::Read(out), old) << fault;
      } else {
        EXPECT_EQ(TempFolder::Read(out), fresh) << fault;
      }
      EXPECT_TRUE(Leftovers().empty()) << fault;
    }
    EXPECT_TRUE(completed) << call << ": a save makes at most " << kMaxCallsPerKind
                           << " such calls";
  }
}

// The same for the registry store's hive file.
TEST_F(FaultInjectionTest, AFailedRegistryChangeKeepsTheHiveWhole) {
  ScopedVariable store("SONDREL_REGISTRY", temp_.Path());
  const std::string key = "HKEY_CURRENT_USER\\Software\\Faults";
  ASSERT_EQ(RunKxvtool({"reg", "set", key, "old", "--sz", "1"}).exitCode, 0);
  const std::string hive = temp_.File("HKEY_CURRENT_USER.reg");
  const std::string old = TempFolder::Read(hive);
  for (const char* call : kCalls) {
    bool completed = false;
    for (int n = 1; n <= kMaxCallsPerKind && !completed; ++n) {
      const std::string fault = std::string(call) + ":" + std::to_string(n);
      const ToolRun run = RunWithFault({"reg", "set", key, fault, "--sz", "2"}, fault);
      completed = run.exitCode == 0;
      EXPECT_FALSE(completed && n == 1) << fault << ": every change makes each call once at least";
      const std::string now = TempFolder::Read(hive);
      if (!completed) {
        EXPECT_EQ(run.exitCode, 1) << fault << ": " << run.err;
        EXPECT_EQ(now, old) << fault;
      } else {
        EXPECT_NE(now.find("\"" + fault + "\""), std::string::npos) << fault << ": " << now;
        ASSERT_EQ(RunKxvtool({"reg", "delete", key, fault}).exitCode, 0);
      }
      EXPECT_TRUE(Leftovers().empty()) << fault;
    }
    EXPECT_TRUE(completed) << call;
  }
}

// A saving process killed just before or just after each call of the
// writer, in turn, leaves the old file or the new one, whole: the new one
// exactly when the kill came after the rename.
TEST_F(FaultInjectionTest, KilledWhileSavingLeavesOldOrNew) {
  const std::string old = "<KXV Version=\"1.0\"/>\r\n";
  const std::string in = temp_.Write(
      "in.kxv", "<KXV Version=\"1.0\"><Layer/><Component GUID=\"{gone}\" Name=\"x\"/></KXV>");
  const std::string reference = temp_.File("reference.kxv");
  ASSERT_EQ(RunKxvtool({"resave", in, reference}).exitCode, 0);
  const std::string fresh = TempFolder::Read(reference);
  const std::string out = temp_.File("killed.kxv");
  for (const char* call : kCalls) {
    for (const std::string when : {"kill:", "killafter:"}) {
      bool completed = false;
      for (int n = 1; n <= kMaxCallsPerKind && !completed; ++n) {
        ASSERT_TRUE(WriteFileAtomically(out, old));
        const std::string fault = when + call + ":" + std::to_string(n);
        const ToolRun run = RunWithFault({"resave", in, out}, fault);
        completed = run.exitCode == 0;
        const std::string now = TempFolder::Read(out);
        if (completed) {
          EXPECT_EQ(now, fresh) << fault;
        } else {
          EXPECT_EQ(run.exitCode, -1) << fault << ": " << run.err;
          const bool renamed = std::string(call) == "rename" && when == "killafter:";
          EXPECT_EQ(now, renamed ? fresh : old) << fault;
        }
        for (const std::string& leftover : Leftovers()) ::unlink(leftover.c_str());
      }
      EXPECT_TRUE(completed) << when << call;
    }
  }
}

}  // namespace
}  // namespace sondrel
