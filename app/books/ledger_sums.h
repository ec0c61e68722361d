// Ledgers summed, for readers that need each day's or each entry's totals rather than every
// line: the Glance finding the oldest unpaid date of a liability over years of postings, and its
// money in and out, where money moved between the money accounts is neither.
//
// Free functions over the handle given; they only read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/data/database.h"

namespace kestro::books {

// The account's lines dated up to `to` (inclusive), one a day in date order: `date`, `debit` and
// `credit` the sums of that day's lines, every other member empty. Nothing for an account the
// business does not have or never posted to. With `speed_account_day` present it reads one row
// per day the account was posted on, else every line of the account.
std::vector<LedgerLine> ledgerByDay(data::DbHandle& db, const std::string& businessId, const std::string& code,
                                    const std::string& to);

// The entries dated within [from, to] that touch any of the accounts, one a line: `entry_id`,
// `date`, and `debit` and `credit` the sums of the entry's lines on those accounts (the same
// as the accounts' ledgers give, added up by entry), in no set order; `codes` is not empty.
std::vector<LedgerLine> ledgersByEntry(data::DbHandle& db, const std::string& businessId,
                                       const std::vector<std::string>& codes, const std::string& from,
                                       const std::string& to);

// The entries dated within [from, to] whose lines on cash, bank and mobile money (1000, 1010,
// 1020) do not come to 0, one a line in no set order: `entry_id`, `date`, and the net as `debit`
// (money in) or `credit` (money out), the other 0. Money moved between those accounts inside one
// entry is neither. With `speed_money_entry` ready it reads one row per such entry, else the
// accounts' lines as `ledgersByEntry` does; both answer the same.
std::vector<LedgerLine> moneyByEntry(data::DbHandle& db, const std::string& businessId, const std::string& from,
                                     const std::string& to);

// The balances of every account as `AccountingService::balances` gives them from the day totals,
// with each whole month in the bounds read as one row of `speed_account_month` and only the part
// months at the edges read by day. None when that cannot serve: a table missing, a bound that
// does not start as "YYYY-MM", or no whole month in the bounds (the days are then few).
std::optional<std::vector<BalanceRow>> balancesByMonth(data::DbHandle& db, const std::string& businessId,
                                                       const std::optional<std::string>& from,
                                                       const std::optional<std::string>& to);

}  // namespace kestro::books
