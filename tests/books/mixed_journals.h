// Journals of two businesses over three months for tests of the reads over them: entries of
// the sources those reads pick out (payroll, payment, sale, manual), several on one day and
// several sharing a posting time, lines on the cash, bank, mobile money and payroll liability
// accounts, and payments that leave a liability with more credit than debit. What a read
// answers on them is compared with the plain statement it must agree with.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "base/clock.h"

namespace kestro::books::testing {

struct MixedEntry {
  std::string id;
  std::string businessId;
  std::string date;
  std::string source;
};

// Posts the entries, the n-th to businesses[n % 3 == 2] (so the first business has twice as
// many); each pair of entries shares a date and a posting time, the clock moving on after it.
inline std::vector<MixedEntry> postMixedJournals(AccountingService& books, base::TestClock& clock,
                                                 const std::array<std::string, 2>& businesses, int entries = 90) {
  struct Leg {
    const char* code;
    std::int64_t debit, credit;
  };
  struct Shape {
    const char* source;
    std::vector<Leg> legs;
  };
  const std::vector<Shape> shapes = {
      {"payroll", {{"6000", 900, 0}, {"2300", 0, 500}, {"2310", 0, 300}, {"2320", 0, 100}}},
      {"payment", {{"2300", 400, 0}, {"1010", 0, 400}}},
      {"sale", {{"1000", 1150, 0}, {"4000", 0, 1000}, {"2100", 0, 150}}},
      {"payment", {{"2310", 300, 0}, {"2300", 0, 20}, {"1020", 0, 280}}},
      // A payment that gives back more than it takes off the liability.
      {"payment", {{"2300", 50, 0}, {"2300", 0, 80}, {"1010", 30, 0}}},
      {"manual", {{"1010", 700, 0}, {"1000", 0, 700}}},
      {"payroll", {{"2300", 60, 0}, {"6000", 0, 60}}},
  };
  std::vector<MixedEntry> out;
  for (int n = 0; n < entries; ++n) {
    const Shape& shape = shapes[static_cast<std::size_t>(n) % shapes.size()];
    char date[11];
    std::snprintf(date, sizeof date, "2026-%02d-%02d", 1 + n / 2 % 3, 1 + n / 2 * 11 % 28);
    JournalDraft d;
    d.date = date;
    d.memo = n % 4 == 0 ? "" : "Entry " + std::to_string(n);
    d.source = shape.source;
    for (const Leg& l : shape.legs) {
      JournalDraftLine line;
      line.account_code = l.code;
      line.debit = l.debit + (l.debit ? n : 0);
      line.credit = l.credit + (l.credit ? n : 0);
      d.lines.push_back(line);
    }
    // Each leg took n more on its side; the first leg squares the entry again.
    std::int64_t balance = 0;
    for (const JournalDraftLine& l : d.lines) balance += l.debit - l.credit;
    if (balance > 0) d.lines.push_back({"3000", 0, balance, {}, {}, {}});
    if (balance < 0) d.lines.push_back({"3000", -balance, 0, {}, {}, {}});
    const std::string& business = businesses[n % 3 == 2 ? 1 : 0];
    out.push_back({books.post(d, business, std::nullopt), business, d.date, d.source});
    if (n % 2 == 1) clock.advance(1000);
  }
  return out;
}

}  // namespace kestro::books::testing
