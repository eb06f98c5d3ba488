// quillmore-floor: the benchmark's floor. It touches the files a run of the
// add-on touches, in the same order and through the same streams, and does
// nothing else: no record is decoded, no option looked up, no planet checked.
//
//   quillmore-floor [--message-sizes N,N,...] GameDirectory [RootDirectory]
//
// 1. opens the log "quillmore.log" in place, as the add-on does;
// 2. reads every input file of a run that exists, each whole, once: the
//    settings, the game-wide files (game directory first, then the root
//    directory), the host configuration, the turn stamps and every per-turn
//    file;
// 3. appends one message per size given to "mess.ext" and "messpnt.ext"
//    exactly as the message files are written (the record, then the text,
//    each handed to the system before the next message; the count last);
// 4. replaces every per-turn file the add-on writes back, in the add-on's
//    order, each from the one buffer it was read into, by a temporary file
//    renamed over the old one on Close;
// 5. writes one line to the log and closes it.
//
// Exit status 0 when every file was read and written, 1 otherwise, 2 for a
// bad command line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/files.h"

namespace {

using quillmore::HostStream;

struct InputFile {
  const char* name;
  unsigned flags;
};

// The files a run reads, in the order it reads them.
constexpr InputFile kInputs[] = {
    {"quillmore.src", quillmore::InGameDir},  {"beamspec.dat", quillmore::InEitherDir},
    {"torpspec.dat", quillmore::InEitherDir}, {"race.nm", quillmore::InEitherDir},
    {"hullspec.dat", quillmore::InEitherDir}, {"engspec.dat", quillmore::InEitherDir},
    {"truehull.dat", quillmore::InEitherDir}, {"xyplan.dat", quillmore::InEitherDir},
    {"planet.nm", quillmore::InEitherDir},    {"sconfig.src", quillmore::InGameDir},
    {"shiplist.txt", quillmore::InGameDir},   {"nextturn.hst", quillmore::InGameDir},
    {"lastturn.hst", quillmore::InGameDir},   {"pdata.hst", quillmore::InGameDir},
    {"ship.hst", quillmore::InGameDir},       {"bdata.hst", quillmore::InGameDir},
    {"mines.hst", quillmore::InGameDir},      {"extmines.hst", quillmore::InGameDir},
    {"gen.hst", quillmore::InGameDir},        {"wormhole.txt", quillmore::InGameDir},
    {"tons.hst", quillmore::InGameDir},       {"auxdata.hst", quillmore::InGameDir},
    {"cloakc.hst", quillmore::InGameDir},     {"hullfunc.txt", quillmore::InGameDir},
};

// The per-turn files a run writes back, in the order it writes them.
constexpr const char* kReplaced[] = {
    "pdata.hst",   "ship.hst", "bdata.hst",  "mines.hst",    "extmines.hst",
    "auxdata.hst", "gen.hst",  "cloakc.hst", "wormhole.txt",
};

struct Contents {
  std::string name;
  std::vector<unsigned char> bytes;
};

// Reads the whole file into contents; false when it exists but cannot be read.
bool ReadWhole(const InputFile& input, std::vector<Contents>& kept) {
  HostStream stream = quillmore::OpenInputFile(input.name, input.flags | quillmore::MayFail);
  if (!stream) return true;
  Contents contents{input.name, {}};
  contents.bytes.resize(static_cast<std::size_t>(stream.Length()));
  bool ok = stream.Read(contents.bytes.data(), contents.bytes.size()) == contents.bytes.size() &&
            !stream.ReadFailed();
  stream.Close();
  kept.push_back(std::move(contents));
  if (!ok) std::fprintf(stderr, "quillmore-floor: cannot read '%s'\n", input.name);
  return ok;
}

void PutLE16(unsigned char* bytes, uint32_t value) {
  bytes[0] = static_cast<unsigned char>(value & 0xFF);
  bytes[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

// Appends one message of each size to the message file pair.
bool AppendMessages(const std::vector<uint16_t>& sizes) {
  if (sizes.empty()) return true;
  HostStream pointers = quillmore::OpenUpdateFile(
      "messpnt.ext", quillmore::InGameDir + quillmore::KeepContents + quillmore::MayFail);
  if (!pointers) pointers = quillmore::OpenUpdateFile("messpnt.ext", quillmore::InGameDir);
  unsigned char countBytes[2] = {0, 0};
  if (pointers.Read(countBytes, 2) != 2) {
    pointers.Seek(0);
    pointers.Write(countBytes, 2);
  }
  uint32_t count = countBytes[0] | (countBytes[1] << 8);
  HostStream texts =
      quillmore::OpenOutputFile("mess.ext", quillmore::InGameDir + quillmore::AppendData);
  texts.Seek(0, SEEK_END);
  int64_t textEnd = texts.Tell();
  std::vector<unsigned char> text;
  bool ok = true;
  for (uint16_t size : sizes) {
    unsigned char record[8];
    PutLE16(record, 1);
    PutLE16(record + 2, static_cast<uint32_t>((textEnd + 1) & 0xFFFF));
    PutLE16(record + 4, static_cast<uint32_t>(((textEnd + 1) >> 16) & 0xFFFF));
    PutLE16(record + 6, size);
    text.assign(size, 'A');
    ok = ok && pointers.Seek(2 + 8 * static_cast<int64_t>(count)) && pointers.Write(record, 8) &&
         pointers.Flush() && texts.Write(text.data(), text.size()) && texts.Flush();
    textEnd += size;
    ++count;
  }
  PutLE16(countBytes, count);
  ok = pointers.Seek(0) && pointers.Write(countBytes, 2) && ok;
  ok = pointers.Close() == 1 && ok;
  ok = texts.Close() == 1 && ok;
  if (!ok) std::fprintf(stderr, "quillmore-floor: cannot write the message files\n");
  return ok;
}

bool ReplaceFile(const Contents& contents) {
  HostStream stream = quillmore::OpenOutputFile(contents.name.c_str(), quillmore::InGameDir);
  bool ok = stream.Write(contents.bytes.data(), contents.bytes.size());
  if (stream.Close() != 1) ok = false;
  if (!ok) std::fprintf(stderr, "quillmore-floor: cannot write '%s'\n", contents.name.c_str());
  return ok;
}

bool ParseSizes(const char* text, std::vector<uint16_t>& sizes) {
  while (*text != '\0') {
    char* end = nullptr;
    errno = 0;
    unsigned long size = std::strtoul(text, &end, 10);
    if (end == text || errno != 0 || size == 0 || size > 65535) return false;
    sizes.push_back(static_cast<uint16_t>(size));
    text = end;
    if (*text == ',') ++text;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: quillmore-floor [--message-sizes N,N,...] GameDirectory [RootDirectory]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint16_t> messageSizes;
  std::vector<const char*> directories;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--message-sizes") == 0) {
      if (i + 1 == argc || !ParseSizes(argv[++i], messageSizes)) return Usage();
    } else if (argv[i][0] == '-' || directories.size() == 2) {
      return Usage();
    } else {
      directories.push_back(argv[i]);
    }
  }
  if (directories.empty()) return Usage();
  quillmore::SetGameDirectory(directories[0]);
  quillmore::SetRootDirectory(directories.size() > 1 ? directories[1] : directories[0]);

  HostStream log = quillmore::OpenOutputFile(
      "quillmore.log", quillmore::InGameDir | quillmore::TextMode | quillmore::WriteInPlace);
  bool ok = true;
  std::vector<Contents> kept;
  for (const InputFile& input : kInputs) ok = ReadWhole(input, kept) && ok;
  ok = AppendMessages(messageSizes) && ok;
  for (const char* name : kReplaced) {
    for (const Contents& contents : kept) {
      if (contents.name == name) ok = ReplaceFile(contents) && ok;
    }
  }
  static const char kLine[] = "quillmore-floor: every file read and written\n";
  ok = log.Write(kLine, sizeof kLine - 1) && ok;
  ok = log.Close() == 1 && ok;
  std::fputs(kLine, stdout);
  return ok ? 0 : 1;
}
