// quillmore-layers: checks every include of the product code against the
// layer table.
//
//   quillmore-layers TABLE ROOT
//
// TABLE (layers.txt) lists folders ("addon/"), modules ("runtime/sequence",
// its .h and .cpp) and single files ("runtime/cleanup.cpp"), the highest
// layer first; "#" starts a comment, and the text after a line's name is its
// description. Every source and header file under the top folders the table
// names is read whole: each #include line anywhere in it, quoted or in angle
// brackets when it names such a folder, is mapped to the most specific line
// naming it (file, then module, then folder). An include must stay on its
// own line or point to a line below it.
//
// Prints one message per forbidden include ("FILE:LINE: ..."), per include
// that no line names, per file that belongs to no line and per line that
// names no file, on standard error.
// Exit status: 0 when every include points down, 1 when one does not (or a
// line names nothing), 2 when the table or the tree cannot be read.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One line of the table; rank 0 is the highest layer.
struct Layer {
  std::string name;
  int tableLine = 0;
  int rank = 0;
  int files = 0;  // product files that belong to it
};

struct Table {
  std::vector<Layer> layers;
  std::map<std::string, int> byName;  // name -> index into layers
  std::set<std::string> topFolders;   // the folders scanned
};

bool IsFolder(const std::string& name) { return name.back() == '/'; }

std::string_view Trim(std::string_view text) {
  const char* space = " \t\r";
  std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// A name is a relative path of plain components; a folder ends with '/'.
bool ValidName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::string_view rest = name;
  if (IsFolder(name)) rest.remove_suffix(1);
  if (rest.empty()) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = std::min(rest.find('/', start), rest.size());
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
        return false;
    start = end + 1;
  }
  return true;
}

bool ReadTable(const std::string& path, Table& table) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "quillmore-layers: cannot read the table '%s'\n", path.c_str());
    return false;
  }
  std::string text;
  bool ok = true;
  for (int number = 1; std::getline(in, text); ++number) {
    std::string_view line = Trim(std::string_view(text).substr(0, text.find('#')));
    if (line.empty()) continue;
    std::string name(line.substr(0, line.find_first_of(" \t")));
    if (!ValidName(name)) {
      std::fprintf(stderr, "%s:%d: '%s' is no folder (\"name/\"), module or file name\n",
                   path.c_str(), number, name.c_str());
      ok = false;
      continue;
    }
    if (table.byName.count(name) != 0) {
      std::fprintf(stderr, "%s:%d: '%s' is listed twice (first on line %d)\n", path.c_str(), number,
                   name.c_str(), table.layers[table.byName[name]].tableLine);
      ok = false;
      continue;
    }
    int rank = static_cast<int>(table.layers.size());
    table.byName[name] = rank;
    table.layers.push_back({name, number, rank, 0});
    table.topFolders.insert(name.substr(0, name.find('/')));
  }
  if (ok && table.layers.empty()) {
    std::fprintf(stderr, "%s: the table lists no folder\n", path.c_str());
    ok = false;
  }
  return ok;
}

// The line a file of the tree belongs to: its own path, its module (the path
// without its extension), then its folders from the deepest; nullptr when
// none is listed.
Layer* LayerOf(Table& table, const std::string& path) {
  std::vector<std::string> candidates = {path};
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    candidates.push_back(path.substr(0, dot));
  for (std::size_t at = slash; at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
    candidates.push_back(path.substr(0, at + 1));
  for (const std::string& candidate : candidates) {
    auto found = table.byName.find(candidate);
    if (found != table.byName.end()) return &table.layers[found->second];
  }
  return nullptr;
}

bool IsSource(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".c", ".cc", ".cpp", ".cxx",
                                                    ".h", ".hh", ".hpp", ".inc"};
  return kExtensions.count(path.extension().string()) != 0;
}

// The include a line holds: its path and whether it is quoted.
struct Include {
  std::string path;
  bool quoted = false;
};

std::optional<Include> IncludeOf(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '#') return std::nullopt;
  line = Trim(line.substr(1));
  constexpr std::string_view kInclude = "include";
  if (line.substr(0, kInclude.size()) != kInclude) return std::nullopt;
  line = Trim(line.substr(kInclude.size()));
  if (line.empty() || (line.front() != '"' && line.front() != '<')) return std::nullopt;
  char close = line.front() == '"' ? '"' : '>';
  std::size_t end = line.find(close, 1);
  if (end == std::string_view::npos) return std::nullopt;
  return Include{std::string(line.substr(1, end - 1)), close == '"'};
}

// The tree-relative path an include names, as the compiler finds it: beside
// the including file first (quoted includes), else from the root. Empty when
// it leaves the tree.
std::string Resolve(const fs::path& root, const std::string& file, const Include& include) {
  fs::path named(include.path);
  if (named.is_absolute()) return {};
  if (include.quoted) {
    fs::path beside = (fs::path(file).parent_path() / named).lexically_normal();
    std::error_code error;
    if (!beside.empty() && *beside.begin() != ".." && fs::exists(root / beside, error))
      return beside.generic_string();
  }
  fs::path normal = named.lexically_normal();
  if (normal.empty() || *normal.begin() == "..") return {};
  return normal.generic_string();
}

struct Counts {
  int files = 0;
  int includes = 0;
  int faults = 0;
};

void CheckFile(Table& table, const std::string& tableName, const fs::path& root,
               const std::string& file, std::istream& in, Counts& counts) {
  Layer* source = LayerOf(table, file);
  if (source == nullptr) {
    std::fprintf(stderr, "%s: belongs to no line of %s\n", file.c_str(), tableName.c_str());
    ++counts.faults;
    return;
  }
  ++source->files;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::optional<Include> include = IncludeOf(text);
    if (!include) continue;
    std::string target = Resolve(root, file, *include);
    std::string top = target.substr(0, target.find('/'));
    if (!include->quoted && (target.empty() || table.topFolders.count(top) == 0)) continue;
    ++counts.includes;
    Layer* layer = target.empty() ? nullptr : LayerOf(table, target);
    if (layer == nullptr) {
      std::fprintf(stderr, "%s:%d: includes \"%s\", which no line of %s names\n", file.c_str(),
                   number, include->path.c_str(), tableName.c_str());
      ++counts.faults;
    } else if (layer->rank < source->rank) {
      std::fprintf(stderr,
                   "%s:%d: includes \"%s\": %s -> %s points up (%s lists %s on line %d, above "
                   "%s on line %d)\n",
                   file.c_str(), number, include->path.c_str(), source->name.c_str(),
                   layer->name.c_str(), tableName.c_str(), layer->name.c_str(), layer->tableLine,
                   source->name.c_str(), source->tableLine);
      ++counts.faults;
    }
  }
}

// Every source file under the table's top folders, sorted.
bool ProductFiles(const Table& table, const fs::path& root, std::vector<std::string>& files) {
  std::error_code error;
  for (const std::string& top : table.topFolders) {
    if (!fs::is_directory(root / top, error)) continue;  // its lines then name nothing
    fs::recursive_directory_iterator it(root / top, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && IsSource(it->path()))
        files.push_back(it->path().lexically_relative(root).generic_string());
    }
    if (error) {
      std::fprintf(stderr, "quillmore-layers: cannot list '%s': %s\n", (root / top).c_str(),
                   error.message().c_str());
      return false;
    }
  }
  std::sort(files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmore-layers TABLE ROOT\n");
    return 2;
  }
  std::string tablePath = argv[1];
  fs::path root = argv[2];
  Table table;
  if (!ReadTable(tablePath, table)) return 2;
  std::vector<std::string> files;
  if (!ProductFiles(table, root, files)) return 2;

  Counts counts;
  for (const std::string& file : files) {
    std::ifstream in(root / file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quillmore-layers: cannot read '%s'\n", (root / file).c_str());
      return 2;
    }
    ++counts.files;
    CheckFile(table, fs::path(tablePath).filename().string(), root, file, in, counts);
  }
  for (const Layer& layer : table.layers) {
    if (layer.files != 0) continue;
    std::fprintf(stderr, "%s:%d: '%s' names no source file\n", tablePath.c_str(), layer.tableLine,
                 layer.name.c_str());
    ++counts.faults;
  }
  if (counts.faults != 0) {
    std::fprintf(stderr, "quillmore-layers: %d fault%s in %d files\n", counts.faults,
                 counts.faults == 1 ? "" : "s", counts.files);
    return 1;
  }
  std::printf("quillmore-layers: %d includes of %d files point down the %zu lines of %s\n",
              counts.includes, counts.files, table.layers.size(),
              fs::path(tablePath).filename().c_str());
  return 0;
}
