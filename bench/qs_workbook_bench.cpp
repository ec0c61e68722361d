// Reading a quantity surveyor's workbook of 5,000 item rows as an import does: the archive
// unpacked, its XML parsed, every cell read and the rows laid out as a bill. Beside it, the same
// parts unpacked by minizip and parsed and walked by pugixml with no interpretation; the target
// is within 3 times of it.
//
//   kestro-bench --benchmark_filter=QsWorkbook
#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/contracting/boq_workbook.h"
#include "app/documents/xlsx_reader.h"
#include "app/documents/xlsx_writer.h"
#include "bench/targets.h"

namespace kestro_bench_qs {
namespace {

using namespace kestro;

constexpr int kRows = 5000;

// Built once and written to disk, so both benchmarks read identical bytes. Writer rows count from
// 0 while formulas name sheet rows from 1: item i sits at row 8 + i + i / 40, the last term being
// the total rows before it, so item 40 is at row 49.
struct QsFile {
  std::string path;
  std::string bytes;
  QsFile() {
    documents::XlsxWriter w("2026-12-17");
    const int ws = w.addSheet("1. Works");
    w.text(ws, 0, 0, "Item");
    w.text(ws, 0, 1, "Description");
    w.text(ws, 0, 8, "Unit");
    w.text(ws, 0, 9, "Qty");
    w.text(ws, 0, 10, "Rate");
    w.text(ws, 0, 11, "Amount");
    w.text(ws, 4, 1, "BILL NO. 1");
    w.text(ws, 6, 1, "WORKS");
    int row = 8;
    for (int i = 0; i < kRows; ++i, ++row) {
      w.text(ws, row, 0, std::string(1, static_cast<char>('A' + i % 20)));
      w.text(ws, row, 1, "Item " + std::to_string(i) + " of the works, as described in the preambles");
      w.text(ws, row, 8, "m2");
      // Every fifth quantity refers to the one above. Row is 0-based, so as a sheet row it names
      // the line before: item 4 is at row 12, sheet row 13, and its formula is J12*2. Totals come
      // after items such as 39, and item 40 has a plain number, so this reference never lands on a
      // total.
      if (i % 5 == 4) w.formula(ws, row, 9, "J" + std::to_string(row) + "*2", 2);
      else w.number(ws, row, 9, 10 + i % 90);
      w.number(ws, row, 10, 12.5);
      // Here the formula means its own line, hence row + 1: the first item, at row 8, gets
      // ROUND(J9*K9,2).
      w.formula(ws, row, 11, "ROUND(J" + std::to_string(row + 1) + "*K" + std::to_string(row + 1) + ",2)", 125);
      // A total follows every 40 items, 125 in all. The extra step moves the later items down one
      // row.
      if (i % 40 == 39) {
        ++row;
        w.text(ws, row, 1, "Total carried to collection");
      }
    }
    bytes = w.finish();
    // The process id keeps two runs at the same time from overwriting each other's file.
    path = (std::filesystem::temp_directory_path() / ("kestro-qs-bench-" + std::to_string(::getpid()) + ".xlsx")).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a benchmark opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~QsFile() { std::filesystem::remove(path); }
};

// The file is made on the first call, which both benchmarks place before their timed loop, and
// removed when the static is destroyed at exit.
const QsFile& qsFile() {
  static const QsFile file;
  return file;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_QsWorkbook_Baseline_UnzipAndWalk(benchmark::State& state) {
  const QsFile& f = qsFile();
  for (auto _ : state) {
    unzFile z = unzOpen64(f.path.c_str());
    std::size_t nodes = 0;
    for (const char* name : {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
                             "xl/worksheets/sheet1.xml"}) {
      if (unzLocateFile(z, name, 1) != UNZ_OK || unzOpenCurrentFile(z) != UNZ_OK) {
        state.SkipWithError("the bench workbook lacks a part");
        break;
      }
      std::string xml;
      char buffer[1 << 16];
      // A read gives 0 at the end of the part and a negative number on error; either ends the
      // loop.
      for (int n; (n = unzReadCurrentFile(z, buffer, sizeof buffer)) > 0;) xml.append(buffer, static_cast<std::size_t>(n));
      unzCloseCurrentFile(z);
      pugi::xml_document doc;
      doc.load_buffer(xml.data(), xml.size());
      // Visits the tree in document order without recursion: first child, else next sibling, else
      // the nearest ancestor's sibling. Climbing past the document gives an empty node, which ends
      // the loop.
      for (pugi::xml_node n = doc.first_child(); n;) {
        ++nodes;
        if (n.first_child()) {
          n = n.first_child();
          continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        if (n) n = n.next_sibling();
      }
    }
    unzClose(z);
    benchmark::DoNotOptimize(nodes);
  }
}
BENCHMARK(BM_QsWorkbook_Baseline_UnzipAndWalk)->Unit(benchmark::kMillisecond);

void BM_QsWorkbook_Read5000Rows(benchmark::State& state) {
  const QsFile& f = qsFile();
  std::size_t lines = 0;
  for (auto _ : state) {
    // Read from disk inside the loop, because the baseline also opens the file in each iteration.
    const std::string bytes = readWhole(f.path);
    const auto parsed = contracting::parseQsWorkbook(documents::readXlsx(bytes), "bench");
    lines = parsed.lines.size();
    benchmark::DoNotOptimize(lines);
  }
  // A floor, not an equality, since the sheet also holds headings and totals beside its 5,000
  // items.
  if (lines < kRows) state.SkipWithError("the bench workbook did not read as its rows");
}
BENCHMARK(BM_QsWorkbook_Read5000Rows)->Unit(benchmark::kMillisecond);
// Both benchmarks are named by strings here, so renaming either function means changing this line
// too.
KESTRO_TIME_TARGET("BM_QsWorkbook_Read5000Rows", 0, "BM_QsWorkbook_Baseline_UnzipAndWalk", 3);

}  // namespace
}  // namespace kestro_bench_qs
