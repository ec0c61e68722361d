// The shop's pulse for the owner's phone: today's takings by payment method and, on a till with a
// fiscal device, how its fiscal day and queue stand. Built fresh at every relay round; the round
// adds the owner's or a site phone's own members. The builder is pure and thread-safe; the
// readers run over one database handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/books/daily_export.h"
#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::phones {

struct ShopPulseFiscal {
  std::optional<std::int64_t> dayNo;  // the latest fiscal day's, none before the first
  bool dayOpen = false;               // a day counts as closed once its close was confirmed
  std::int64_t receiptsWaiting = 0;   // pending and queued
  std::optional<std::string> lastReceiptAt;
};

struct ShopPulseInput {
  std::string nowIso;
  std::string today;  // local "YYYY-MM-DD"
  const data::Business& business;
  // The day's sales with their lines and payments; none counts as nothing sold.
  const books::DailyExportInput* todaySales = nullptr;
  // None: the till has no fiscal device.
  std::optional<ShopPulseFiscal> fiscal;
};

// {kind, version, at, date, business, currency, takingsMinor, salesCount, byMethod, fiscal,
// vatRegistered}, compact; methods that come to 0 are left out, the rest largest first.
std::string buildShopPulse(const ShopPulseInput& in);

// The name the shop goes by on a phone: the trading name trimmed, else the name.
std::string shopLabel(const data::Business& business);

// The till's fiscal figures, or none when it has no device certificate or fiscal device id.
std::optional<ShopPulseFiscal> fiscalPulseOf(data::DbHandle& db, const data::Till& till);

}  // namespace kestro::phones
