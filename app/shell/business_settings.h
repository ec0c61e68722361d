// The Business Settings screen ("business"): the edited copies of the business and its branch as
// "Save settings" will send them, every label, choice and note, the logo line, the sample
// invoice built from the edited copies, the receipt printers, the banking details and "About
// this install". The page holds what is typed and the copies; the rules of the number fields,
// the banking details' rows and every sentence are here. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"
#include "app/shell/back_office.h"
#include "app/state/state.h"

namespace kestro::shell {

inline constexpr std::string_view TAX_RATE_UNREADABLE = "Type the rate as a percentage, for example 24.";

// A typed number as hundredths, halves rounded away from nothing: "35.5" is 3550, " 24 " 2400,
// an empty text 0. None for anything else ("abc", "1e3", "2,5", "1.2.3").
std::optional<std::int64_t> hundredthsFromText(std::string_view typed);

// The number fields' rules. Food cost, withholding and its threshold answer none for a value
// that is not taken (the last accepted one stays); the others always answer a value.
std::optional<std::int64_t> foodCostTargetFromText(std::string_view typed);      // above 0, below 100 %
std::optional<std::int64_t> withholdingBpFromText(std::string_view typed);       // 0 to 100 %
std::optional<std::int64_t> withholdingThresholdFromText(std::string_view typed);  // US$ 0 or more, in cents
std::int64_t discountThresholdFromText(std::string_view typed);  // whole number clamped to 0..100; unreadable 0
std::int64_t autoLockMinutesFromText(std::string_view typed);    // whole minutes, 0 or more; unreadable 0
// 0 to 120 mm, or 0 to 50 beside the business name, clamped; unreadable 0.
std::int64_t logoWidthFromText(std::string_view typed, std::string_view position);
// A tax rate typed as a percentage, 0 to 100, as basis points; none when it cannot be read
// (the screen then says TAX_RATE_UNREADABLE and saves nothing).
std::optional<std::int64_t> taxRateFromText(std::string_view typed);

// Basis points as the fields show them: "35", "35.5" (food cost, withholding); "24.00" (tax
// rates, always two places).
std::string percentText(std::int64_t bp);
std::string percentTextTwoPlaces(std::int64_t bp);

// A stored logo's size: the data URI's length in KB ("12 KB"), from 1024 KB in MB to one place
// ("1.5 MB").
std::string logoSizeText(std::size_t length);

// A block of banking details as the editor sends it ({id, heading, accountName, bankName,
// branch, branchCode, swiftCode, accounts [{label, number}], note, showOn…}); missing fields
// empty, blank texts none.
data::PaymentDetail paymentDetailFromJson(const nlohmann::json& given);
// "On invoices, statements, quotations", "On no documents".
std::string paymentDocumentsText(const data::PaymentDetail& detail);
// "USD $ 9140 0048, ZWG 1234" (the accounts with a number), or "no account numbers".
std::string paymentAccountsText(const data::PaymentDetail& detail);

// The screen. Arguments: {business, branch} the edited copies (the business view's keys; none:
// as stored), typed {foodCost, whtPct, whtThreshold, incomeTax, aidsLevy, discount, autoLock,
// logoWidth} (a key not typed yet: as stored), freshLogo {width, height} after an upload,
// printers (the host's list, or none when it gave none), bankDraft (the block being edited).
nlohmann::json businessSettingsView(const state::StoreState& state, const nlohmann::json& args);

}  // namespace kestro::shell
