// The trial balance through the program's own start, as one process: opens the shop's file the way
// the counter opens it at every start (the same data-layer start the store runs), asks the books
// what the Financial Reports screen asks for its Trial Balance tab, and prints the trial balance.
// The benchmark of the trial balance times it beside ledger and hledger reading the same journal,
// each as a whole process run.
//
//   kestro-trial-balance FILE FROM TO      dates "YYYY-MM-DD", each inclusive
//
// The start writes to the file as every start may (its speed structures' checks, the repairs), so
// FILE is a copy, never the fixture itself. Exits 0 with the report on stdout; 3 when the file
// holds no business; 1 with the failure's sentence on stderr otherwise.
#include <iostream>
#include <optional>
#include <string>

#include "app/books/accounting_service.h"
#include "app/books/statements.h"
#include "app/modules/modules.h"
#include "app/state/open_database.h"
#include "bench/plain_text_ledger.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kestro-trial-balance FILE FROM TO\n";
    return 2;
  }
  const std::string from = argv[2];
  const std::string to = argv[3];
  try {
    auto opened = kestro::state::openDatabase(argv[1], *kestro::modules::catalogue());
    if (!opened.existing) {
      std::cerr << "No business has been set up in this file.\n";
      return 3;
    }
    kestro::books::AccountingService accounting(*opened.database);
    const std::string& business = opened.existing->businessId;
    // The screen loads both for every tab; the trial balance shows the period's movements.
    const auto period = accounting.balances(business, from, to);
    const auto toDate = accounting.balances(business, std::nullopt, to);
    if (toDate.size() != period.size()) {
      std::cerr << "The chart of accounts changed between two reads.\n";
      return 1;
    }
    std::cout << kestro::bench::trialBalanceReport(kestro::books::trialBalance(period), from, to);
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
