// The three spreadsheets the payroll returns are filed with, written by libxlsxwriter: TaRMS's
// employee upload, a month's TaRMS earnings file, and NSSA's P4A. Each is written into a
// temporary file only its owner can read, read back whole and removed, so a caller gets every
// byte of a finished workbook or an error, never half a file.
//
// The same rows and date give the same bytes: the document's times are noon UTC of the date
// given, never the clock, and the archive's entries carry the writer's fixed time. Every text
// goes into a string cell through `xlsxText`. Thread-safe (each call writes its own file).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/payroll/nssa_p4a.h"
#include "app/payroll/tarms_files.h"

namespace kestro::payroll {

// A workbook that could not be written; what() is the sentence for the user.
class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view XLSX_MIME = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// `fileDate` ("YYYY-MM-DD") is the day the document says it was made.
std::string employeeUploadWorkbook(const std::vector<TarmsEmployeeRow>& rows, std::string_view fileDate);
std::string earningsWorkbook(const std::vector<TarmsEarningsRow>& rows, std::string_view fileDate);
std::string p4aWorkbook(const P4aLayout& layout, std::string_view fileDate);

std::string employeeUploadFileName(std::string_view today);
std::string earningsFileName(std::string_view month, bool fds);
std::string p4aFileName(std::string_view month);

}  // namespace kestro::payroll
