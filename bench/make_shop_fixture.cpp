// Builds the shop the benchmarks measure on, once, into the fixture cache (shop_fixture.h):
//
//   kestro-shop-fixture --sales N --products P [--days 365] [--last-day 2026-12-16] [--force]
//   kestro-shop-fixture --sales N --products P --check   the folder if built, else a failure
//   --work DIR builds the file in DIR, /dev/shm when there is one (a memory file system: every
//   sale's commit would wait for the disk otherwise; SQLite's temporary files go there too), and
//   then copies it into the cache; --work . builds it in the cache itself.
//
// A grocery set up as the page sets one up (`runSetup`), its till holding a signing key, P
// products with EAN-13 barcodes and stock received at cost layers, then N sales spread over the
// days, each made by the one checkout (`sales::checkout`, with the request the store's `checkout`
// action makes) on the program's clock: lines, payments, stock drawn, a signed fiscal receipt
// and the sale's journal, with every speed structure kept as the program keeps it.
// --store-action pays each sale through the store's `checkout` action itself instead (its audit
// line, the receipt document and the stock read again after every sale too): the page's whole
// path, at about half the rate. Each day is a shift opened and closed through the store and a fiscal day closed
// locally and signed; the gateway's part (accepting the receipts and confirming the close) is
// written as its answers would leave it, since no gateway is reached.
//
// The sales are made one checkout at a time, each in its own transaction, as at the till: the
// database has one writer, so no two are made at once. The file is built in a folder beside
// the fixture's and moved into place only when complete; fixture.json then says what was built
// and how long it took.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data/core_repository.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/fiscal/fiscal_service.h"
#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_time.h"
#include "app/fiscal/ui/fiscal_module.h"
#include "app/modules/modules.h"
#include "app/sales/cart_line.h"
#include "app/sales/checkout.h"
#include "app/sales/payment_dialog.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/sales/ui/till_sale.h"
#include "app/shell/app_entry.h"
#include "app/state/open_database.h"
#include "app/stock/stock_layers.h"
#include "base/base64.h"
#include "base/clock.h"
#include "bench/shop_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
  long long sales = 200'000;
  long long products = 2'000;
  int days = 365;
  std::string lastDay = "2026-12-16";
  bool force = false;
  bool check = false;
  std::string work;  // where the file is built before it moves into the cache
  bool storeAction = false;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "kestro-shop-fixture: " << why << "\n"
            << "usage: kestro-shop-fixture --sales N --products P [--days D] [--last-day YYYY-MM-DD] [--work DIR] "
               "[--store-action] [--force | --check]\n";
  std::exit(2);
}

long long number(const char* text, const char* what, long long most) {
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > most) {
    usage(std::string(what) + " must be a whole number from 1 to " + std::to_string(most) + ".");
  }
  return n;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(a + " needs a value.");
      return argv[++i];
    };
    if (a == "--sales") {
      o.sales = number(value(), "--sales", 10'000'000);
    } else if (a == "--products") {
      o.products = number(value(), "--products", 1'000'000);
    } else if (a == "--days") {
      o.days = static_cast<int>(number(value(), "--days", 3660));
    } else if (a == "--last-day") {
      o.lastDay = value();
      if (!kestro::base::instantMillis(o.lastDay)) usage("--last-day must be a date such as 2026-12-16.");
    } else if (a == "--work") {
      o.work = value();
    } else if (a == "--store-action") {
      o.storeAction = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--force") {
      o.force = true;
    } else {
      usage("unknown argument " + a);
    }
  }
  return o;
}

// A fresh ECDSA P-256 key as a registered till holds it (PKCS#8 DER, base64).
std::string freshDeviceKey() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("The till's signing key could not be made.");
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (len <= 0) throw std::runtime_error("The till's signing key could not be written.");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return kestro::base::encodeBase64(bytes);
}

// "600" + the product's number in nine digits + the EAN-13 check digit.
std::string barcodeOf(long long n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "600%09lld", n);
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return std::string(digits) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

const char* const kWords[] = {"Maize meal", "Cooking oil", "Sugar", "Rice",     "Bread",   "Milk", "Tea",
                              "Soap",       "Salt",        "Flour", "Beans",    "Kapenta", "Jam",  "Margarine",
                              "Candles",    "Matches",     "Juice", "Biscuits", "Eggs",    "Soup"};
const char* const kSizes[] = {"250 g", "500 g", "1 kg", "2 kg", "5 kg", "10 kg", "750 ml", "2 l"};
// Eight-digit tariff codes, which every line of a VAT-registered shop's receipts needs.
const char* const kHsCodes[] = {"11022000", "15079000", "17019900", "10063000", "19059000",
                                "04012000", "09024000", "34011100", "25010000", "11010000"};
const char* const kCategories[] = {"Groceries", "Dairy", "Bakery", "Household", "Drinks", "Toiletries"};

struct Item {
  kestro::data::Product product;
};

class Builder {
 public:
  explicit Builder(Options o) : o_(std::move(o)), rng_(20261217) {}

  json build(const fs::path& folder) {
    const fs::path file = folder / "kestro-pos.db";
    const std::int64_t lastDayMs = *kestro::base::instantMillis(o_.lastDay);
    const std::int64_t firstDayMs = lastDayMs - static_cast<std::int64_t>(o_.days - 1) * kDayMs;
    // The shop is set up the evening before its first day of trading.
    clock_.set(firstDayMs - 6 * kHourMs);

    kestro::shell::AppEntryOptions options;
    options.databasePath = file.string();
    options.catalogue = kestro::modules::catalogue();
    options.clock = &clock_;
    options.runTimers = false;
    entry_ = std::make_unique<kestro::shell::AppEntry>(std::move(options));
    entry_->handle("init", json::array());
    setUp();
    const auto started = Clock::now();
    stockTheShelves();
    const double stockSeconds = secondsSince(started);

    const auto selling = Clock::now();
    long long made = 0;
    auto report = Clock::now();
    for (int d = 0; d < o_.days; ++d) {
      const long long today = (static_cast<long long>(d) + 1) * o_.sales / o_.days - made;
      trade(firstDayMs + d * kDayMs, today);
      made += today;
      if (secondsSince(report) > 30 || d + 1 == o_.days) {
        report = Clock::now();
        const double s = secondsSince(selling);
        std::fprintf(stderr, "day %d of %d: %lld sales in %.0f s (%.0f a second)\n", d + 1, o_.days, made, s,
                     made / std::max(s, 1e-9));
      }
    }
    const double sellSeconds = secondsSince(selling);
    entry_.reset();

    // A start of the finished file, as the program makes it.
    const auto opening = Clock::now();
    kestro::state::openDatabase(file.string(), *kestro::modules::catalogue());
    const double startSeconds = secondsSince(opening);

    json info;
    info["sales"] = o_.sales;
    info["products"] = o_.products;
    info["days"] = o_.days;
    info["firstDay"] = kestro::data::localDate(firstDayMs + 8 * kHourMs);
    info["lastDay"] = kestro::data::localDate(lastDayMs + 8 * kHourMs);
    info["schemaVersion"] = kestro::data::SCHEMA_VERSION;
    info["format"] = kestro::bench::kShopFixtureFormat;
    info["ownerId"] = ownerId_;
    info["ownerName"] = kOwnerName;
    info["ownerPin"] = kestro::bench::kShopOwnerPin;
    // The most sold products' barcodes first: what a scanner at this shop reads most.
    json codes = json::array();
    for (long long i = 0; i < std::min<long long>(o_.products, 200); ++i) codes.push_back(*items_[i].product.barcode);
    info["barcodes"] = codes;
    info["checkout"] = o_.storeAction ? "the store's checkout action" : "sales::checkout";
    info["stockSeconds"] = stockSeconds;
    info["sellSeconds"] = sellSeconds;
    info["salesPerSecond"] = o_.sales / std::max(sellSeconds, 1e-9);
    info["firstStartSeconds"] = startSeconds;
    info["fileBytes"] = static_cast<long long>(fs::file_size(file));
    return info;
  }

 private:
  static constexpr std::int64_t kHourMs = 3'600'000;
  static constexpr std::int64_t kDayMs = 24 * kHourMs;
  static constexpr const char* kOwnerName = "Rudo Chikwanha";

  static double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

  kestro::state::Store& store() { return entry_->store(); }
  kestro::data::DbHandle& db() { return store().state()->ctx->db(); }

  void setUp() {
    entry_->handle("runSetup", json::array({json{{"businessName", "Rudo's Grocer (Pvt) Ltd"},
                                                 {"tradingName", "Rudo's Grocer"},
                                                 {"address", "Stand 4, Chitungwiza"},
                                                 {"phone", nullptr},
                                                 {"email", nullptr},
                                                 {"baseCurrency", "USD"},
                                                 {"vatRegistered", true},
                                                 {"vatNumber", "220123456"},
                                                 {"pricesIncludeVat", true},
                                                 {"industry", "grocery"},
                                                 {"costingMethod", "fifo"},
                                                 {"branchName", "Main Branch"},
                                                 {"tillLabel", "Till 1"},
                                                 {"ownerName", kOwnerName},
                                                 {"ownerPin", kestro::bench::kShopOwnerPin},
                                                 {"loadSamples", false}}}));
    const auto st = store().state();
    tillId_ = st->loaded().till->till.id;
    branchId_ = st->loaded().branch->id;
    businessId_ = st->loaded().business->id;
    ownerId_ = st->loaded().staff.at(0).id;
    // A till registered with the gateway earlier signs every receipt with its device key.
    db().run(
        "UPDATE till SET device_private_key = ?2, fiscal_device_id = 4321, qr_url = 'https://fdms.zimra.co.zw' "
        "WHERE id = ?1",
        {tillId_, freshDeviceKey()});
    store().reloadContext();
    if (!store().state()->loaded().slots.get(kestro::fiscal::SIGNING_KEY)) {
      throw std::runtime_error("The till did not take its signing key.");
    }
    const json login = entry_->handle("login", json::array({ownerId_, kestro::bench::kShopOwnerPin}));
    if (login.value("ok", false) != true) throw std::runtime_error("The owner could not log in: " + login.dump());
  }

  // The catalogue and its stock: enough of each product for what the year's sales draw (a
  // few sell most, see pick), received at cost in one goods receipt, so no sale oversells.
  void stockTheShelves() {
    const double unitsSold = static_cast<double>(o_.sales) * 4.5 * 2.0;
    auto share = [&](long long n) {
      const double p = static_cast<double>(o_.products);
      return std::cbrt((n + 1) / p) - std::cbrt(n / p);
    };
    std::uniform_int_distribution<int> price(50, 4'000);
    items_.reserve(static_cast<std::size_t>(o_.products));
    constexpr long long kBatch = 5'000;
    for (long long from = 0; from < o_.products; from += kBatch) {
      db().transaction([&](kestro::data::DbHandle& tx) {
        kestro::data::CoreRepository repos(tx);
        kestro::stock::StockLayerService layers(tx);
        for (long long n = from; n < std::min(o_.products, from + kBatch); ++n) {
          Item item;
          kestro::data::Product& p = item.product;
          p.id = kestro::data::newId();
          p.businessId = businessId_;
          p.sku = "SKU-" + std::to_string(100000 + n);
          p.barcode = barcodeOf(n + 1);
          p.name = std::string(kWords[n % 20]) + " " + kSizes[(n / 20) % 8] + " #" + std::to_string(n + 1);
          p.category = kCategories[n % 6];
          p.hsCode = kHsCodes[n % 10];
          p.sellingPrice = price(rng_);
          p.costPrice = p.sellingPrice * 7 / 10;
          p.vatCode = n % 10 == 0 ? "zero" : (n % 17 == 0 ? "exempt" : "standard");
          repos.insertProduct(p);
          const auto units = static_cast<std::int64_t>(1.5 * unitsSold * share(n)) + 50;
          layers.receiveLayer(p.id, branchId_, units * 1000, p.costPrice, "fifo");
          layers.syncQuantity(p.id, branchId_);
          items_.push_back(std::move(item));
        }
      });
    }
    store().reloadContext();
  }

  // The sold product: a few sell most, as in a real shop.
  const kestro::data::Product& pick() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto n = static_cast<long long>(std::pow(u(rng_), 3.0) * static_cast<double>(o_.products));
    return items_[static_cast<std::size_t>(std::min(n, o_.products - 1))].product;
  }

  json tendersFor(std::int64_t total) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng_);
    json leg{{"channel", "manual"}, {"currency", "USD"}, {"amount", total}};
    if (kind < 7) {
      // Cash, handed over in whole dollars.
      leg["method"] = "cash";
      leg["amount"] = (total + 99) / 100 * 100;
    } else if (kind < 9) {
      leg["method"] = "card";
      leg["reference"] = "POS-" + std::to_string(rng_() % 100000);
    } else {
      leg["method"] = "ecocash";
      leg["reference"] = "MP" + std::to_string(rng_() % 10000000);
    }
    return json::array({leg});
  }

  // One trading day: the shift opened at 08:00 in Harare, `sales` checkouts until 18:00, the
  // shift closed with the drawer counted, and the fiscal day closed. Each sale is rung up into
  // the store's cart and paid through the store's `checkout`, as the Payment dialog pays.
  void trade(std::int64_t dayMs, long long sales) {
    const std::int64_t opens = dayMs + 6 * kHourMs;  // 08:00 in Harare
    const std::int64_t span = 10 * kHourMs;
    clock_.set(opens);
    entry_->handle("openShift", json::array({5000}));
    // The request the store's `checkout` makes from its state, for sales made by the checkout
    // directly.
    const auto st = store().state();
    const kestro::state::LoadedContext& loaded = st->loaded();
    kestro::sales::CheckoutRequest req;
    req.business = *loaded.business;
    req.branchId = loaded.branch->id;
    req.till = loaded.till->till;
    req.signingKey = loaded.slots.get(kestro::fiscal::SIGNING_KEY);
    req.staff = *st->currentStaff;
    if (st->shift) req.shiftId = st->shift->id;
    kestro::sales::CheckoutOptions checkoutOptions;
    checkoutOptions.hooks = kestro::sales::checkoutHooksOf(store().catalogue());
    std::uniform_int_distribution<int> lines(1, 8);
    std::uniform_int_distribution<int> units(1, 3);
    std::vector<kestro::sales::CartLine> cart;
    for (long long i = 0; i < sales; ++i) {
      const std::int64_t at = opens + span * (2 * i + 1) / (2 * std::max<long long>(sales, 1)) +
                              std::uniform_int_distribution<std::int64_t>(0, 999)(rng_);
      clock_.set(at);
      cart.clear();
      std::int64_t total = 0;
      const int count = lines(rng_);
      for (int l = 0; l < count; ++l) {
        const kestro::data::Product& p = pick();
        if (std::any_of(cart.begin(), cart.end(), [&](const auto& c) { return c.product.id == p.id; })) continue;
        kestro::sales::CartLine line;
        line.product = p;
        line.quantityMilli = units(rng_) * 1000;
        line.unitPrice = p.sellingPrice;
        total += p.sellingPrice * line.quantityMilli / 1000;
        cart.push_back(std::move(line));
      }
      if (o_.storeAction) {
        store().setState([&](kestro::state::StoreState& s) {
          kestro::sales::editTillSale(s, [&](kestro::sales::TillSale& sale) { sale.cart = cart; });
        });
        const json sold = entry_->handle("checkout", json::array({tendersFor(total)}));
        if (!sold.contains("sale")) throw std::runtime_error("A sale was not made: " + sold.dump());
      } else {
        req.cart = cart;
        req.timestamp = kestro::base::toIsoInstant(at);
        req.today = kestro::data::localDate(at);
        kestro::sales::checkout(db(), req, kestro::sales::tendersFromJson(tendersFor(total)), checkoutOptions);
      }
    }
    clock_.set(opens + span + 5 * 60'000);
    closeTheDay();
  }

  void closeTheDay() {
    // The drawer is counted as it should hold: the variance the first answer names is made up.
    json closed = entry_->handle("closeShift", json::array({json{{"countedMinor", 0}}}));
    if (closed.value("needsApproval", false)) {
      const std::int64_t variance = closed.value("variance", std::int64_t{0});
      closed = entry_->handle("closeShift", json::array({json{{"countedMinor", -variance}}}));
    }
    if (closed.is_object() && closed.value("ok", true) == false) {
      throw std::runtime_error("A shift did not close: " + closed.dump());
    }
    kestro::fiscal::FiscalService fiscal(db(), kestro::fiscal::clockOf(db().clock()));
    if (const auto day = fiscal.openDay(tillId_)) {
      const auto st = store().state();
      const auto key = st->loaded().slots.get(kestro::fiscal::SIGNING_KEY);
      fiscal.closeDay(
          day->id, 4321, key.get(),
          kestro::fiscal::signatureEncodingOf(st->loaded().till->till.receiptSignatureEncoding.value_or("")));
      // What the gateway's answers leave: every receipt accepted, the close confirmed.
      const std::string now = kestro::base::toIsoInstant(clock_.now());
      db().run(
          "UPDATE fiscal_receipt SET status = 'accepted', submitted_at = ?2, submission_attempts = 1 "
          "WHERE fiscal_day_id = ?1 AND status IN ('pending', 'queued')",
          {day->id, now});
      db().run("UPDATE fiscal_day SET open_confirmed = 1, close_confirmed = 1 WHERE id = ?1", {day->id});
    }
  }

  Options o_;
  std::mt19937_64 rng_;
  kestro::base::TestClock clock_;
  std::unique_ptr<kestro::shell::AppEntry> entry_;
  std::vector<Item> items_;
  std::string tillId_, branchId_, businessId_, ownerId_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const fs::path target = kestro::bench::shopFixtureFolder(o.sales, o.products);
  if (!o.force && kestro::bench::shopFixtureInfo(o.sales, o.products)) {
    std::cout << target.string() << '\n';
    return 0;
  }
  if (o.check) {
    std::cerr << "The shop fixture of " << o.sales << " sales and " << o.products
              << " products is not built yet. Build it with: kestro-shop-fixture --sales " << o.sales << " --products "
              << o.products << '\n';
    return 1;
  }
  const fs::path partial = target.string() + ".partial";
  std::error_code ec;
  std::string workDir = o.work;
  if (workDir.empty() && fs::is_directory("/dev/shm", ec)) workDir = "/dev/shm";
  if (workDir == ".") workDir.clear();
  if (!workDir.empty()) ::setenv("SQLITE_TMPDIR", workDir.c_str(), 1);
  const fs::path work = workDir.empty() ? partial : fs::path(workDir) / target.filename();
  fs::remove_all(partial, ec);
  fs::remove_all(work, ec);
  fs::create_directories(partial);
  fs::create_directories(work);
  try {
    const auto started = Clock::now();
    json info = Builder(o).build(work);
    info["buildSeconds"] = std::chrono::duration<double>(Clock::now() - started).count();
    info["builtIn"] = workDir.empty() ? target.string() : workDir;
    if (work != partial) {
      fs::copy_file(work / "kestro-pos.db", partial / "kestro-pos.db", fs::copy_options::overwrite_existing);
      fs::remove_all(work);
    }
    std::ofstream(partial / "fixture.json") << info.dump(2) << '\n';
    fs::remove_all(target, ec);
    fs::rename(partial, target);
    std::cerr << "built in " << info["buildSeconds"].get<double>() << " s (" << info["salesPerSecond"].get<double>()
              << " sales a second), " << info["fileBytes"].get<long long>() / 1'000'000 << " MB\n";
  } catch (const std::exception& e) {
    std::cerr << "The shop fixture was not built: " << e.what() << '\n';
    return 1;
  }
  std::cout << target.string() << '\n';
  return 0;
}
