// The two clean-ups the tax files need from ICU: capital letters for a name and the national ID as
// the registry writes it. Text as it may go into a spreadsheet cell is the shared writer's
// `xlsxText`, named here too for the payroll's files. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "app/documents/xlsx_writer.h"

namespace kestro::payroll {

using documents::XLSX_CELL_LIMIT;
using documents::xlsxText;

// Upper case by the root locale's full mapping ("Dubé" → "DUBÉ", "ß" → "SS").
std::string upperCased(std::string_view text);

// The text with blanks (any Unicode white space), dashes (any dash punctuation) and slashes
// taken out, upper-cased.
std::string withoutSeparators(std::string_view text);

}  // namespace kestro::payroll
