// ZIP archives of stored (uncompressed) entries, written in memory over minizip: the accountant
// pack and the tender pack hand their files on this way. Entry names and contents are UTF-8 and
// every entry carries the UTF-8 name flag, so any unzip tool shows the names as written.
//
// Pure function of its input; thread-safe. Fails with a sentence when minizip refuses.
#pragma once

#include <string>
#include <vector>

namespace kestro::data {

struct ZipEntry {
  std::string name;     // a relative path with "/" between folders
  std::string content;  // the bytes as they are to be stored
};

// The archive's bytes, entries in the order given, each dated `modified` ("YYYY-MM-DD HH:MM",
// local wall time as ZIP keeps it; empty for 1980-01-01 00:00).
std::string zipStored(const std::vector<ZipEntry>& entries, const std::string& modified = {});

}  // namespace kestro::data
