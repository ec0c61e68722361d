// The stored-entry ZIP writer, checked against python's zipfile (an independent reader).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/data/zip_stored.h"

namespace kestro::data {
namespace {

// Writes an archive to disk and has python list it, so headers, checksums and names are judged by
// code that shares nothing with the writer.
TEST(ZipStored, PythonReadsEveryEntryInOrderWithItsUtf8Name) {
  // The length 3 keeps the NUL inside the content, and the empty entry covers a size of zero.
  const std::vector<ZipEntry> entries = {{"00-first.txt", "hello\r\n"},
                                         {"Café/ñame.csv", std::string("a\0b", 3)},
                                         {"empty.txt", ""},
                                         {"big.bin", std::string(300000, 'x')}};
  const std::string bytes = zipStored(entries, "2026-03-05 10:30");
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestro-zip-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // python opens the file.
  std::ofstream(dir / "a.zip", std::ios::binary) << bytes;
  std::ofstream(dir / "read.py") << R"py(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_STORED and i.flag_bits & 0x800
    print(i.filename, i.file_size, i.date_time[:5], z.read(i).count(b"\0"))
)py";
  const std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " + (dir / "a.zip").string() +
                              " > " + (dir / "out.txt").string() + " 2>&1";
  // A failed python assert exits non-zero and stops the test here, before the clean-up, leaving
  // its traceback in out.txt.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.txt");
  std::stringstream got;
  got << in.rdbuf();
  // Each line gives name, size, date and number of NUL bytes, in archive order.
  EXPECT_EQ(got.str(),
            "00-first.txt 7 (2026, 3, 5, 10, 30) 0\n"
            "Café/ñame.csv 3 (2026, 3, 5, 10, 30) 1\n"
            "empty.txt 0 (2026, 3, 5, 10, 30) 0\n"
            "big.bin 300000 (2026, 3, 5, 10, 30) 0\n");
  std::filesystem::remove_all(dir);

  // An archive of nothing is still an archive: just its end record.
  EXPECT_EQ(zipStored({}).size(), 22u);
}

}  // namespace
}  // namespace kestro::data
