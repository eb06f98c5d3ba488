// The layer checker quillmore-layers, run over small trees in a temporary
// directory and over a copy of the product code with upward includes added.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testing.h"

namespace quillmore::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;  // path, contents

// A tree of files (folders made as needed) with its table in "layers.txt".
class Tree {
 public:
  Tree(const std::string& table, const Files& files) {
    WriteTextFile(dir_.File("layers.txt"), table);
    for (const auto& [path, contents] : files) Add(path, contents);
  }
  void Add(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(dir_.File(path)).parent_path());
    WriteTextFile(dir_.File(path), contents);
  }
  ProgramResult Check() const {
    return RunProgram(ProgramPath("quillmore-layers"), {dir_.File("layers.txt"), dir_.path()});
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The checker's message for an include of `include` at `where` (file:line)
// that points up from the table line `from` to the line `to`.
std::string PointsUp(const std::string& where, const std::string& include, const std::string& from,
                     int fromLine, const std::string& to, int toLine) {
  return where + ": includes \"" + include + "\": " + from + " -> " + to +
         " points up (layers.txt lists " + to + " on line " + std::to_string(toLine) + ", above " +
         from + " on line " + std::to_string(fromLine) + ")\n";
}

constexpr char kThreeLayers[] =
    "# highest first\n"
    "addon/     the top\n"
    "config/\n"
    "runtime/   the bottom\n";

TEST(LayerCheck, DownwardAndSameFolderIncludesPass) {
  Tree tree(kThreeLayers, {{"addon/entry.cpp",
                            "#include \"addon/entry.h\"\n#include <vector>\n"
                            "#include \"config/options.h\"\n#include \"runtime/files.h\"\n"},
                           {"addon/entry.h", "#include \"runtime/files.h\"\n"},
                           {"config/options.h", "  #  include \"runtime/files.h\"  // why\n"},
                           {"runtime/files.h", "#include <cstdio>\n"}});
  ProgramResult result = tree.Check();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "quillmore-layers: 5 includes of 4 files point down the 3 lines of layers.txt\n");
}

TEST(LayerCheck, AnUpwardIncludeFailsNamingFileLineAndArrow) {
  Tree tree(kThreeLayers, {{"addon/entry.h", ""},
                           {"config/options.h", ""},
                           {"runtime/files.cpp",
                            "#include \"runtime/files.h\"\n\n#include \"config/options.h\"\n"},
                           {"runtime/files.h", ""}});
  ProgramResult result = tree.Check();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            PointsUp("runtime/files.cpp:3", "config/options.h", "runtime/", 4, "config/", 3) +
                "quillmore-layers: 1 fault in 4 files\n");
}

// The whole file counts, not only its head: an include after code, in a
// branch of the preprocessor, or after a carriage-return line end.
TEST(LayerCheck, AnIncludeDeepInAFileCounts) {
  std::string body = "#include \"runtime/files.h\"\n\nnamespace q {\n";
  for (int i = 0; i < 200; ++i) body += "int f" + std::to_string(i) + "() { return 0; }\n";
  body += "}  // namespace q\n#if 0\n#include \"addon/entry.h\"\n#endif\n";
  body += "int g();\r\n#include \"config/options.h\"\r\n";
  Tree tree(kThreeLayers,
            {{"addon/entry.h", ""}, {"config/options.h", ""}, {"runtime/files.h", ""}});
  tree.Add("runtime/files.cpp", body);
  ProgramResult result = tree.Check();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            PointsUp("runtime/files.cpp:206", "addon/entry.h", "runtime/", 4, "addon/", 2) +
                PointsUp("runtime/files.cpp:209", "config/options.h", "runtime/", 4, "config/", 3) +
                "quillmore-layers: 2 faults in 4 files\n");
}

// A module (or a single file) listed on its own is judged at its own line,
// both as the one who includes and as the one included; the rest of its
// folder stays at the folder's line.
TEST(LayerCheck, AModuleListedOnItsOwnIsJudgedAtItsOwnLevel) {
  const char* table =
      "addon/\n"
      "runtime/sequence     the sequence names every reader\n"
      "runtime/start.cpp    the start fills the configuration\n"
      "config/\n"
      "runtime/\n";
  Files files = {
      {"addon/entry.cpp", "#include \"runtime/sequence.h\"\n"},
      {"runtime/sequence.h", ""},
      {"runtime/sequence.cpp", "#include \"runtime/sequence.h\"\n#include \"config/options.h\"\n"},
      {"runtime/start.cpp", "#include \"runtime/start.h\"\n#include \"config/options.h\"\n"},
      {"runtime/start.h", ""},
      {"config/options.h", "#include \"runtime/start.h\"\n"},
      {"runtime/files.h", ""}};
  {
    Tree tree(table, files);
    ProgramResult result = tree.Check();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "quillmore-layers: 6 includes of 7 files point down the 5 lines of layers.txt\n");
  }
  // The same includes from files that are not listed on their own point up.
  files.push_back(
      {"runtime/files.cpp", "#include \"runtime/files.h\"\n#include \"config/options.h\"\n"});
  files.push_back({"config/options.cpp", "#include \"runtime/sequence.h\"\n"});
  files.push_back({"config/other.cpp", "#include \"runtime/start.cpp\"\n"});
  Tree tree(table, files);
  ProgramResult result = tree.Check();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      PointsUp("config/options.cpp:1", "runtime/sequence.h", "config/", 4, "runtime/sequence", 2) +
          PointsUp("config/other.cpp:1", "runtime/start.cpp", "config/", 4, "runtime/start.cpp",
                   3) +
          PointsUp("runtime/files.cpp:2", "config/options.h", "runtime/", 5, "config/", 4) +
          "quillmore-layers: 3 faults in 10 files\n");
}

// Includes are found as the compiler finds them: quoted ones beside the
// including file first, and project folders in angle brackets count too.
TEST(LayerCheck, IncludesAreResolvedAsTheCompilerFindsThem) {
  Tree tree(kThreeLayers, {{"addon/entry.h", ""},
                           {"config/options.h", ""},
                           {"runtime/files.h", ""},
                           {"runtime/files.cpp",
                            "#include \"files.h\"\n"
                            "#include \"../addon/entry.h\"\n"
                            "#include <addon/entry.h>\n"
                            "#include <string>\n"
                            "// #include \"addon/entry.h\" is a comment\n"
                            "const char* k = \"#include \\\"addon/entry.h\\\"\";\n"}});
  ProgramResult result = tree.Check();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            PointsUp("runtime/files.cpp:2", "../addon/entry.h", "runtime/", 4, "addon/", 2) +
                PointsUp("runtime/files.cpp:3", "addon/entry.h", "runtime/", 4, "addon/", 2) +
                "quillmore-layers: 2 faults in 4 files\n");
}

// What the table cannot judge is a fault too: an include of a folder it does
// not list (the tests, a path out of the tree), a file of no line, a line
// that names no file.
TEST(LayerCheck, WhatTheTableDoesNotNameFails) {
  Tree tree(
      "addon/\nruntime/sequence\nruntime/turnstamp\nconfig/\n",
      {{"addon/entry.cpp", "#include \"tests/support/testing.h\"\n#include \"../outside.h\"\n"},
       {"runtime/sequence.cpp", ""},
       {"runtime/files.cpp", ""},
       {"config/notes.txt", "#include \"addon/entry.h\"\n"},
       {"config/options.h", ""}});
  ProgramResult result = tree.Check();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "addon/entry.cpp:1: includes \"tests/support/testing.h\", which no line of layers.txt "
            "names\n"
            "addon/entry.cpp:2: includes \"../outside.h\", which no line of layers.txt names\n"
            "runtime/files.cpp: belongs to no line of layers.txt\n" +
                tree.path() + "/layers.txt:3: 'runtime/turnstamp' names no source file\n" +
                "quillmore-layers: 4 faults in 4 files\n");
}

TEST(LayerCheck, ATableThatCannotBeReadStopsWithStatusTwo) {
  struct Case {
    const char* table;
    const char* message;
  };
  const Case cases[] = {
      {"addon/\nruntime/\naddon/  again\n",
       "/layers.txt:3: 'addon/' is listed twice (first on line 1)\n"},
      {"addon/\n../runtime/\n",
       "/layers.txt:2: '../runtime/' is no folder (\"name/\"), module or file name\n"},
      {"/usr/include/\n",
       "/layers.txt:1: '/usr/include/' is no folder (\"name/\"), module or file name\n"},
      {"# only a comment\n\n", "/layers.txt: the table lists no folder\n"},
  };
  for (const Case& c : cases) {
    Tree tree(c.table, {{"addon/entry.h", ""}, {"runtime/files.h", ""}});
    ProgramResult result = tree.Check();
    EXPECT_EQ(result.status, 2) << c.table;
    EXPECT_EQ(result.err, tree.path() + c.message) << c.table;
    EXPECT_EQ(result.out, "");
  }
  ProgramResult missing =
      RunProgram(ProgramPath("quillmore-layers"), {"/nonexistent/layers.txt", "/nonexistent"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "quillmore-layers: cannot read the table '/nonexistent/layers.txt'\n");
  ProgramResult usage = RunProgram(ProgramPath("quillmore-layers"), {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: quillmore-layers TABLE ROOT\n");
}

// The repository's own table over a copy of the product code: an include up
// from each layer to the next (runtime/memory.cpp of the add-on's entry
// among them) is refused, each with its own message. (Whether the code as it
// stands passes is the test Layers.ProductIncludesPointDown.)
TEST(LayerCheck, TheRepositoryTableRefusesAnUpwardIncludeFromEachLayer) {
  TempDir copy;
  const fs::path source = QUILLMORE_SOURCE_DIR;
  fs::copy_file(source / "layers.txt", copy.File("layers.txt"));
  for (const char* folder :
       {"runtime", "config", "gamedata", "hostfiles", "addon", "sample", "programs"})
    fs::copy(source / folder, copy.File(folder), fs::copy_options::recursive);

  struct Arrow {
    const char* file;
    const char* include;
    const char* arrow;
  };
  const Arrow arrows[] = {
      {"runtime/memory.cpp", "addon/entry.h", "runtime/ -> addon/"},
      {"runtime/files.cpp", "gamedata/codec.h", "runtime/ -> gamedata/codec"},
      {"gamedata/codec.cpp", "config/hostconfig.h", "gamedata/codec -> config/"},
      {"config/hostconfig.cpp", "runtime/playeroptions.h", "config/ -> runtime/playeroptions"},
      {"gamedata/planets.cpp", "runtime/turnstamp.h", "gamedata/ -> runtime/turnstamp"},
      {"runtime/turnstamp.cpp", "hostfiles/auxdata.h", "runtime/turnstamp -> hostfiles/auxdata"},
      {"hostfiles/auxdata.cpp", "config/hullfunc.h", "hostfiles/auxdata -> config/hullfunc"},
      {"config/hullfunc.cpp", "hostfiles/cloak.h", "config/hullfunc -> hostfiles/"},
      {"hostfiles/messages.cpp", "runtime/sequence.h", "hostfiles/ -> runtime/sequence"},
      {"runtime/sequence.cpp", "addon/entry.h", "runtime/sequence -> addon/"},
      {"addon/entry.cpp", "sample/samplegame.h", "addon/ -> sample/"},
      {"sample/samplegame.cpp", "programs/quillmore.cpp", "sample/ -> programs/"},
  };
  for (const Arrow& arrow : arrows) {
    std::string text = ReadTextFile(copy.File(arrow.file));
    ASSERT_FALSE(text.empty()) << arrow.file;
    WriteTextFile(copy.File(arrow.file), text + "#include \"" + arrow.include + "\"\n");
  }
  ProgramResult result =
      RunProgram(ProgramPath("quillmore-layers"), {copy.File("layers.txt"), copy.path()});
  EXPECT_EQ(result.status, 1);
  for (const Arrow& arrow : arrows) {
    std::string text = ReadTextFile(copy.File(arrow.file));
    std::string line = std::to_string(std::count(text.begin(), text.end(), '\n'));
    EXPECT_NE(result.err.find(std::string(arrow.file) + ":" + line + ": includes \"" +
                              arrow.include + "\": " + arrow.arrow + " points up"),
              std::string::npos)
        << arrow.file << "\n"
        << result.err;
  }
}

}  // namespace
}  // namespace quillmore::testing
