/*
 * Finds the two files of the message pair and judges whether they fit together. LookAtMessageFile
 * fills a MessagePairFile with what stands under a name; two of these go to CheckMessagePair,
 * which returns at the first fault it meets or hands back the decoded records. MessagePartnerName
 * settles the letter case for a file that is absent. The pointer file's stream belongs to the
 * caller and must stay open until the check is done, while the text file is judged by its length
 * alone.
 */
#include "hostfiles/messagepair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "runtime/filesystem.h"
#include "runtime/lookup.h"
#include "runtime/textformat.h"
#include "runtime/uppercase.h"

namespace quillmore {
namespace {

// The receiver takes 16 bits on disk but 32 in memory; 2 + 4 + 2 makes the 8 bytes asserted below.
constexpr auto kMessagePointerFields = ExpandFields<3>({
    {offsetof(MessagePointerRecord, receiver), FieldInt16Wide},
    {offsetof(MessagePointerRecord, position), FieldInt32},
    {offsetof(MessagePointerRecord, length), FieldInt16},
});

MessagePairCheck Corrupt(std::string problem) {
  MessagePairCheck check;
  check.verdict = MessagePairCheck::Verdict::Corrupt;
  check.problem = std::move(problem);
  return check;
}

// Reads errno, so it must be called straight after the failed read, before another call can change
// it.
MessagePairCheck Unreadable(const HostStream& stream) {
  MessagePairCheck check;
  check.verdict = MessagePairCheck::Verdict::Unreadable;
  check.problem = FormatString("unable to read '%s': %s", stream.path().c_str(),
                               stream.ReadFailed() ? std::strerror(errno) : "it ended early");
  return check;
}

}  // namespace

constexpr RecordDescriptor kMessagePointerDescriptor = DescriptorOf(kMessagePointerFields);
static_assert(RecordDiskSize(kMessagePointerDescriptor) == kMessagePointerRecordSize);

MessagePairCheck CheckMessagePair(const MessagePairFile& pointers, const MessagePairFile& texts) {
  using Found = MessagePairFile::Found;
  // Directories are ruled out for both files first, so the tests below meet only files or absent
  // names.
  for (const MessagePairFile* file : {&pointers, &texts}) {
    if (file->found == Found::Directory)
      return Corrupt(FormatString("'%s' is a directory, not a file", file->path.c_str()));
  }
  MessagePairCheck check;
  // No pointer file, or one too short for a count: nothing is counted.
  if (pointers.found == Found::Absent || pointers.length < kMessageCountSize) return check;
  Require(pointers.stream != nullptr);
  HostStream& stream = *pointers.stream;
  unsigned char head[kMessageCountSize];
  if (!stream.Seek(0) || stream.Read(head, sizeof head) != sizeof head) return Unreadable(stream);
  const uint16_t count = GetLE16(head);
  // A count of 3 needs 2 + 3 * 8 = 26 bytes. A longer file passes, and its extra bytes are left
  // unread.
  const int64_t needed = MessageRecordOffset(count);
  if (pointers.length < needed) {
    return Corrupt(FormatString(
        "'%s' counts %u messages, but its %lld bytes hold only %lld pointer records (%lld bytes "
        "needed)",
        pointers.path.c_str(), static_cast<unsigned>(count),
        static_cast<long long>(pointers.length),
        static_cast<long long>((pointers.length - kMessageCountSize) / kMessagePointerRecordSize),
        static_cast<long long>(needed)));
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(needed - kMessageCountSize));
  // Reading goes on at byte 2, where the count ended, so no second seek is needed.
  if (stream.Read(bytes.data(), bytes.size()) != bytes.size()) return Unreadable(stream);
  std::vector<MessagePointerRecord> records(count);
  for (uint16_t i = 0; i < count; ++i) {
    DecodeRecord(
        kMessagePointerDescriptor, &records[i],
        std::span(bytes).subspan(kMessagePointerRecordSize * i, kMessagePointerRecordSize));
  }
  if (count > 0 && texts.found == Found::Absent) {
    return Corrupt(FormatString("'%s' is missing, but '%s' counts %u messages", texts.path.c_str(),
                                pointers.path.c_str(), static_cast<unsigned>(count)));
  }
  for (uint16_t i = 0; i < count; ++i) {
    const MessagePointerRecord& record = records[i];
    // Position 0 would make first -1, which the end test below could let through.
    if (record.position == 0) {
      return Corrupt(
          FormatString("message %u (to player %d): position 0 in '%s'; positions start at 1",
                       i + 1u, static_cast<int>(record.receiver), pointers.path.c_str()));
    }
    // Position 11 with length 5 gives first 10 and end 15: a text file of 15 bytes passes, one of
    // 14 is corrupt. The sum is made in 64 bits because a position near 4 GiB would wrap in 32.
    const int64_t first = static_cast<int64_t>(record.position) - 1;
    if (first + record.length > texts.length) {
      return Corrupt(FormatString(
          "message %u (to player %d) lies outside '%s': bytes %lld to %lld, but the file has "
          "%lld bytes",
          i + 1u, static_cast<int>(record.receiver), texts.path.c_str(),
          static_cast<long long>(first + 1), static_cast<long long>(first + record.length),
          static_cast<long long>(texts.length)));
    }
  }
  // Set only once every counted record has passed, so a Corrupt or Unreadable result carries no
  // records.
  check.counted = true;
  check.count = count;
  check.records = std::move(records);
  return check;
}

// A find of "/game/MESSPNT.EXT" turns "mess.ext" into "MESS.EXT"; a mixed-case find such as
// "Messpnt.ext" leaves partnerName as given.
std::string MessagePartnerName(const std::string& foundPath, const char* partnerName) {
  std::size_t slash = foundPath.rfind('/');
  std::string found = foundPath.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string upper = found;
  UpperCaseInPlace(upper.data());
  std::string partner = partnerName;
  // An empty name equals its own upper case, so it is excluded explicitly.
  if (found == upper && !found.empty()) UpperCaseInPlace(partner.data());
  return partner;
}

int LookAtMessageFile(const std::string& directory, const char* name, bool contents,
                      MessagePairFile& file, HostStream& stream) {
  file = MessagePairFile{};
  // What stands under the name is found, a directory too.
  Lookup found = LookUpIn(directory, name, [&](const std::string& path) {
    bool opened = false;
    if (contents) {
      stream = HostStream::OpenForReading(path);
      opened = static_cast<bool>(stream);
      if (opened) {
        file.length = stream.Length();
        // Points into the caller's object, so stream must outlive the use of file.
        file.stream = &stream;
      }
    } else {
      struct stat info;
      // The file is really opened, not just measured, so one that cannot be read shows up here
      // already.
      int fd = OpenReadableFile(path, info);
      opened = fd >= 0;
      if (opened) {
        file.length = info.st_size;
        ::close(fd);
      }
    }
    if (opened) file.found = MessagePairFile::Found::File;
    // Depends on errno as the failed open left it; no other call may come between.
    if (!opened && errno == EISDIR) file.found = MessagePairFile::Found::Directory;
    return file.found != MessagePairFile::Found::Absent;
  });
  file.path = found.end == Lookup::End::Absent ? directory + "/" + name : found.path;
  return found.end == Lookup::End::Failed ? 0 : 1;
}

}  // namespace quillmore
