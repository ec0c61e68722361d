/*
 * Decodes a base64 payload and stores it as a new file under the first free name in the Downloads
 * folder. The content is decoded and the name checked before the disk is touched, so a refusal of
 * either leaves nothing behind. After that, numbered candidates are tried until an exclusive
 * create succeeds. No state is shared in memory, so simultaneous saves meet only in the file
 * system.
 */
#include "host/save_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"
#include "host/http/ascii_text.h"

namespace kestro::host {

namespace fs = std::filesystem;

namespace {

// The plain name counts as number 1, so the candidates run "a.csv", "a (2).csv" and on to "a
// (999).csv".
constexpr int kLastNumber = 999;

// The stem ends at the first dot and loses trailing spaces, so "con.tar.gz" and "CON .txt" both
// match, while "console.txt" does not.
bool is_device_name(const std::string& name) {
  // Windows reserves these with any extension ("CON.txt"), in any letter case.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  for (const auto d : kPlain) {
    if (stem == d) return true;
  }
  // Exactly one digit must follow: "com1" matches, but "com" and "com10" are ordinary names.
  if (stem.size() >= 4 && (stem.starts_with("com") || stem.starts_with("lpt"))) {
    const std::string rest = stem.substr(3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    if (rest == "\xc2\xb9" || rest == "\xc2\xb2" || rest == "\xc2\xb3") return true;  // ¹ ² ³
  }
  return false;
}

std::string os_reason(int err) { return std::system_category().message(err); }

}  // namespace

std::string save_file_name(std::string_view file_name) {
  // Cutting comes before the colon check, so "C:\docs\a.csv" is accepted as "a.csv". A name ending
  // in a separator leaves nothing and becomes "download".
  const auto cut = file_name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
  std::string name = base::trimmed(last);
  if (name.empty() || name == "." || name == "..") return "download";
  bool bad = is_device_name(name);
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative, fall
  // below 0x20 and be refused.
  for (const unsigned char c : name) bad = bad || c == ':' || c < 0x20 || c == 0x7f;
  if (bad) {
    throw std::runtime_error(
        "A file name may not contain a colon or a control character, nor be a device name such as CON or LPT1.");
  }
  return name;
}

std::string numbered_name(const std::string& name, int n) {
  // The last dot decides, so "a.tar.gz" with 2 becomes "a.tar (2).gz".
  const auto dot = name.rfind('.');
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

SavedFile save_file(const platform::Folders& folders, std::string_view file_name, std::string_view base64_content) {
  std::string bytes;
  try {
    bytes = base::decodeBase64OrThrow(base64_content);
  } catch (const base::Base64Error& e) {
    throw std::runtime_error(std::string("The file content could not be decoded: ") + e.what());
  }
  const std::string name = save_file_name(file_name);

  fs::path folder;
  try {
    folder = folders.downloads_folder();
  } catch (const platform::FolderError& e) {
    throw std::runtime_error(std::string("This machine has no Downloads folder: ") + e.what());
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("Could not open the Downloads folder: " + ec.message());

  // An exclusive create both finds a free name and claims it, so two saves (or another program)
  // can never end up writing the same file, and nothing already there is followed or replaced.
  // What is saved holds the shop's records (a backup holds the PIN hashes): the owner's alone.
  for (int n = 1; n <= kLastNumber; ++n) {
    const fs::path path = folder / (n == 1 ? name : numbered_name(name, n));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name moves on to the next number; another error, such as a full disk, ends
      // the save.
      if (errno == EEXIST) continue;
      throw std::runtime_error("Could not write the file: " + os_reason(errno));
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int err = 0;
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so EIO stands in; carrying on could loop forever.
        err = w < 0 ? errno : EIO;
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    // close can report a late write failure, but an earlier error is kept as the reason.
    if (::close(fd) != 0 && err == 0) err = errno;
    // The exclusive create proves the file is this call's own, so the partial copy can be removed.
    // The reason is already held in err, out of reach of unlink's errno.
    if (err != 0) {
      ::unlink(path.c_str());
      throw std::runtime_error("Could not write the file: " + os_reason(err));
    }
    return SavedFile{path.string(), folder.string()};
  }
  throw std::runtime_error("The Downloads folder already holds " + name + " and every numbered copy of it up to " +
                           numbered_name(name, kLastNumber) + ", so nothing was saved.");
}

}  // namespace kestro::host
