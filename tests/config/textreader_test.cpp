/*
 * Feeds small files to the line reader for configuration sections and checks which assignments,
 * raw lines and messages come out, then tests the keyword and blank helpers by themselves. The
 * reader reports through two plain functions, one for lines and one for messages, which append to
 * a single global recorder that the checks then inspect. That recorder must be emptied before each
 * read whose results are checked by themselves. Generated inputs are checked against a separate
 * count of the pieces the reader should see, so a change to its line limit has to be made in both
 * places.
 */
#include "config/textreader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/diagnostics.h"
#include "runtime/faultseam.h"
#include "runtime/openfiles.h"
#include "tests/support/module_test.h"
#include "tests/support/testing.h"

namespace quillmore {
namespace {

using namespace std::string_literals;
using ::quillmore::testing::TempDir;
using ::quillmore::testing::WriteTextFile;

// One call of the handler, with the texts copied at once because the handler may overwrite name
// and value afterwards. When assignment is false, name and value are empty here and were null in
// the call.
struct HandlerCall {
  bool assignment;
  std::string name;
  std::string value;
  std::string raw;
};

// What the recording handler and reporter saw during one read.
struct Recorder {
  std::vector<HandlerCall> calls;
  std::vector<std::string> messages;
  // Names the handler answers with 0, which the reader turns into a "parameter error" message.
  std::set<std::string> rejectedNames;
  bool tokenizeValues = false;  // the handler runs strtok over each value
};
// Global because the handler and the reporter get no context argument through which a test could
// pass its own object.
Recorder recorder;

// Returns 1 to accept a line and 0 to reject it. Name and value come either both set, for an
// assignment, or both null, for a line passed on only as raw text.
int RecordingHandler(char* name, char* value, const char* rawLine) {
  EXPECT_NE(rawLine, nullptr);
  if (name == nullptr || value == nullptr) {
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(value, nullptr);
    recorder.calls.push_back({false, "", "", rawLine});
    return 1;
  }
  // Recorded before the tokenizing below, since strtok writes zero bytes into value and the loop
  // replaces the name.
  recorder.calls.push_back({true, name, value, rawLine});
  if (recorder.tokenizeValues) {
    // Leaves the tokenizer in the middle of the value and scribbles over the
    // texts, as a value parser may.
    std::strtok(value, " ");
    for (char* c = name; *c != '\0'; ++c) *c = 'x';
  }
  // Looks the name up as it stands now: with tokenizeValues on, "Bad" has already become "xxx" and
  // would not be found. The tests therefore use only one of the two settings at a time.
  return recorder.rejectedNames.count(name) ? 0 : 1;
}

void RecordingReporter(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  // Bounded by the buffer, so a message longer than 511 characters is recorded cut off instead of
  // overrunning text.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  recorder.messages.push_back(text);
}

class TextReaderTest : public ::testing::Test {
 protected:
  // Each test gets a new fixture object, but the recorder outlives it and would still hold the
  // calls of the test before.
  void SetUp() override { recorder = Recorder(); }

  // Reads content as file "test.src" through the recording handler and reporter.
  int Read(const std::string& content, const char* section = "sarvo", bool startActive = true) {
    std::string path = dir_.File("test.src");
    WriteTextFile(path, content);
    HostStream stream = HostStream::OpenForReading(path);
    EXPECT_TRUE(stream);
    // The name given here is only the prefix for messages; the stream is already open on the full
    // path. That is why the expected texts say "test.src" without a directory.
    return ReadConfigStream(stream, "test.src", section, startActive, RecordingHandler,
                            RecordingReporter);
  }

  // The assignments handed to the handler, as "name|value".
  static std::vector<std::string> Assignments() {
    // Includes rejected assignments, because the handler records a call before it decides on its
    // answer.
    std::vector<std::string> result;
    for (const HandlerCall& call : recorder.calls) {
      if (call.assignment) result.push_back(call.name + "|" + call.value);
    }
    return result;
  }

  TempDir dir_;
};

// One input with the section to look for, whether reading starts inside that section, and the
// exact assignments and messages expected in order.
struct ReaderCase {
  const char* title;
  std::string content;
  const char* section;
  bool startActive;
  std::vector<std::string> assignments;
  std::vector<std::string> messages;
};

TEST_F(TextReaderTest, SplitsSectionsAndAssignments) {
  const std::string longValue(296, 'v');
  const ReaderCase cases[] = {
      {"only comments and blanks", "# one\n\n   \t\n  # two = 3\n", "sarvo", true, {}, {}},
      {"active at start", "A = 1\n%sarvo\nB = 2\n", "sarvo", true, {"A|1", "B|2"}, {}},
      {"inactive at start", "A = 1\nno equals\n%sarvo\nB = 2\n", "sarvo", false, {"B|2"}, {}},
      {"other section switches off",
       "%sarvo\nA = 1\n%other\nB = 2\nbad\n%SARVO\nC = 3\n",
       "sarvo",
       false,
       {"A|1", "C|3"},
       {}},
      {"percent alone keeps the flag",
       "%sarvo\nA = 1\n%\nB = 2\n%other\nC = 3\n%\t\r\nD = 4\n",
       "sarvo",
       false,
       {"A|1", "B|2"},
       {}},
      {"blanks after percent", "%  sarvo\nA = 1\n", "sarvo", false, {"A|1"}, {}},
      {"upper-case header", "%SARVO\nA = 1\n", "sarvo", false, {"A|1"}, {}},
      {"indented header, text after the name",
       "  %\tSarvo  more words\nA = 1\n",
       "sarvo",
       false,
       {"A|1"},
       {}},
      {"header name must match whole", "%sarvox\nA = 1\n%sarv\nB = 2\n", "sarvo", false, {}, {}},
      {"section name compared ignoring case",
       "%QuillMore\nA = 1\n",
       "QUILLMORE",
       false,
       {"A|1"},
       {}},
      {"later equals signs belong to the value",
       "Name = a = b\n",
       "sarvo",
       true,
       {"Name|a = b"},
       {}},
      {"missing value",
       "Name =\nOther =  \t\n",
       "sarvo",
       true,
       {},
       {"test.src: expecting value to assign at line 1",
        "test.src: expecting value to assign at line 2"}},
      {"missing name",
       "= 5\n  \t= 5\n",
       "sarvo",
       true,
       {},
       {"test.src: expecting parameter name to assign to at line 1",
        "test.src: expecting parameter name to assign to at line 2"}},
      {"equals sign alone",
       "=\n",
       "sarvo",
       true,
       {},
       {"test.src: expecting value to assign at line 1"}},
      {"no equals sign",
       "A = 1\nJust words\nB = 2\n",
       "sarvo",
       true,
       {"A|1", "B|2"},
       {"test.src: expected assignment at line 2"}},
      {"comments are whole lines only",
       "   # text\nName = 5 # text\n",
       "sarvo",
       true,
       {"Name|5 # text"},
       {}},
      {"name and value trimmed",
       "  Some Name \t=\t value  words \v\f\n",
       "sarvo",
       true,
       {"Some Name|value  words"},
       {}},
      {"carriage return line ends",
       "%sarvo\r\nA = 1\r\n\r\nB=2\r\n",
       "sarvo",
       false,
       {"A|1", "B|2"},
       {}},
      {"no final newline", "A = 1\nB = 2", "sarvo", true, {"A|1", "B|2"}, {}},
      {"zero byte ends the line",
       "A = 1\0C = 3\n\0B = 2\nD\0 = 4\n"s,
       "sarvo",
       true,
       {"A|1"},
       {"test.src: expected assignment at line 3"}},
      {"non-ASCII bytes",
       "\xC3\xA9t\xE9 = \xFF\xA0\n%\xE9t\xE9\nA = 1\n",
       "sarvo",
       true,
       {"\xC3\xA9t\xE9|\xFF\xA0"},
       {}},
      {"300-character line counts as two lines",
       "X = " + longValue + "\nbad\n",
       "sarvo",
       true,
       {"X|" + std::string(250, 'v')},
       {"test.src: expected assignment at line 2", "test.src: expected assignment at line 3"}},
      {"254 characters and the newline",
       std::string(254, 'y') + "\nbad\n",
       "sarvo",
       true,
       {},
       {"test.src: expected assignment at line 1", "test.src: expected assignment at line 3"}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.title);
    // SetUp runs once for the whole table, so each row has to clear what the previous one
    // recorded.
    recorder = Recorder();
    // The result is 1 even for rows with messages: a malformed line does not make the read fail.
    EXPECT_EQ(Read(c.content, c.section, c.startActive), 1);
    EXPECT_EQ(Assignments(), c.assignments);
    EXPECT_EQ(recorder.messages, c.messages);
  }
}

// Comments, blanks, headers and lines outside the section also reach the handler, with null name
// and value. The raw text must be whole, newline included, although the same line has been split
// into name and value. Tokenizing each value checks that the reader does not depend on strtok's
// hidden state or on its texts surviving the call.
TEST_F(TextReaderTest, HandlerSeesEveryLineWithItsRawText) {
  recorder.tokenizeValues = true;
  const std::string content =
      "early = 1\n"
      "\n"
      "# note\n"
      "% wanted\n"
      "Name = a b c\n"
      "no assignment\n"
      "% other\n"
      "inactive = 2\n"
      "%WANTED\n"
      "Last=z y";
  EXPECT_EQ(Read(content, "wanted", false), 1);
  const std::vector<HandlerCall> expected = {
      {false, "", "", "early = 1\n"},
      {false, "", "", "\n"},
      {false, "", "", "# note\n"},
      {false, "", "", "% wanted\n"},
      {true, "Name", "a b c", "Name = a b c\n"},
      {false, "", "", "% other\n"},
      {false, "", "", "inactive = 2\n"},
      {false, "", "", "%WANTED\n"},
      {true, "Last", "z y", "Last=z y"},
  };
  // Stops the test on a mismatch, as the loop below indexes the recorded calls by the expected
  // count.
  ASSERT_EQ(recorder.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorder.calls[i].assignment, expected[i].assignment);
    EXPECT_EQ(recorder.calls[i].name, expected[i].name);
    EXPECT_EQ(recorder.calls[i].value, expected[i].value);
    EXPECT_EQ(recorder.calls[i].raw, expected[i].raw);
  }
  // The line without "=" was reported and did not reach the handler.
  EXPECT_EQ(recorder.messages, std::vector<std::string>{"test.src: expected assignment at line 6"});
}

TEST_F(TextReaderTest, RejectedAssignmentIsReportedAndReadingGoesOn) {
  recorder.rejectedNames = {"Bad"};
  EXPECT_EQ(Read("Good = 1\nBad = 2\n\nBad = 3\nGood = 4\n"), 1);
  EXPECT_EQ(Assignments(), (std::vector<std::string>{"Good|1", "Bad|2", "Bad|3", "Good|4"}));
  EXPECT_EQ(recorder.messages, (std::vector<std::string>{"test.src: parameter error at line 2",
                                                         "test.src: parameter error at line 4"}));
}

TEST_F(TextReaderTest, EmptyFileReadsToTheEnd) {
  // An empty file counts as read to its end, giving 1 and no message, unlike the stream in
  // ReadFailureIsReported that yields 0.
  EXPECT_EQ(Read(""), 1);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(recorder.messages.empty());
}

// While it lives: the fault seam fails every read of a path holding
// "test.src", the game directory is directory, and fatal stops throw.
class FailingReads {
 public:
  // The game directory is set so that OpenInputFile finds the test's own file under
  // FilePlace::Game.
  explicit FailingReads(const std::string& directory) {
    SetGameDirectory(directory);
    SetFatalHandler(testing::ThrowOnFatal);
    testing::FailOperationOn(IoOperation::Read, "test.src");
  }
  // These settings are global to the process and would leak into later tests. Fixed values are put
  // back, not the earlier ones, so two of these objects must not overlap.
  ~FailingReads() {
    SetIoFaultHook(nullptr);
    SetFatalHandler(nullptr);
    SetGameDirectory(".");
  }
};

TEST_F(TextReaderTest, ReadFailureIsReported) {
  const std::string path = dir_.File("test.src");
  WriteTextFile(path, "%sarvo\nA = 1\nB = 2\n");
  {
    // Lives only in this block, because the checks after it read the same path again and need the
    // failures gone.
    FailingReads failing(dir_.path());
    // A text file is read whole when it is opened: a read the system fails
    // gives no stream, never the lines read so far as if the file ended.
    errno = 0;
    HostStream direct = HostStream::OpenForReading(path);
    EXPECT_FALSE(direct);
    EXPECT_EQ(errno, EIO);
    // The configuration files are opened as input files, which stop with
    // the path and the system's reason before the reader sees a line.
    std::string out = testing::OutputOf(
        [] { EXPECT_THROW(OpenInputFile("test.src", FilePlace::Game), testing::FatalStop); });
    EXPECT_EQ(out, "Error: unable to read '" + path + "': Input/output error\n");
  }
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(recorder.messages.empty());
  // A stream that gives no line before its end (one open for update) is
  // reported by the reader itself, which then stops.
  HostStream update = HostStream::OpenForWriting(path, HostStream::Mode::Update, false, true);
  ASSERT_TRUE(update);
  // 0 means the reader gave up, in contrast to the 1 returned after malformed lines.
  EXPECT_EQ(
      ReadConfigStream(update, "test.src", "sarvo", true, RecordingHandler, RecordingReporter), 0);
  EXPECT_EQ(recorder.messages, std::vector<std::string>{"test.src: unable to read file at line 1"});
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(update.Close(), 1);
  // Neither opening for update nor the failed read may change the file.
  EXPECT_EQ(testing::ReadTextFile(path), "%sarvo\nA = 1\nB = 2\n");
}

TEST_F(TextReaderTest, ParseConfigSectionReportsErrorsOnTheConsole) {
  std::string path = dir_.File("settings.src");
  WriteTextFile(path, "%main\nA = 1\nB\n= 2\nC =\n");
  HostStream stream = HostStream::OpenForReading(path);
  ASSERT_TRUE(stream);
  recorder.rejectedNames = {"A"};
  ::testing::internal::CaptureStdout();
  // No reporter is passed: this function prints the messages itself, on standard output, with
  // "Error: " in front and a newline after. The section is "%main" in the file, so the match
  // ignores case here too.
  EXPECT_EQ(ParseConfigSection(stream, "settings.src", "MAIN", false, RecordingHandler), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: settings.src: parameter error at line 2\n"
            "Error: settings.src: expected assignment at line 3\n"
            "Error: settings.src: expecting parameter name to assign to at line 4\n"
            "Error: settings.src: expecting value to assign at line 5\n");
}

TEST_F(TextReaderTest, SilentReporterPrintsNothing) {
  std::string path = dir_.File("quiet.src");
  WriteTextFile(path, "no assignment\n= 1\nA =\n");
  HostStream stream = HostStream::OpenForReading(path);
  ASSERT_TRUE(stream);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The three lines are still malformed and the result is still 1; only the messages are dropped.
  EXPECT_EQ(ReadConfigStream(stream, "quiet.src", "x", true, RecordingHandler, SilentReporter), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Number of lines the reader sees in content: pieces of at most 254
// characters, each ending at a line feed, the limit or the end.
std::size_t CountReaderLines(const std::string& content) {
  std::size_t lines = 0;
  std::size_t position = 0;
  while (position < content.size()) {
    std::size_t end = position;
    // The newline counts towards the 254. A line of 253 characters and its newline is one piece,
    // while 254 characters and a newline make two. A zero byte does not end a piece.
    while (end < content.size() && end - position < 254) {
      if (content[end++] == '\n') break;
    }
    position = end;
    ++lines;
  }
  return lines;
}

// Every line ends in exactly one handler call or one message (the
// recording handler accepts everything).
void ExpectOneOutcomePerLine(const std::string& content) {
  // A rejected assignment would be counted twice, once as a call and once as a message, so
  // rejectedNames must stay empty here.
  EXPECT_EQ(recorder.calls.size() + recorder.messages.size(), CountReaderLines(content));
}

TEST_F(TextReaderTest, EveryTruncationReadsCleanly) {
  const std::string content =
      "# settings\n"
      "before = 0\n"
      "%  sarvo\r\n"
      "GameName = A game = with equals\n"
      "Missing =\n"
      "= nameless\n"
      "words only\n"
      "%\n"
      "Next=1 # not a comment\n" +
      std::string(300, 'w') + "\n%other\nHidden = 1\n%SARVO\nTail = end";
  for (std::size_t length = 0; length <= content.size(); ++length) {
    SCOPED_TRACE(length);
    recorder = Recorder();
    std::string prefix = content.substr(0, length);
    ASSERT_EQ(Read(prefix, "sarvo", false), 1);
    ExpectOneOutcomePerLine(prefix);
  }
  EXPECT_EQ(Assignments(), (std::vector<std::string>{"GameName|A game = with equals",
                                                     "Next|1 # not a comment", "Tail|end"}));
  EXPECT_EQ(recorder.messages,
            (std::vector<std::string>{"test.src: expecting value to assign at line 5",
                                      "test.src: expecting parameter name to assign to at line 6",
                                      "test.src: expected assignment at line 7",
                                      "test.src: expected assignment at line 10",
                                      "test.src: expected assignment at line 11"}));
}

TEST_F(TextReaderTest, ArbitraryBytesEndInMessagesOrHandlerCalls) {
  // Bytes drawn mostly from the characters the reader cares about.
  const char alphabet[] = {'%',  '=', '#', ' ',    '\t',   '\r', '\n',
                           '\0', 'a', 'S', '\xff', '\x80', '\v', '\f'};
  // The fixed seed gives the same inputs in every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string content;
    std::size_t length = random() % 700;
    for (std::size_t i = 0; i < length; ++i) {
      // A quarter of the bytes can be anything. The alphabet is a list of characters, not a string
      // literal, so sizeof counts just its entries and its zero byte is a deliberate one.
      content += (random() % 4 == 0) ? static_cast<char>(random() % 256)
                                     : alphabet[random() % sizeof alphabet];
    }
    recorder = Recorder();
    // The section is "S" because that letter is in the alphabet, so matching headers can turn up
    // by chance.
    ASSERT_EQ(Read(content, "S", random() % 2 == 0), 1);
    ExpectOneOutcomePerLine(content);
    for (const HandlerCall& call : recorder.calls) {
      EXPECT_LE(call.raw.size(), 254u);
      if (call.assignment) {
        // A missing name or value must end in a message, so an assignment that reaches the handler
        // has text in both.
        EXPECT_FALSE(call.name.empty() || call.value.empty());
      }
    }
  }
}

// The capitals at the start of a list word are the shortest abbreviation accepted; further letters
// must match, and case in the input is ignored. The result is the word's position from 0, or -1.
// So "est" gives 7 for EStonian, "E" is too short for any language, and "NEWE" falls one letter
// short of NEWENglish. Extra characters, even a trailing blank, prevent a match.
TEST(MatchKeywordTest, Examples) {
  const char* const kBoolean = "False True No Yes";
  const char* const kLanguage =
      "ENglish German French Spanish Italian Dutch Russian EStonian NEWENglish Polish";
  const char* const kQueue = "PALs Fifo PBPs";
  struct Case {
    const char* word;
    const char* list;
    int expected;
  } cases[] = {
      {"yes", kBoolean, 3},        {"Y", kBoolean, 3},        {"YE", kBoolean, 3},
      {"Yesterday", kBoolean, -1}, {"f", kBoolean, 0},        {"TRUE", kBoolean, 1},
      {"n", kBoolean, 2},          {"x", kBoolean, -1},       {"E", kLanguage, -1},
      {"en", kLanguage, 0},        {"english", kLanguage, 0}, {"ENGLISHX", kLanguage, -1},
      {"est", kLanguage, 7},       {"es", kLanguage, 7},      {"g", kLanguage, 1},
      {"NEWE", kLanguage, -1},     {"newen", kLanguage, 8},   {"NewEnglish", kLanguage, 8},
      {"P", kLanguage, 9},         {"PAL", kQueue, 0},        {"pa", kQueue, -1},
      {"pals", kQueue, 0},         {"PB", kQueue, -1},        {"pbp", kQueue, 2},
      {"Fifo", kQueue, 1},         {"P", kQueue, -1},         {"Yes ", kBoolean, -1},
      {"", kBoolean, -1},          {"", kLanguage, -1},       {"", kQueue, -1},
      {nullptr, kBoolean, -1},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so the row without a word gets a
    // substitute text.
    SCOPED_TRACE(std::string(c.word ? c.word : "(none)") + " in " + c.list);
    EXPECT_EQ(MatchKeyword(c.word, c.list), c.expected);
  }
}

// The result points into the caller's own text, or is null when there is nothing but white space.
// Byte 0xA0 counts as text, not as a blank.
TEST(SkipBlanksTest, FindsFirstNonWhiteSpace) {
  struct Case {
    const char* text;
    int offset;  // -1: nothing
  } cases[] = {
      {"", -1}, {" \t\n\v\f\r", -1}, {"x", 0}, {"  x y ", 2}, {"\r\nz", 2}, {"\xA0x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string copy = c.text;
    char* found = SkipBlanks(copy.data());
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, copy.data() + c.offset);
    }
  }
  EXPECT_EQ(SkipBlanks(nullptr), nullptr);
}

// Trimming works in place and leaves leading blanks alone; a text of blanks only becomes empty.
TEST(TrimTrailingBlanksTest, CutsTrailingWhiteSpace) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""}, {"   ", ""}, {"abc \t\r\n\v\f", "abc"}, {" a b ", " a b"}, {"x\xA0", "x\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string copy = c.text;
    // Writing zero bytes through data() does not change copy.size(). For "abc" with six blanks the
    // size stays 9, so the loop below can check positions 3 to 8.
    TrimTrailingBlanks(copy.data());
    EXPECT_STREQ(copy.c_str(), c.expected);
    // The cut characters are overwritten with zero bytes.
    for (std::size_t i = std::strlen(c.expected); i < copy.size(); ++i) EXPECT_EQ(copy[i], '\0');
  }
}

}  // namespace
}  // namespace quillmore
