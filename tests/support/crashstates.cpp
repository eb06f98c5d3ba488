/*
 * Works out which directory contents a power loss could leave behind, from the record of one run.
 * ParseCrashTrace turns the record into a starting state, a list of operations and the cuts, the
 * points at which power may fail. PowerLossStates finds for each cut which operations a sync had
 * made durable, replays the others as kept or lost, and collects the distinct results, with file
 * bytes held in one shared pool. CrashStates then puts a chosen state on disk or describes how it
 * came about.
 */
#include "tests/support/crashstates.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace quillmore::testing {
namespace {

// Reads the record entry by entry.
class RecordReader {
 public:
  // Keeps a reference, so the record has to outlive the reader. A method that answers false may
  // already have moved past characters and does not go back; a false answer has to end the parse.
  explicit RecordReader(const std::string& record) : record_(record) {}
  bool AtEnd() const { return at_ >= record_.size(); }
  char Letter() { return at_ < record_.size() ? record_[at_++] : '\0'; }
  bool Space() { return at_ < record_.size() && record_[at_++] == ' '; }
  bool LineEnd() { return at_ < record_.size() && record_[at_++] == '\n'; }
  bool Number(uint64_t& value) {
    std::size_t start = at_;
    value = 0;
    while (at_ < record_.size() && record_[at_] >= '0' && record_[at_] <= '9') {
      value = value * 10 + static_cast<uint64_t>(record_[at_++] - '0');
    }
    return at_ > start;
  }
  bool Word(std::string& word) {
    std::size_t start = at_;
    while (at_ < record_.size() && record_[at_] != ' ' && record_[at_] != '\n') ++at_;
    word = record_.substr(start, at_ - start);
    return at_ > start;
  }
  bool Bytes(uint64_t n, std::string& bytes) {
    if (record_.size() - at_ < n) return false;
    bytes = record_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  // <length>:<bytes>
  bool Text(std::string& text) {
    // The length in front lets a name hold spaces, colons or line feeds: 9:pdata.hst reads as
    // pdata.hst.
    uint64_t n = 0;
    return Number(n) && at_ < record_.size() && record_[at_++] == ':' && Bytes(n, text);
  }

 private:
  const std::string& record_;
  std::size_t at_ = 0;
};

// The record as it is read: the directory now, and the changes since the
// last entry that closed a piece of it.
struct Parser {
  Parser(CrashTrace& into, const std::string& shownFrom) : trace(into), directory(shownFrom) {}
  CrashTrace& trace;
  std::string directory;
  // Set at the entry S. Until then Close() folds changes into the starting state; from then on it
  // also records them as operations.
  bool started = false;
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> contents;
  std::map<uint64_t, int> fileNumbers;  // small numbers for messages
  // An inode of 0 means that the name is gone. The data changes carry a file's whole new contents,
  // not just the part written.
  std::vector<std::pair<std::string, uint64_t>> nameChanges;
  std::vector<std::pair<uint64_t, std::string>> dataChanges;

  std::string Relative(const std::string& path) const {
    if (path == directory) return "the directory";
    // The slash is part of the comparison, so for the directory /d/game the path /d/game2/a is not
    // taken to be inside it.
    if (path.compare(0, directory.size() + 1, directory + "/") == 0) {
      return "'" + path.substr(directory.size() + 1) + "'";
    }
    return "'" + path + "'";
  }

  std::string FileName(uint64_t inode) {
    if (fileNumbers.count(inode) == 0) {
      int number = static_cast<int>(fileNumbers.size()) + 1;
      fileNumbers[inode] = number;
    }
    return "file " + std::to_string(fileNumbers[inode]);
  }

  // A name the file has now, for messages.
  std::string Called(uint64_t inode) {
    // A file with several names is called by the first in sorted order; one without a name, such
    // as an unlinked file still written to, goes by its number.
    for (const auto& [name, file] : names) {
      if (file == inode) return "'" + name + "' (" + FileName(inode) + ")";
    }
    return FileName(inode);
  }

  // Has to run before names takes in the changes, since it looks there for a name the file already
  // had. The vector old matches entries by position, with 0 for a name that did not exist.
  std::string NamesLabel(const std::vector<std::pair<std::string, uint64_t>>& entries,
                         const std::vector<uint64_t>& old) {
    if (entries.size() == 1) {
      const auto& [name, now] = entries[0];
      if (now == 0) return "unlink '" + name + "'";
      for (const auto& [other, file] : names) {
        if (file == now && other != name) return "link '" + other + "' as '" + name + "'";
      }
      if (old[0] == 0) return "create '" + name + "' (" + FileName(now) + ")";
      return "'" + name + "' made to name " + FileName(now);
    }
    if (entries.size() == 2) {
      // Either entry may be the source. If 'a' goes from 5 to 0 and 'b' from 0 to 5, the label is
      // rename 'a' to 'b'; had 'b' been 7 before, it would say over.
      for (int from = 0; from < 2; ++from) {
        int to = 1 - from;
        if (entries[from].second == 0 && entries[to].second == old[from] && old[from] != 0) {
          return "rename '" + entries[from].first + (old[to] != 0 ? "' over '" : "' to '") +
                 entries[to].first + "'";
        }
      }
      if (entries[0].second == old[1] && entries[1].second == old[0]) {
        return "exchange '" + entries[0].first + "' and '" + entries[1].first + "'";
      }
    }
    std::string label = "names changed together:";
    for (const auto& [name, now] : entries) {
      label += " '" + name + "' " + (now == 0 ? std::string("removed") : "-> " + FileName(now));
    }
    return label;
  }

  // Turns the changes since the last closing entry into operations.
  void Close() {
    if (!started) {
      for (const auto& [name, inode] : nameChanges) {
        if (inode == 0) {
          names.erase(name);
        } else {
          names[name] = inode;
        }
      }
      for (const auto& [inode, bytes] : dataChanges) contents[inode] = bytes;
      nameChanges.clear();
      dataChanges.clear();
      return;
    }
    // Names that share a file change together (a rename, an exchange).
    std::size_t n = nameChanges.size();
    std::vector<uint64_t> old(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto found = names.find(nameChanges[i].first);
      old[i] = found == names.end() ? 0 : found->second;
    }
    std::vector<std::size_t> group(n);
    std::iota(group.begin(), group.end(), 0);
    auto root = [&](std::size_t i) {
      while (group[i] != i) i = group[i];
      return i;
    };
    auto shares = [&](std::size_t i, std::size_t j) {
      // 0 is no file, so it must not tie names together: creating one file and unlinking another
      // both involve a 0 but are separate operations.
      for (uint64_t a : {old[i], nameChanges[i].second}) {
        for (uint64_t b : {old[j], nameChanges[j].second}) {
          if (a != 0 && a == b) return true;
        }
      }
      return false;
    };
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (shares(i, j)) group[root(i)] = root(j);
      }
    }
    for (std::size_t first = 0; first < n; ++first) {
      if (root(first) != first) continue;
      CrashOperation operation;
      operation.kind = CrashOperation::Kind::Names;
      std::vector<uint64_t> before;
      for (std::size_t i = first; i < n; ++i) {
        if (root(i) != first) continue;
        operation.entries.push_back(nameChanges[i]);
        before.push_back(old[i]);
      }
      operation.label = NamesLabel(operation.entries, before);
      trace.operations.push_back(operation);
    }
    // Left until here because the labels above describe the change against the names as they were.
    // The data labels below use the new names.
    for (const auto& [name, inode] : nameChanges) {
      if (inode == 0) {
        names.erase(name);
      } else {
        names[name] = inode;
      }
    }
    for (const auto& [inode, bytes] : dataChanges) {
      const std::string& was = contents[inode];
      if (was == bytes) continue;
      CrashOperation operation;
      operation.kind = CrashOperation::Kind::Data;
      operation.inode = inode;
      std::size_t common = std::min(was.size(), bytes.size());
      std::size_t low = 0;
      while (low < common && was[low] == bytes[low]) ++low;
      std::size_t high = bytes.size();
      // A common tail is cut off only if the file did not grow, as otherwise was[high - 1] would
      // lie past its old end. Going from abcdef to abXYef gives bytes 2 to 4, abc to abcde gives 3
      // to 5, and abcdef to abc gives an empty range at 3 with a new size.
      if (bytes.size() <= was.size()) {
        while (high > low && was[high - 1] == bytes[high - 1]) --high;
      }
      operation.offset = low;
      operation.bytes = bytes.substr(low, high - low);
      operation.size = bytes.size();
      operation.resized = bytes.size() != was.size();
      operation.label = "write " + Called(inode) + " bytes " + std::to_string(low) + " to " +
                        std::to_string(high) + " of " + std::to_string(bytes.size());
      trace.operations.push_back(operation);
      contents[inode] = bytes;
    }
    nameChanges.clear();
    dataChanges.clear();
  }
};

void Apply(const CrashOperation& operation, std::map<std::string, uint64_t>& names,
           std::map<uint64_t, std::string>& contents) {
  if (operation.kind == CrashOperation::Kind::Names) {
    for (const auto& [name, inode] : operation.entries) {
      if (inode == 0) {
        names.erase(name);
      } else {
        names[name] = inode;
      }
    }
  } else if (operation.kind == CrashOperation::Kind::Data) {
    std::string& bytes = contents[operation.inode];
    std::size_t end = static_cast<std::size_t>(operation.offset) + operation.bytes.size();
    // A write that changed the size sets it outright. Another may meet a file that is too short,
    // because an earlier growing write was lost: bytes 8 to 10 on a 4-byte file leave bytes 4 to 7
    // zero. Either way the replace below stays within the string.
    if (operation.resized) {
      bytes.resize(static_cast<std::size_t>(operation.size), '\0');
    } else if (bytes.size() < end) {
      bytes.resize(end, '\0');
    }
    bytes.replace(static_cast<std::size_t>(operation.offset), operation.bytes.size(),
                  operation.bytes);
  }
}

}  // namespace

// Answers false, with a message in error, at a damaged entry, at a cut before the start or when
// the end entry E is missing; trace may then be half filled. Whatever follows E is not read.
bool ParseCrashTrace(const std::string& record, const std::string& directory, CrashTrace& trace,
                     std::string& error) {
  trace = CrashTrace{};
  Parser parser(trace, directory);
  RecordReader reader(record);
  bool ended = false;
  while (!reader.AtEnd() && !ended) {
    char letter = reader.Letter();
    bool ok = true;
    uint64_t inode = 0;
    std::string text;
    switch (letter) {
      case 'N':
        ok = reader.Space() && reader.Number(inode) && reader.Space() && reader.Text(text) &&
             reader.LineEnd();
        if (inode != 0) parser.FileName(inode);  // numbered in the order first named
        parser.nameChanges.emplace_back(text, inode);
        break;
      case 'D': {
        uint64_t size = 0;
        ok = reader.Space() && reader.Number(inode) && reader.Space() && reader.Number(size) &&
             reader.LineEnd() && reader.Bytes(size, text) && reader.LineEnd();
        parser.dataChanges.emplace_back(inode, text);
        break;
      }
      case 'H': {
        std::string operation;
        ok = reader.Space() && reader.Word(operation) && reader.Space() && reader.Text(text) &&
             reader.LineEnd();
        if (ok && !parser.started) {
          error = "the record has a cut point before the directory's start";
          return false;
        }
        // Closing first turns the changes seen so far into operations, so the cut, a plain count,
        // includes them: done = 3 means that operations 0 to 2 had happened.
        parser.Close();
        trace.cuts.push_back(
            CrashCut{"before " + operation + " " + parser.Relative(text), trace.operations.size()});
        break;
      }
      case 'F':
      case 'Y': {
        if (letter == 'F') ok = reader.Space() && reader.Number(inode);
        ok = ok && reader.LineEnd();
        // The changes have to be listed ahead of the sync, as PowerLossStates takes a sync to
        // cover only what comes earlier in the list.
        parser.Close();
        CrashOperation sync;
        sync.kind =
            letter == 'F' ? CrashOperation::Kind::SyncFile : CrashOperation::Kind::SyncDirectory;
        sync.inode = inode;
        sync.label = letter == 'F' ? "sync " + parser.Called(inode) : "sync the directory";
        trace.operations.push_back(sync);
        break;
      }
      case 'S':
        ok = reader.LineEnd() && !parser.started;
        // Closed while started is still false, so what was gathered becomes the starting state and
        // no operation. A second S counts as damage.
        parser.Close();
        parser.started = true;
        trace.startNames = parser.names;
        trace.startContents = parser.contents;
        break;
      case 'E':
        ok = reader.LineEnd() && parser.started;
        parser.Close();
        trace.cuts.push_back(CrashCut{"after the run", trace.operations.size()});
        ended = true;
        break;
      default:
        ok = false;
    }
    if (!ok) {
      error = std::string("the record is damaged at an entry '") + letter + "'";
      return false;
    }
  }
  if (!ended) {
    error = "the record ends before the end of the run";
    return false;
  }
  return true;
}

std::map<std::string, std::string> CrashTrace::FinalFiles() const {
  std::map<std::string, uint64_t> names = startNames;
  std::map<uint64_t, std::string> contents = startContents;
  for (const CrashOperation& operation : operations) Apply(operation, names, contents);
  std::map<std::string, std::string> files;
  for (const auto& [name, inode] : names) files[name] = contents[inode];
  return files;
}

std::map<std::string, std::string> CrashStates::Files(const CrashState& state) const {
  std::map<std::string, std::string> files;
  for (const auto& [name, index] : state.files) files[name] = contents[index];
  return files;
}

bool CrashStates::Write(const CrashState& state, const std::string& directory,
                        std::string& error) const {
  // Runs in name order, and linkedTo gives the first name of a shared file in that order, so the
  // file exists by the time its other names are linked. link() fails on a name already present,
  // unlike the open below.
  for (const auto& [name, index] : state.files) {
    std::string path = directory + "/" + name;
    const std::string& first = state.linkedTo.at(name);
    if (first != name) {
      if (::link((directory + "/" + first).c_str(), path.c_str()) != 0) {
        error = "cannot link '" + path + "': " + std::strerror(errno);
        return false;
      }
      continue;
    }
    const std::string& bytes = contents[index];
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped. An empty
    // file needs no pass and is still created by the open.
    for (std::size_t done = 0; written && done < bytes.size();) {
      ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      written = put > 0;
      if (written) done += static_cast<std::size_t>(put);
    }
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
      error = "cannot write '" + path + "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string CrashStates::Describe(const CrashTrace& trace, const CrashState& state) const {
  // Cuts and operations are counted from 0 inside and from 1 in the text. trace has to be the one
  // the states were built from, since the indexes point into it.
  std::string text = "cut " + std::to_string(state.cut + 1) + " of " +
                     std::to_string(trace.cuts.size()) + " (" + trace.cuts[state.cut].label + ")";
  if (state.onlyDurable) {
    text += ": only what was synced (every later operation lost)";
  } else if (state.choices.empty()) {
    text += ": everything done had been synced";
  }
  for (std::size_t i = 0; i < state.choices.size(); ++i) {
    const auto& [index, kept] = state.choices[i];
    text += (i == 0 ? ": " : "; ") + std::string("operation ") + std::to_string(index + 1) + " (" +
            trace.operations[index].label + ") " + (kept ? "kept" : "lost");
  }
  if (state.keptBefore > 0) {
    text += "; the " + std::to_string(state.keptBefore) + " unsynced operation" +
            (state.keptBefore == 1 ? "" : "s") + " before kept";
  }
  if (state.alsoReached > 0) {
    text += " [the same state is reached in " + std::to_string(state.alsoReached) + " more ways]";
  }
  return text;
}

// At each cut the last window unsynced operations are tried in each mix of kept and lost. With a
// window of 3 and 5 unsynced operations that is 8 states with the older 2 kept, plus one with all
// 5 lost. The work doubles with each step of window, which must not be negative.
CrashStates PowerLossStates(const CrashTrace& trace, int window,
                            const std::set<std::string>& ignored) {
  CrashStates result;
  std::map<std::string, std::size_t> pool;
  // A file's bytes, known by the file and the writes kept of it.
  std::map<std::pair<uint64_t, std::vector<std::size_t>>, std::size_t> versions;
  // Links are part of the key, so two names sharing a file and two files with equal bytes count as
  // different states. The map spans all cuts.
  std::map<std::pair<std::map<std::string, std::size_t>, std::map<std::string, std::string>>,
           std::size_t>
      seen;
  const std::vector<CrashOperation>& operations = trace.operations;
  // Operations on ignored files only take no place in the window: their
  // files are left out of every state anyway.
  std::vector<bool> ignorable(operations.size(), false);
  {
    std::map<std::string, uint64_t> names = trace.startNames;
    std::map<uint64_t, std::string> contents;
    for (std::size_t i = 0; i < operations.size(); ++i) {
      const CrashOperation& operation = operations[i];
      if (operation.kind == CrashOperation::Kind::Names) {
        bool all = true;
        for (const auto& [name, inode] : operation.entries) all = all && ignored.count(name) > 0;
        ignorable[i] = all;
      } else if (operation.kind == CrashOperation::Kind::Data) {
        bool named = false, all = true;
        for (const auto& [name, inode] : names) {
          if (inode != operation.inode) continue;
          named = true;
          all = all && ignored.count(name) > 0;
        }
        ignorable[i] = named && all;
      }
      if (operation.kind == CrashOperation::Kind::Names) Apply(operation, names, contents);
    }
  }
  for (std::size_t cut = 0; cut < trace.cuts.size(); ++cut) {
    std::size_t done = trace.cuts[cut].done;
    // An operation is durable when a later sync (before the cut) covers it.
    std::vector<bool> durable(done, false);
    bool directorySynced = false;
    std::set<uint64_t> synced;
    // Walking back from the cut means that the syncs collected so far are exactly those after
    // operation i. For write, sync, write on one file, the first write is durable and the last is
    // not.
    for (std::size_t i = done; i-- > 0;) {
      const CrashOperation& operation = operations[i];
      switch (operation.kind) {
        case CrashOperation::Kind::SyncDirectory:
          directorySynced = true;
          durable[i] = true;
          break;
        case CrashOperation::Kind::SyncFile:
          synced.insert(operation.inode);
          durable[i] = true;
          break;
        case CrashOperation::Kind::Names:
          // Names need a sync of the directory, contents one of the file itself; neither covers
          // the other.
          durable[i] = directorySynced;
          break;
        case CrashOperation::Kind::Data:
          durable[i] = synced.count(operation.inode) > 0;
          break;
      }
    }
    std::vector<std::size_t> unsynced;
    for (std::size_t i = 0; i < done; ++i) {
      if (!durable[i] && !ignorable[i]) unsynced.push_back(i);
    }
    std::size_t width = std::min<std::size_t>(static_cast<std::size_t>(window), unsynced.size());
    std::size_t windowStart = unsynced.size() - width;
    auto build = [&](CrashState state, const std::vector<bool>& kept) {
      std::map<std::string, uint64_t> names = trace.startNames;
      // Only the indexes of the kept writes are gathered here; the bytes are put together further
      // down, once for each file and set of writes.
      std::map<uint64_t, std::vector<std::size_t>> written;  // the data operations kept
      std::map<uint64_t, std::string> none;
      for (std::size_t i = 0; i < done; ++i) {
        if (!kept[i]) continue;
        if (operations[i].kind == CrashOperation::Kind::Names) Apply(operations[i], names, none);
        if (operations[i].kind == CrashOperation::Kind::Data) {
          written[operations[i].inode].push_back(i);
        }
      }
      std::map<uint64_t, std::string> firstNames;
      for (const auto& [name, inode] : names) {
        if (ignored.count(name)) continue;
        // emplace leaves an earlier entry alone, so each name of a file gets the first name that
        // was not ignored, and that first one gets itself.
        state.linkedTo[name] = firstNames.emplace(inode, name).first->second;
        const std::vector<std::size_t>& writes = written[inode];
        auto known = versions.find({inode, writes});
        if (known == versions.end()) {
          std::map<uint64_t, std::string> file;
          auto start = trace.startContents.find(inode);
          if (start != trace.startContents.end()) file[inode] = start->second;
          for (std::size_t i : writes) Apply(operations[i], names, file);
          auto [entry, added] = pool.emplace(file[inode], result.contents.size());
          if (added) result.contents.push_back(file[inode]);
          known = versions.emplace(std::make_pair(inode, writes), entry->second).first;
        }
        state.files[name] = known->second;
      }
      ++result.built;
      auto [known, fresh] =
          seen.emplace(std::make_pair(state.files, state.linkedTo), result.states.size());
      // A repeated state keeps the choices of the first way that led to it, even from an earlier
      // cut, and only raises its count.
      if (fresh) {
        result.states.push_back(state);
      } else {
        ++result.states[known->second].alsoReached;
      }
    };
    // Bit 0 is the oldest operation in the window. With a width of 2, mask 1 keeps it and loses
    // the newer one, mask 0 loses both and mask 3 keeps both.
    for (std::size_t mask = 0; mask < (std::size_t{1} << width); ++mask) {
      CrashState state;
      state.cut = cut;
      state.keptBefore = windowStart;
      // Starts as kept so that synced and older unsynced operations stay in; only those in the
      // window are up for loss.
      std::vector<bool> kept(done, true);
      for (std::size_t bit = 0; bit < width; ++bit) {
        std::size_t index = unsynced[windowStart + bit];
        bool keep = (mask >> bit) & 1;
        kept[index] = keep;
        state.choices.emplace_back(index, keep);
      }
      build(state, kept);
    }
    // If the window holds all of unsynced, mask 0 has already lost them all and this state would
    // be a repeat.
    if (unsynced.size() > width) {
      CrashState state;
      state.cut = cut;
      state.onlyDurable = true;
      build(state, durable);
    }
  }
  return result;
}

}  // namespace quillmore::testing
