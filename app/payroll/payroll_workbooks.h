// The three spreadsheets the payroll returns are filed with, written through the shared workbook
// writer (documents/xlsx_writer.h): TaRMS's employee upload, a month's TaRMS earnings file, and
// NSSA's P4A. A caller gets every byte of a finished workbook or an error, never half a file; the
// same rows and date give the same bytes. Thread-safe (each call writes its own file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/documents/xlsx_writer.h"
#include "app/payroll/nssa_p4a.h"
#include "app/payroll/tarms_files.h"

namespace kestro::payroll {

using documents::WorkbookError;
using documents::XLSX_MIME;

// `fileDate` ("YYYY-MM-DD") is the day the document says it was made.
std::string employeeUploadWorkbook(const std::vector<TarmsEmployeeRow>& rows, std::string_view fileDate);
std::string earningsWorkbook(const std::vector<TarmsEarningsRow>& rows, std::string_view fileDate);
std::string p4aWorkbook(const P4aLayout& layout, std::string_view fileDate);

std::string employeeUploadFileName(std::string_view today);
std::string earningsFileName(std::string_view month, bool fds);
std::string p4aFileName(std::string_view month);

}  // namespace kestro::payroll
