/*
 * Builds a ZIP archive in a string by giving minizip file callbacks that work on memory. zipStored
 * passes its MemoryFile as the opaque pointer, openMemory hands it back as the stream, and the
 * read, write, tell and seek callbacks cast it back, so they share one buffer and one position.
 * Entries are opened, written and closed one after another; closing the archive adds the central
 * directory, and only then are the bytes moved out.
 */
#include "app/data/zip_stored.h"

#include <minizip/zip.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kestro::data {

namespace {

// The archive being written: minizip writes forwards and seeks back to finish each local
// header, so this is a byte buffer with a position.
struct MemoryFile {
  std::string bytes;
  std::size_t at = 0;
};

voidpf ZCALLBACK openMemory(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK readMemory(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<MemoryFile*>(stream);
  // A seek may leave the position past the end, which reads as 0 bytes. Otherwise the read is cut
  // to what is left: 10 bytes, position 8 and size 4 give 2.
  const std::size_t n = f->at >= f->bytes.size() ? 0 : std::min<std::size_t>(size, f->bytes.size() - f->at);
  if (n) std::memcpy(buf, f->bytes.data() + f->at, n);
  f->at += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK writeMemory(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* f = static_cast<MemoryFile*>(stream);
  // Grows only when the write ends past the buffer, so going back to fill in a header overwrites
  // in place. A gap left by a seek past the end is filled with zeros.
  if (f->at + size > f->bytes.size()) f->bytes.resize(f->at + size);
  std::memcpy(f->bytes.data() + f->at, buf, size);
  f->at += size;
  return size;
}

ZPOS64_T ZCALLBACK tellMemory(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->at; }

long ZCALLBACK seekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<MemoryFile*>(stream);
  std::size_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = f->at;
  else if (origin == ZLIB_FILEFUNC_SEEK_END) base = f->bytes.size();
  else if (origin != ZLIB_FILEFUNC_SEEK_SET) return -1;
  f->at = base + static_cast<std::size_t>(offset);
  return 0;
}

// The buffer belongs to zipStored, which still needs it after minizip closes the stream, so
// nothing is released here.
int ZCALLBACK closeMemory(voidpf, voidpf) { return 0; }
int ZCALLBACK errorMemory(voidpf, voidpf) { return 0; }

tm_zip zipTime(const std::string& modified) {
  tm_zip t{};
  t.tm_year = 1980;
  t.tm_mon = 0;
  t.tm_mday = 1;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // All five fields must be read, or the date stays at the start of 1980, the earliest that ZIP's
  // date field can hold. Months go from 1-based to 0-based: "2026-03-05 14:30" gives tm_mon 2.
  if (std::sscanf(modified.c_str(), "%4d-%2d-%2d %2d:%2d", &y, &mo, &d, &h, &mi) == 5 && y >= 1980 && mo >= 1 &&
      mo <= 12 && d >= 1 && d <= 31) {
    t.tm_year = static_cast<uInt>(y);
    t.tm_mon = static_cast<uInt>(mo - 1);
    t.tm_mday = static_cast<uInt>(d);
    t.tm_hour = static_cast<uInt>(h);
    t.tm_min = static_cast<uInt>(mi);
  }
  return t;
}

constexpr uLong UTF8_NAMES = 1u << 11;

}  // namespace

std::string zipStored(const std::vector<ZipEntry>& entries, const std::string& modified) {
  MemoryFile file;
  // The archive is its contents and, per entry, two headers holding the name (and a ZIP64
  // record for a large entry): room for all of it at once, so that writing never moves it.
  std::size_t size = 22;
  // An entry with 1000 bytes of content and a 10-byte name adds 1180. Too low an estimate would
  // cost a reallocation, not the result, as writeMemory grows the buffer and works by offset.
  for (const ZipEntry& e : entries) size += e.content.size() + 2 * e.name.size() + 160;
  file.bytes.reserve(size);
  zlib_filefunc64_def io{};
  io.zopen64_file = openMemory;
  io.zread_file = readMemory;
  io.zwrite_file = writeMemory;
  io.ztell64_file = tellMemory;
  io.zseek64_file = seekMemory;
  io.zclose_file = closeMemory;
  io.zerror_file = errorMemory;
  io.opaque = &file;
  zipFile zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) throw std::runtime_error("The archive could not be started.");
  zip_fileinfo info{};
  info.tmz_date = zipTime(modified);
  for (const ZipEntry& e : entries) {
    // A size of 0xffffffff or more does not fit the plain 32-bit fields, and minizip must know
    // this when the entry is opened, before its local header is written.
    const bool large = e.content.size() >= 0xffffffffu;
    int rc = zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0 /* stored */, 0,
                                     0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, UTF8_NAMES,
                                     large ? 1 : 0);
    std::size_t at = 0;
    while (rc == ZIP_OK && at < e.content.size()) {
      // minizip takes the length as an unsigned int, so large content goes in pieces of at most 1
      // GiB: 2.5 GiB takes three. Empty content skips the loop, and the entry is still closed.
      const std::size_t n = std::min<std::size_t>(e.content.size() - at, 1u << 30);
      rc = zipWriteInFileInZip(zip, e.content.data() + at, static_cast<unsigned>(n));
      at += n;
    }
    if (rc == ZIP_OK) rc = zipCloseFileInZip(zip);
    if (rc != ZIP_OK) {
      // Closing releases minizip's handle before the throw; its result does not matter, as the
      // archive is given up.
      zipClose(zip, nullptr);
      throw std::runtime_error("The file " + e.name + " could not be added to the archive.");
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("The archive could not be finished.");
  return std::move(file.bytes);
}

}  // namespace kestro::data
