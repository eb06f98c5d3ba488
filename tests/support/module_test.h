// Test support for the tests of one module at a time: fatal stops that throw
// instead of ending the process, the output of an action, and a fixture that
// runs each test in a started runtime over a temporary game directory.
#ifndef QUILLMORE_TESTS_SUPPORT_MODULE_TEST_H_
#define QUILLMORE_TESTS_SUPPORT_MODULE_TEST_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/faultseam.h"
#include "runtime/files.h"
#include "runtime/savetransaction.h"
#include "tests/support/testing.h"

namespace quillmore::testing {

// Thrown by ThrowOnFatal, so that a fatal stop ends one action and not the
// test program.
struct FatalStop {
  int status;
};
// A fatal handler (SetFatalHandler) that throws FatalStop{status}.
[[noreturn]] void ThrowOnFatal(int status);

// What an action prints on standard output.
template <class F>
std::string OutputOf(F&& action) {
  ::testing::internal::CaptureStdout();
  action();
  return ::testing::internal::GetCapturedStdout();
}

// The output of an action that must end in a fatal stop (a broken
// precondition); ThrowOnFatal must be the fatal handler.
template <class F>
std::string AssertionOf(F&& action) {
  return OutputOf([&] { EXPECT_THROW(action(), FatalStop); });
}

// Runs one writer as the save runs it: in a save transaction of its own,
// committed when the writer gave 1 (and taken back otherwise). The writer's
// result, or 0 when the commit failed; a writer without a result counts as 1.
template <class Writer, class... Args>
int SaveAlone(Writer writer, Args... args) {
  SaveTransaction save;
  int result = 1;
  if constexpr (std::is_void_v<decltype(writer(save, args...))>) {
    writer(save, args...);
  } else {
    result = writer(save, args...);
  }
  return result == 1 ? save.Commit() : result;
}

// The first n bytes.
Bytes Prefix(const Bytes& bytes, std::size_t n);

// Lengths below full of a file of a 2-byte leading word and records of
// recordSize bytes: every length in the leading word and the first two
// records, every length in the last two records, and both sides of every
// tenth record boundary.
std::vector<std::size_t> TruncatedLengths(std::size_t full, std::size_t recordSize);

// Installs an I/O fault hook (SetIoFaultHook) that fails operation on every
// path containing name (Rename fails both kinds of rename: a plain one and
// an exchange); SetIoFaultHook(nullptr) removes it.
void FailOperationOn(IoOperation operation, const std::string& name);
// The line the file access reports for an operation the hook failed on a
// replaced file at path: "Error: cannot write '<path>': Input/output error".
std::string InjectedFailureLine(IoOperation operation, const std::string& path);
// What SaveAlone reports when the hook failed operation on the writer's
// file at path: for a write, the file access's line and then the writer's
// own error line; for a sync or a close, which the commit makes for all
// files together, the file access's line alone; for a rename, which the
// commit makes too, "Error: cannot replace '<path>': Input/output error".
std::string SaveFailureLines(IoOperation operation, const std::string& path,
                             const std::string& writerError);

// The error line of a required input file found nowhere:
// "Error: pdata.hst: not found in '<directory>' (also tried PDATA.HST)", or
// with a root directory "... not found in '<directory>' or '<root>' (...)".
std::string NotFoundLine(const std::string& name, const std::string& directory,
                         const std::string& root = "");

// The line that follows a reader's message for a file too short for it:
// "Error: '<path>' holds <found> bytes, needs <needed> (<what>)".
std::string ShortFileLine(const std::string& path, std::size_t found, std::size_t needed,
                          const std::string& what);

// Each test in a started runtime with a fresh temporary directory dir_ as
// the game directory and, unless a derived fixture names another, as the
// root directory. Afterwards the I/O fault hook and the fatal handler are
// cleared, the runtime is stopped and both directories are set back to ".".
class GameDirectoryTest : public ::testing::Test {
 protected:
  enum class OnFatal { kEndProcess, kThrow };  // kThrow installs ThrowOnFatal
  explicit GameDirectoryTest(OnFatal onFatal = OnFatal::kEndProcess) : onFatal_(onFatal) {}

  void SetUp() override;
  void TearDown() override;
  // The root directory set by SetUp.
  virtual std::string RootPath() const { return dir_.path(); }
  // dir_.path() + "/" + name
  std::string File(const std::string& name) const { return dir_.File(name); }

  TempDir dir_;

 private:
  OnFatal onFatal_;
};

// The same with a temporary root directory root_ of its own.
class GameAndRootDirectoryTest : public GameDirectoryTest {
 protected:
  using GameDirectoryTest::GameDirectoryTest;
  std::string RootPath() const override { return root_.path(); }

  TempDir root_;
};

}  // namespace quillmore::testing

#endif  // QUILLMORE_TESTS_SUPPORT_MODULE_TEST_H_
