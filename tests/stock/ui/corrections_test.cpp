// What the settlement corrections share: the reason a correction needs, the date it is booked on
// (the books' rules), and the audit trail's form of the fields it changed.
#include "app/stock/ui/corrections.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/books/corrections.h"

namespace kestro::state {

// Readable failures of the change lists.
inline void PrintTo(const AuditChange& c, std::ostream* os) {
  *os << "{" << c.field << ": " << c.from << " -> " << c.to << "}";
}

}  // namespace kestro::state

namespace kestro::stock {
namespace {

using nlohmann::json;

TEST(CorrectionsTest, ReasonsAndDates) {
  // With its spaces "  ok " is longer than "Typo", yet it is refused: padding does not help a
  // reason reach the needed length.
  EXPECT_EQ(books::correctionReasonError("  ok "), books::CORRECTION_NEEDS_REASON);
  EXPECT_EQ(books::correctionReasonError("Typo"), std::nullopt);

  books::SettledForCorrection settled;
  settled.lockedMonths = {"2026-01"};
  settled.filedVat = {"March/April 2026"};
  settled.vatCategory = "B";
  const std::string later = " The correction is dated today, so the filed figures are not rewritten.";
  struct Case {
    std::string original;
    std::string date;
    std::optional<std::string> explanation;
  };
  // Today is 2026-06-10. A date in a closed month or a filed VAT period moves to today with an
  // explanation, and any other keeps its own date. December 2025 lies before the closed January
  // but is not itself listed, so it stays open.
  const std::vector<Case> cases = {
      {"2026-01-20", "2026-06-10", "Your practice has closed January 2026." + later},
      {"2026-04-02", "2026-06-10", "The VAT return for March/April 2026 is recorded as filed." + later},
      {"2026-05-02", "2026-05-02", std::nullopt},
      {"2025-12-31", "2025-12-31", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = books::correctionDate(c.original, "2026-06-10", settled);
    EXPECT_EQ(d.date, c.date) << c.original;
    EXPECT_EQ(d.why, c.explanation) << c.original;
  }
  // Without a VAT category the filed period no longer holds the date back, so 2 April is kept.
  settled.vatCategory.reset();
  EXPECT_EQ(books::correctionDate("2026-04-02", "2026-06-10", settled).date, "2026-04-02");

  const std::vector<FieldLabel> labels = {{"supplier", "Supplier"}, {"ref", "Invoice / reference"}, {"total", "Total"}};
  // The supplier differs only by a trailing space, which is no change. An emptied field is written
  // as "(blank)" so that the trail never shows an empty value.
  EXPECT_EQ(
      fieldChanges(labels, json{{"supplier", "Acme "}, {"ref", "INV-1"}, {"total", "10.00"}},
                   json{{"supplier", "Acme"}, {"ref", ""}, {"total", "12.00"}}),
      (std::vector<state::AuditChange>{{"Invoice / reference", "INV-1", "(blank)"}, {"Total", "10.00", "12.00"}}));
}

}  // namespace
}  // namespace kestro::stock
