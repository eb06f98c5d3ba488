/*
 * Supports module tests in three ways: it injects failures into file operations, builds the exact
 * error lines those failures should print, and starts and stops the runtime around each test.
 * FailOperationOn stores its target in file-level variables that the installed hook reads on each
 * call, so one failure is armed at a time and a new call replaces the last. The fixture's TearDown
 * removes the hook, but the stored target stays behind unused.
 */
#include "tests/support/module_test.h"

#include <cctype>

#include "runtime/cleanup.h"
#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/lookup.h"

namespace quillmore::testing {

void ThrowOnFatal(int status) { throw FatalStop{status}; }

// n must not exceed bytes.size(), or the end iterator lies outside the vector.
Bytes Prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<std::size_t> TruncatedLengths(std::size_t full, std::size_t recordSize) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < full; ++n) {
    // Shifting by one makes the remainders 0, 1 and 2 stand for one byte before a boundary, the
    // boundary and one byte after. With recordSize 20, record 10 starts at byte 202, and lengths
    // 201, 202 and 203 give next 200, 201 and 202. The test for n < 1 keeps the unsigned
    // subtraction from wrapping at zero.
    std::size_t next = n < 1 ? 0 : n - 1;  // bytes of records, plus one
    bool nearBoundary = next % recordSize <= 2 && (next / recordSize) % 10 == 0;
    if (n < 2 + 2 * recordSize || n + 2 * recordSize >= full || nearBoundary) {
      lengths.push_back(n);
    }
  }
  return lengths;
}

namespace {

IoOperation failingOperation;
std::string failingName;

bool FailOperation(IoOperation operation, const std::string& path) {
  bool failing = operation == failingOperation ||
                 (failingOperation == IoOperation::Rename && operation == IoOperation::Exchange);
  // An empty failingName matches every path, since find then returns 0.
  return failing && path.find(failingName) != std::string::npos;
}

}  // namespace

void FailOperationOn(IoOperation operation, const std::string& name) {
  failingOperation = operation;
  failingName = name;
  SetIoFaultHook(FailOperation);
}

std::string InjectedFailureLine(IoOperation operation, const std::string& path) {
  const char* verb = operation == IoOperation::Write   ? "write"
                     : operation == IoOperation::Sync  ? "sync"
                     : operation == IoOperation::Close ? "close"
                                                       : "rename";
  return std::string("Error: cannot ") + verb + " '" + path + "': Input/output error\n";
}

std::string SaveFailureLines(IoOperation operation, const std::string& path,
                             const std::string& writerError) {
  if (operation == IoOperation::Rename) {
    return "Error: cannot replace '" + path + "': Input/output error\n";
  }
  if (operation == IoOperation::Sync || operation == IoOperation::Close) {
    return InjectedFailureLine(operation, path);
  }
  return InjectedFailureLine(operation, path) + writerError;
}

std::string NotFoundLine(const std::string& name, const std::string& directory,
                         const std::string& root) {
  std::string upper = name;
  // toupper needs a value in the range of unsigned char, so a negative char is converted first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string places = "'" + directory + "'";
  if (!root.empty() && root != directory) places += " or '" + root + "'";
  return "Error: " + name + ": not found in " + places + " (also tried " + upper + ")\n";
}

std::string ShortFileLine(const std::string& path, std::size_t found, std::size_t needed,
                          const std::string& what) {
  return "Error: '" + path + "' holds " + std::to_string(found) +
         (found == 1 ? " byte" : " bytes") + ", needs " + std::to_string(needed) + " (" + what +
         ")\n";
}

void GameDirectoryTest::SetUp() {
  RuntimeStart();
  SetGameDirectory(dir_.path());
  SetRootDirectory(RootPath());
  if (onFatal_ == OnFatal::kThrow) SetFatalHandler(ThrowOnFatal);
}

void GameDirectoryTest::TearDown() {
  // The hook and handler go before RuntimeStop, so that stopping meets neither injected failures
  // nor a handler that throws.
  SetIoFaultHook(nullptr);
  SetFatalHandler(nullptr);
  RuntimeStop();
  SetGameDirectory(".");
  SetRootDirectory(".");
}

}  // namespace quillmore::testing
