/*
 * Turns the store's state into the JSON the till page draws, and decides which product a tap, a
 * scan or a typed barcode means. The functions take the state and the time as arguments and only
 * read them; what a tap or scan finds is handed back for the caller to add to the sale. The
 * invoice currency and its rate are settled first, by one function, so the tiles, the cart and the
 * text that versions the tiles agree on prices. Tiles are made from counts taken beforehand, which
 * must come from the same state, because without a search the total is read from them. The full
 * view holds the cart and top bar but no tiles, which are asked for separately.
 */
#include "app/sales/ui/till_view.h"

#include "app/documents/documents.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/sales/cart.h"
#include "app/sales/cart_totals.h"
#include "app/sales/clock_check.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/quantity.h"
#include "app/data/rates.h"
#include "app/fiscal/receipt.h"
#include "app/fiscal/vat.h"
#include "app/data/permissions.h"
#include "app/sales/ui/till_sale.h"
#include "base/text.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// Folds byte by byte. The lambda takes an unsigned char because std::tolower is undefined for a
// negative char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A missing key counts as zero: a product with no inventory entry has none on hand, and one with
// no reorder entry has no reorder level.
std::int64_t valueIn(const std::map<std::string, std::int64_t>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

bool registeredOf(const state::StoreState& s) { return s.loaded().business && s.loaded().business->vatRegistered; }

std::string baseOf(const state::StoreState& s) {
  return s.loaded().business ? s.loaded().business->baseCurrency : std::string("USD");
}

// The switch offers exactly two currencies: a USD business gets ZWG beside it, and a business with
// another base gets USD.
std::string otherOf(const std::string& base) { return base == "USD" ? "ZWG" : "USD"; }

bool restaurantOf(const state::StoreState& s) {
  return s.loaded().business && s.loaded().business->restaurant.value_or(false);
}

// Both the tiles' "blocked" mark and `tapProduct` ask here, so a tile shown as blocked is also
// refused when tapped. The answer depends on the business being VAT registered as well as on the
// product.
fiscal::Readiness readinessOf(const state::StoreState& s, const data::Product& p) {
  return fiscal::hsCodeReadiness({p.name, p.hsCode, p.vatCode}, registeredOf(s), fiscal::CURRENT_STANDARD_VAT_BP);
}

// Sellable: active and not an ingredient.
bool sellable(const data::Product& p) { return p.active && p.kind != "ingredient"; }

// Takes the first character of at most two words: "mary ann jones" gives "MA", "Tendai" gives "T",
// and an empty name gives an empty text.
std::string initialsOf(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size() && out.size() < 2) {
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    // Trailing spaces bring the index to the end here; without this check the next line would read
    // past the name.
    if (i >= name.size()) break;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    while (i < name.size() && !std::isspace(static_cast<unsigned char>(name[i]))) ++i;
  }
  return out;
}

// Categories by name in the order a reader expects, capitals or not.
bool categoryBefore(const std::string& a, const std::string& b) {
  // Names that differ only in capitals fall back to the exact text, so "Bread" comes before
  // "bread". Without that tie-break their order would depend on the hash map the categories are
  // counted in.
  const std::string la = lower(a), lb = lower(b);
  return la != lb ? la < lb : a < b;
}

// `baseToInvoice` is empty in two cases: the invoice is in the base currency and needs no rate, or
// a rate is needed and none was found. Compare `invoice` with the base to tell them apart.
struct Rate {
  std::string invoice;
  std::optional<data::ExchangeRate> baseToInvoice;
};

// The sale's own choice of currency comes first, then the base. The rate is looked up for the
// local date of `nowMs`, so the answer can change with the day while the state stays the same.
Rate invoiceRate(const state::StoreState& s, std::int64_t nowMs) {
  Rate r;
  const std::string base = baseOf(s);
  r.invoice = tillSale(s).invoiceCurrency.value_or(base);
  if (r.invoice == base) return r;
  if (auto choice = data::rateFor(s.loaded().fxRates, base, r.invoice, data::localDate(nowMs))) {
    r.baseToInvoice = choice->rate;
  }
  return r;
}

json pill(std::string text, const char* tone, std::string hint = {}) {
  return {{"text", std::move(text)}, {"tone", tone}, {"hint", std::move(hint)}};
}

// Pills appear in the order they are pushed. A figure the timers have not learnt yet leaves its
// pill or button out instead of showing as zero.
json topBar(const state::StoreState& s, const TillStatus& status, std::int64_t nowMs) {
  json bar = json::object();
  const std::string name = s.currentStaff ? s.currentStaff->name : std::string();
  bar["initials"] = initialsOf(name);
  bar["name"] = name;
  const auto& business = s.loaded().business;
  const std::string trading = business ? business->tradingName.value_or(business->name) : std::string();
  const std::string label = s.loaded().till ? s.loaded().till->till.deviceLabel : std::string();
  bar["where"] = label.empty() ? trading : trading + ", " + label;

  const bool registered = registeredOf(s);
  json pills = json::array();
  const auto& till = s.loaded().till;
  // All three parts are needed: an empty certificate, or a certificate without a device id, still
  // counts as not fiscalised and shows the interim receipt pill.
  const bool fiscalised = till && till->till.deviceCertificate && !till->till.deviceCertificate->empty() &&
                          till->till.fiscalDeviceId.has_value();
  if (!fiscalised) pills.push_back(pill(std::string(documents::INTERIM_RECEIPT), "warning"));
  // A threshold check that has not answered yet is taken as not passed.
  const bool vatApplies = fiscal::vatApplies(
      registered, status.vatThresholdPassed.value_or(false) ? fiscal::VatWatchLevel::Passed : fiscal::VatWatchLevel::Clear);
  // With 3 waiting, the pill reads "3 not sent to ZIMRA". With 0, the good pill shows only on a
  // fiscalised till of a registered business. With no figure yet, neither shows.
  if (status.notSent && *status.notSent > 0 && vatApplies) {
    std::string hint = registered ? std::string()
                                  : "Taxable sales have passed the VAT registration threshold, so this business must "
                                    "register for VAT and fiscalise. ";
    hint += std::to_string(*status.notSent) +
            " fiscal document(s) are archived on this till and have not reached ZIMRA. Do not uninstall the app or "
            "wipe this device while that is true - the queue is the only copy of them.";
    pills.push_back(pill(std::to_string(*status.notSent) + " not sent to ZIMRA", "bad", hint));
  } else if (fiscalised && registered && status.notSent && *status.notSent == 0) {
    // Only a registered device sends anything; before that, nothing has reached ZIMRA at all.
    pills.push_back(pill("Every receipt sent to ZIMRA", "good"));
  }
  // The time is checked against the dates of the last receipt and the last server answer. The same
  // result feeds both the pill and `bar["clock"]` below, so the two cannot disagree.
  const auto check = clockCheck(nowMs, latestDate({status.lastReceiptDate, status.lastServerTime}));
  if (check.verdict != ClockVerdict::Ok) pills.push_back(pill("Check the date and time", "bad", check.message));
  // `shouldWarn` decides whether there is a pill at all; `overdue` only picks its wording and
  // tone.
  if (status.dayWarning && status.dayWarning->shouldWarn) {
    if (status.dayWarning->overdue) {
      pills.push_back(pill("Close the fiscal day", "bad", status.dayWarning->message));
    } else {
      pills.push_back(pill("Fiscal day ending soon", "warning", status.dayWarning->message));
    }
  }
  if (s.speedBuildPercent) {
    pills.push_back(pill("Preparing the sales history for fast reports: " + std::to_string(*s.speedBuildPercent) + " %",
                         "", "The till sells as usual meanwhile. Until this is done, reports read the sales and "
                             "the books themselves, so a long period takes longer to show."));
  }
  bar["pills"] = pills;

  json buttons = json::array();
  // The button is shown at zero too, as "Credit notes (0)"; it is missing only until the first
  // answer.
  if (status.creditNotesApproved) {
    buttons.push_back({{"id", "creditNotes"}, {"label", "Credit notes (" + std::to_string(*status.creditNotesApproved) + ")"}});
  }
  // The tables grid takes the till's place; the page opens it by its screen name.
  if (restaurantOf(s)) buttons.push_back({{"id", "tables"}, {"label", "Tables"}, {"screen", "tablesGrid"}});
  if (data::hasPermission(s.currentStaff, "manage")) {
    buttons.push_back({{"id", "backOffice"}, {"label", "Back office"}});
  }
  if (data::hasPermission(s.currentStaff, "estimates")) buttons.push_back({{"id", "estimates"}, {"label", "Estimates"}});
  buttons.push_back({{"id", "reprint"}, {"label", "Reprint"}});
  buttons.push_back({{"id", "reports"}, {"label", "Reports"}});
  buttons.push_back({{"id", "lock"}, {"label", "Lock"}});
  bar["buttons"] = buttons;
  bar["clock"] = {{"verdict", clockVerdictName(check.verdict)}, {"behindSeconds", check.behindSeconds}};
  return bar;
}

// The order of the tests matters. A menu item also fails `keepsStock`, so it must be caught first
// or it would read "Service". A negative stock can also be at or below its reorder level, so
// "Oversold" is tried before "left". The tone goes back through the last argument, reset to
// "plain" on entry.
std::string tagOf(const data::Product& p, std::int64_t onHand, std::int64_t reorder, std::string& tone) {
  tone = "plain";
  if (p.kind == "menu") return "Made to order";
  if (!keepsStock(p)) return "Service";
  if (onHand < 0) {
    tone = "bad";
    return "Oversold by " + data::formatQty(-onHand);
  }
  if (isLow(p, onHand, reorder)) {
    tone = "warning";
    return data::formatQty(onHand) + " left";
  }
  return data::formatQty(onHand) + " in stock";
}

// Whether `text`, lower-cased, contains `query` (lower-cased already): no copy is made, as
// every product is tried on every keystroke.
bool containsFolded(std::string_view text, std::string_view query) {
  return std::search(text.begin(), text.end(), query.begin(), query.end(), [](char a, char b) {
           return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
         }) != text.end();
}

// Tries the same three fields that `TillSearchIndex` is built from: name, SKU and barcode. Keep
// the two alike, or a search would find different products with and without the index.
bool matchesSearch(const data::Product& p, const std::string& query) {
  if (query.empty()) return true;
  if (containsFolded(p.name, query) || containsFolded(p.sku, query)) return true;
  return p.barcode && p.barcode->find(query) != std::string::npos;
}

// Between two products' runs and between the fields of one: a query holding neither (every
// typed one) is found within one field or not at all.
constexpr char FIELD_END = '\x1f';
constexpr char PRODUCT_END = '\x1e';

}  // namespace

// Writes each sellable product as one run of name, SKU and barcode, with a separator after each.
// `starts_` and `positions_` grow together: entry k holds where the run begins in the text and
// where the product stands in the full list. "Tea", "T1" and "123" take 3+1+2+1+3+1 = 11
// characters, so the next run starts at 11. Starts only ascend, so a place in the text can be
// traced to its product.
TillSearchIndex::TillSearchIndex(const state::ProductList& products) : list_(products.identity()) {
  for (std::size_t at = 0; at < products.size(); ++at) {
    const data::Product& p = products[at];
    if (!sellable(p)) continue;
    starts_.push_back(text_.size());
    positions_.push_back(at);
    for (const unsigned char c : p.name) text_.push_back(static_cast<char>(std::tolower(c)));
    text_.push_back(FIELD_END);
    for (const unsigned char c : p.sku) text_.push_back(static_cast<char>(std::tolower(c)));
    text_.push_back(FIELD_END);
    if (p.barcode) text_ += *p.barcode;
    text_.push_back(PRODUCT_END);
  }
}

// The list is held weakly, so the index does not keep it alive. Once the list is gone the lock
// gives null and the answer is false, even if the other list's identity were null too.
bool TillSearchIndex::madeFrom(const state::ProductList& products) const {
  const auto made = list_.lock();
  return made && made == products.identity();
}

// A query holding a separator could match across two fields or two products, so it is left to the
// plain walk, as is an empty query.
bool TillSearchIndex::serves(std::string_view query) {
  return !query.empty() && query.find(FIELD_END) == std::string_view::npos &&
         query.find(PRODUCT_END) == std::string_view::npos;
}

namespace {

// Returns the tiles and also writes the chips, the total, the offset, the page size and "more"
// into `out`.
json tilesOf(const state::StoreState& s, const TillViewArgs& args, const Rate& rate, const CatalogueCounts& counts,
             json& out) {
  const auto& ctx = s.loaded();
  const std::string base = baseOf(s);
  std::string chip = args.chip;
  std::optional<std::int64_t> chipCount;  // how many the chip holds, when it is one there is
  if (chip == "all") chipCount = static_cast<std::int64_t>(counts.sellable);
  if (chip == "low" && counts.low > 0) chipCount = counts.low;
  for (const auto& [name, n] : counts.categories) {
    if (chip == "category:" + name) chipCount = n;
  }
  // A chip that no longer holds anything falls back to "all". If the last product in Drinks is
  // withdrawn, a page still asking for "category:Drinks" gets the whole catalogue instead of an
  // empty grid.
  if (!chipCount) {
    chip = "all";
    chipCount = static_cast<std::int64_t>(counts.sellable);
  }
  // 9 is the length of "category:", so "category:Drinks" leaves "Drinks". The text stays empty for
  // "all" and "low", which turns the category filter off.
  const std::string category = chip.starts_with("category:") ? chip.substr(9) : std::string();

  json chips = json::array();
  chips.push_back({{"id", "all"}, {"label", "All"}, {"count", counts.sellable}, {"active", chip == "all"}});
  for (const auto& [name, n] : counts.categories) {
    const std::string id = "category:" + name;
    chips.push_back({{"id", id}, {"label", name}, {"count", n}, {"active", chip == id}});
  }
  if (counts.low > 0) {
    chips.push_back({{"id", "low"}, {"label", "Low stock"}, {"count", counts.low}, {"active", chip == "low"}});
  }
  // The chips are shown only when they offer a choice: a single category with nothing low would
  // list the same products as "All", or fewer without a category.
  out["chips"] = {{"shown", counts.categories.size() > 1 || counts.low > 0}, {"items", chips}};

  // The length and the limit are bounded here as well as in `tillViewArgs`, so arguments filled in
  // by other callers are held to the same ranges.
  const std::string query = lower(base::trimmed(args.search.substr(0, MAX_SEARCH_LENGTH)));
  const std::size_t limit = std::clamp<std::size_t>(args.limit, 1, MAX_TILE_PAGE);
  // Without a search the chip's count is the number of matches, so the walk ends with the page.
  const std::optional<std::size_t> known =
      query.empty() ? std::optional<std::size_t>(static_cast<std::size_t>(*chipCount)) : std::nullopt;
  // The index answers with positions in the list it was made from. Used with another list, those
  // positions would point at the wrong products, so it must match this one.
  const bool indexed = counts.search && TillSearchIndex::serves(query) && counts.search->madeFrom(ctx.products);
  std::size_t matches = 0;
  json tiles = json::array();
  // Answers whether to go on to the next product.
  auto consider = [&](const data::Product* p) {
    // The index holds only sellable products and has already matched the query, so both tests are
    // skipped for its hits. The chip's filters below still apply.
    if (!indexed && (!sellable(*p) || !matchesSearch(*p, query))) return true;
    if (chip == "low" && !isLow(*p, valueIn(ctx.inventory, p->id), valueIn(ctx.reorder, p->id))) return true;
    if (!category.empty() && p->category.value_or("") != category) return true;
    // Every match is counted, but only the page asked for is worked out.
    const std::size_t at = matches++;
    if (at < args.offset) return true;
    // With offset 60 and limit 30, matches 0 to 59 are only counted, 60 to 89 become tiles, and
    // number 90 ends the walk if the total is known. During a search the walk goes on, to count
    // the rest.
    if (at >= args.offset + limit) return !known;
    const std::int64_t onHand = valueIn(ctx.inventory, p->id);
    const std::int64_t reorder = valueIn(ctx.reorder, p->id);
    std::string currency = base;
    std::int64_t price = p->sellingPrice;
    // Without a rate the tile keeps its price in the base currency.
    if (rate.invoice != base && rate.baseToInvoice) {
      currency = rate.invoice;
      price = data::convertMinor(p->sellingPrice, *rate.baseToInvoice);
    }
    std::string tone;
    const std::string tag = tagOf(*p, onHand, reorder, tone);
    const auto ready = readinessOf(s, *p);
    const std::string word = unitWord(p->unit);
    tiles.push_back({{"id", p->id},
                     {"name", p->name},
                     {"price", data::formatMoney(price, currency)},
                     {"unitWord", word},
                     {"tag", tag},
                     {"tagTone", tone},
                     {"vatLetter", documents::vatLetter(p->vatCode)},
                     {"blocked", !ready.ok},
                     {"hint", ready.ok ? std::string() : std::string("Missing HS code - cannot be fiscalised")}});
    return true;
  };
  if (indexed) {
    // An indexed search has a query, so `known` is empty and `consider` answers true for each hit:
    // all of them are counted.
    counts.search->matches(query, [&](std::size_t at) { return consider(&ctx.products[at]); });
  } else {
    for (const auto& product : ctx.products) {
      if (!consider(&product)) break;
    }
  }
  // The walk above stops just past the page, so its own count is too small. With 500 products and
  // a first page of 60 it stops at 61, and the chip's count restores 500.
  if (known) matches = std::max(matches, *known);
  out["total"] = matches;
  out["offset"] = args.offset;
  out["pageSize"] = TILE_PAGE;
  // With 130 matches, offset 60 and 60 tiles made, `after` is 120 and 10 are left. An offset
  // beyond the last match makes no tiles, and "more" is null.
  const std::size_t after = args.offset + tiles.size();
  out["more"] = after < matches ? json{{"label", "Show more products"}, {"left", matches - after}, {"offset", after}}
                                : json(nullptr);
  return tiles;
}

// What each product has in the sale, for the badges on the tiles.
json inSaleOf(const std::vector<CartLine>& cart) {
  std::map<std::string, std::int64_t> inSale;
  // One product can stand on several lines, so their quantities are added: 1000 and 500
  // thousandths give one badge for 1500.
  for (const auto& l : cart) inSale[l.product.id] += l.quantityMilli;
  json out = json::object();
  for (const auto& [id, qty] : inSale) out[id] = data::formatQty(qty);
  return out;
}

// Works in two currencies: the invoice's when the cart could be priced in it, otherwise the one
// each line is priced in, so the cart can still be read when no rate is captured.
json cartPanel(const state::StoreState& s, const Rate& rate, const std::vector<CartLine>& cart) {
  const auto& business = s.loaded().business;
  const std::string base = baseOf(s);
  const std::string other = otherOf(base);
  const bool registered = registeredOf(s);
  json panel = json::object();

  // The invoice currency switch.
  const auto forced = forcedInvoiceCurrency(cart);
  json currencies = json::array();
  for (const std::string& code : {base, other}) {
    // A currency forced by the lines in the cart disables the other button; with none forced, both
    // stay open.
    const bool locked = forced && *forced != code;
    currencies.push_back({{"code", code},
                          {"active", rate.invoice == code},
                          {"disabled", locked},
                          {"hint", locked ? "This quotation was in " + *forced + ", so it is invoiced in " + *forced
                                          : "Issue this invoice in " + code}});
  }
  panel["currencies"] = currencies;
  json note = nullptr;
  if (rate.invoice != base) {
    note = rate.baseToInvoice
               ? "Invoiced in " + rate.invoice + " at " + data::displayRate(*rate.baseToInvoice) + " per " + base + "."
               : "No " + base + " to " + rate.invoice + " rate captured. Capture one under Admin > Exchange Rates, or "
                 "this sale cannot be completed.";
  }
  panel["rateNote"] = note;

  // The buyer.
  json buyer = json::object();
  const json& saleCustomer = tillSale(s).customer;
  // The customer is kept as raw JSON; anything but an object, null included, means no buyer.
  if (saleCustomer.is_object()) {
    buyer["label"] = saleCustomer.value("name", "");
    buyer["hint"] = "Buyer on this invoice. Change";
    fiscal::FiscalCustomer fc;
    fc.name = saleCustomer.value("name", "");
    // A key that is missing, null or not a string counts as not given, so the typed read below
    // cannot throw.
    auto textOf = [&](const char* key) -> std::optional<std::string> {
      auto it = saleCustomer.find(key);
      if (it == saleCustomer.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    fc.tin = textOf("tin");
    fc.vatNumber = textOf("vat_number");
    const auto notice = fiscal::noTinNotice(fc);
    buyer["noTinNotice"] = notice ? json(*notice) : json(nullptr);
  } else {
    buyer["label"] = "+ Buyer";
    buyer["hint"] = "For a fiscal tax invoice with their TIN";
    buyer["noTinNotice"] = nullptr;
  }
  buyer["noDialog"] = "Buyers cannot be attached on this till yet.";
  panel["buyer"] = buyer;

  panel["takeaway"] = restaurantOf(s) ? json{{"value", tillSale(s).takeaway}, {"eatIn", "Eat in"}, {"takeaway", "Takeaway"}}
                                      : json(nullptr);
  panel["payingOrderNote"] = tillSale(s).payingOrder.is_null()
                                 ? json(nullptr)
                                 : json("Paying a table's bill. Charge it to issue the receipt; clear the sale to leave "
                                        "the bill owing on the table.");

  CartTotalsInput in;
  in.baseCurrency = base;
  in.invoiceCurrency = rate.invoice;
  in.baseToInvoice = rate.baseToInvoice;
  in.pricesIncludeVat = business ? business->pricesIncludeVat : true;
  in.vatRegistered = registered;
  // The loop below pairs `totals.lines[i]` with `cart[i]`, so the cart must not be reordered or
  // filtered between the two.
  const CartTotals totals = cartTotals(cart, in);
  // Without a rate the figures stay in the currency the lines are priced in.
  const std::string shownIn = totals.priced ? rate.invoice : base;

  json lines = json::array();
  for (std::size_t i = 0; i < cart.size(); ++i) {
    const CartLine& l = cart[i];
    const auto& priced = totals.lines[i];
    // An unpriced line keeps the currency it was priced in, or the base if it names none.
    const std::string lineCurrency = priced ? rate.invoice : l.pricedIn.value_or(base);
    const std::int64_t unit = priced ? priced->unitPrice : l.unitPrice;
    const std::int64_t discount = priced ? priced->discount : l.discount;
    // The fallback stops at zero: a line of 500 with a discount of 700 shows 0, not -200.
    const std::int64_t amount =
        priced ? priced->amount : std::max<std::int64_t>(0, cartLineAmount(l) - l.discount);
    std::string detail = data::formatMoney(unit, lineCurrency) + " each · " + std::string(documents::vatLetter(l.product.vatCode));
    if (discount > 0) detail += " · less " + data::formatMoney(discount, lineCurrency);
    // A line with its own `pricedIn` may be in another currency than the catalogue price, so
    // comparing the two numbers would say nothing about an override.
    if (!l.pricedIn && l.unitPrice != l.product.sellingPrice) detail += " · price override";
    lines.push_back({{"key", cartLineKey(l)},
                     {"name", l.product.name},
                     {"detail", detail},
                     {"amount", data::formatMoney(amount, lineCurrency)},
                     {"qty", data::formatQty(l.quantityMilli)},
                     {"quantityMilli", l.quantityMilli}});
  }
  panel["lines"] = lines;
  panel["empty"] = cart.empty() ? json("Tap a product to add it.") : json(nullptr);

  json rows = json::array();
  rows.push_back({{"label", registered ? "Subtotal (excl. VAT)" : "Subtotal"},
                  {"value", data::formatMoney(totals.subtotal, shownIn)}});
  if (registered) rows.push_back({{"label", "VAT (15.5%)"}, {"value", data::formatMoney(totals.vat, shownIn)}});
  if (totals.discounts > 0) {
    rows.push_back({{"label", "Discounts"}, {"value", "-" + data::formatMoney(totals.discounts, shownIn)}});
  }
  rows.push_back({{"label", "Total"}, {"value", data::formatMoney(totals.total, shownIn)}, {"grand", true}});
  panel["totals"] = rows;
  // Charging needs at least one line and a cart that could be priced. The raw total and its
  // currency go along, so the page need not read them back out of the label.
  panel["charge"] = {{"label", "Charge " + data::formatMoney(totals.total, shownIn)},
                     {"enabled", !cart.empty() && totals.priced},
                     {"total", totals.total},
                     {"currency", shownIn},
                     {"noDialog", "Payments cannot be taken on this till yet."}};
  panel["clear"] = cart.empty() ? json(nullptr) : json("Clear sale");
  panel["saveAsEstimate"] =
      cart.empty() || !data::hasPermission(s.currentStaff, "estimates") ? json(nullptr) : json("Save as estimate");
  return panel;
}

}  // namespace

// Arguments of the wrong type or missing fall back to their defaults instead of failing the call.
TillViewArgs tillViewArgs(const json& args) {
  TillViewArgs out;
  if (!args.is_object()) return out;
  if (auto it = args.find("search"); it != args.end() && it->is_string()) {
    out.search = it->get<std::string>().substr(0, MAX_SEARCH_LENGTH);
  }
  if (auto it = args.find("chip"); it != args.end() && it->is_string()) out.chip = it->get<std::string>();
  // Only whole numbers from zero up are taken; -5 and 2.5 count as not given. The cap of
  // 1,000,000,000 keeps `offset + limit` in `tilesOf` from overflowing.
  const auto count = [&](const char* key) -> std::optional<std::size_t> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
    return static_cast<std::size_t>(std::min<std::int64_t>(it->get<std::int64_t>(), 1'000'000'000));
  };
  out.offset = count("offset").value_or(0);
  out.limit = std::clamp<std::size_t>(count("limit").value_or(TILE_PAGE), 1, MAX_TILE_PAGE);
  return out;
}

// "kg" gives "a kg", "ounce" gives "an ounce", and "each" stays as it is. The empty unit must
// return before `front()`, which is undefined on an empty text.
std::string unitWord(std::string_view unit) {
  if (unit == "each") return "each";
  if (unit == "service" || unit.empty()) return {};
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(unit.front())));
  const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
  return std::string(vowel ? "an " : "a ") + std::string(unit);
}

// What fails this test has no stock figure to show: `tagOf` gives it a word instead of a count,
// and it is never low.
bool keepsStock(const data::Product& p) { return p.kind != "menu" && p.unit != "service" && p.unit != "hour"; }

// A level of zero means none is set. Stock exactly at the level is already low: with a level of
// 5000, 5000 is low and 5001 is not.
bool isLow(const data::Product& p, std::int64_t onHandMilli, std::int64_t reorderMilli) {
  return keepsStock(p) && reorderMilli > 0 && onHandMilli <= reorderMilli;
}

json tillTopBar(const state::StoreState& s, const TillStatus& status, std::int64_t nowMs) {
  return topBar(s, status, nowMs);
}

// Gives a text that changes whenever the rate behind the tiles' prices does: "USD" for the base
// itself, "ZWG 53/2" with a rate, "ZWG" when none is captured. The exact fraction is used, so even
// a change too small to show in a rounded rate is seen.
std::string tilesBasis(const state::StoreState& s, std::int64_t nowMs) {
  const Rate rate = invoiceRate(s, nowMs);
  std::string basis = rate.invoice;
  if (rate.baseToInvoice) {
    basis +=
        ' ' + std::to_string(rate.baseToInvoice->numerator) + '/' + std::to_string(rate.baseToInvoice->denominator);
  }
  return basis;
}

json tillCart(const state::StoreState& s, std::int64_t nowMs, std::int64_t catalogueVersion) {
  const std::vector<CartLine>& cart = tillSale(s).cart;
  const Rate rate = invoiceRate(s, nowMs);
  return {{"cart", cartPanel(s, rate, cart)}, {"inSale", inSaleOf(cart)}, {"catalogueVersion", catalogueVersion}};
}

json tillView(const state::StoreState& s, const TillStatus& status, std::int64_t nowMs, std::int64_t catalogueVersion) {
  json out = tillCart(s, nowMs, catalogueVersion);
  out["topBar"] = topBar(s, status, nowMs);
  out["statusGen"] = status.generation;
  // An unknown count is taken as zero, so leaving needs no confirmation until the first answer
  // arrives.
  out["confirmLeaving"] = status.notSent.value_or(0) > 0;
  out["search"] = {{"placeholder", "Search or scan barcode…"}, {"scannerReady", "Scanner ready"}};
  out["scanner"] = {{"gapMs", SCAN_GAP_MS}, {"minLength", SCAN_MIN_LENGTH}, {"settleMs", SEARCH_SETTLE_MS}};
  out["autoLockMinutes"] = s.loaded().business ? s.loaded().business->autoLockMinutes : 0;
  return out;
}

CatalogueCounts catalogueCounts(const state::StoreState& s) {
  const auto& ctx = s.loaded();
  CatalogueCounts counts;
  std::unordered_map<std::string, std::int64_t> categories;
  for (const auto& p : ctx.products) {
    if (!sellable(p)) continue;
    ++counts.sellable;
    // A product without a category counts towards "all" but gets no chip of its own.
    if (p.category && !p.category->empty()) ++categories[*p.category];
  }
  // Only a product with a reorder level can be low, so the walk is of the levels, each product
  // found through the list's index, not a look-up of the levels for every product.
  for (const auto& [id, reorder] : ctx.reorder) {
    if (reorder <= 0) continue;
    const data::Product* p = ctx.products.find(id);
    // Must agree with `isLow` and the "low" filter in `tilesOf`, as this count serves as that
    // chip's total. A level whose product is gone is skipped, and a product with no inventory
    // entry counts as zero on hand, so it is low.
    if (p && sellable(*p) && keepsStock(*p) && valueIn(ctx.inventory, id) <= reorder) ++counts.low;
  }
  counts.categories.assign(categories.begin(), categories.end());
  std::sort(counts.categories.begin(), counts.categories.end(),
            [](const auto& a, const auto& b) { return categoryBefore(a.first, b.first); });
  return counts;
}

json tillTiles(const state::StoreState& s, const TillViewArgs& args, std::int64_t nowMs, std::int64_t catalogueVersion,
               const CatalogueCounts& counts) {
  const Rate rate = invoiceRate(s, nowMs);
  json out = json::object();
  out["version"] = catalogueVersion;
  out["tiles"] = tilesOf(s, args, rate, counts, out);
  // Reads the total that `tilesOf` has just written, so it must come after that call. A chip with
  // nothing in it falls back to "all", so zero without a search means that nothing is sellable.
  out["noTiles"] = out["total"] == 0 ? json(base::trim(args.search).empty()
                                                ? "No products to sell yet."
                                                : "Nothing matches \"" + base::trimmed(args.search) + "\".")
                                     : json(nullptr);
  return out;
}

// Counts the whole catalogue again on each call; a caller that asks often should keep the counts
// and pass them to the other form.
json tillTiles(const state::StoreState& s, const TillViewArgs& args, std::int64_t nowMs,
               std::int64_t catalogueVersion) {
  return tillTiles(s, args, nowMs, catalogueVersion, catalogueCounts(s));
}

// Looks the product up again by its id, as the page may show a tile made before the product was
// withdrawn. The outcome holds either the product or an error to show.
TapOutcome tapProduct(const state::StoreState& s, std::string_view productId) {
  TapOutcome out;
  const data::Product* p = s.loaded().products.find(productId);
  if (!p || !sellable(*p)) {
    out.error = "That product is no longer in the catalogue.";
    return out;
  }
  const auto ready = readinessOf(s, *p);
  if (!ready.ok) {
    out.error = ready.reason.empty() ? "This product cannot be sold." : ready.reason;
    return out;
  }
  out.product = *p;
  return out;
}

// Products can share a barcode, so withdrawn ones are passed over and the first sellable one is
// taken. It still goes through `tapProduct`, so a scan is refused for the same reasons as a tap.
TapOutcome scanBarcode(const state::StoreState& s, std::string_view code) {
  const auto& products = s.loaded().products;
  for (const std::size_t at : products.withBarcode(code)) {
    if (sellable(products[at])) return tapProduct(s, products[at].id);
  }
  TapOutcome out;
  out.error = "No product with barcode " + std::string(code.substr(0, MAX_SEARCH_LENGTH));
  return out;
}

// `code` is tried first as a scan if it is long enough, then the whole typed text if it is all
// digits. If both fail, a scan gets an error, while shorter input leaves the search as it stands.
TapOutcome enterBarcode(const state::StoreState& s, std::string_view code, std::string_view typed) {
  const bool burst = code.size() >= SCAN_MIN_LENGTH;
  if (burst) {
    TapOutcome scanned = scanBarcode(s, code);
    // The start of the message tells "not found" from "found but refused": a refusal is returned
    // at once, and only a code nobody has goes on. Rewording the "No product" message in
    // `scanBarcode` would break this test.
    if (scanned.product || !scanned.error.starts_with("No product")) return scanned;
  }
  const std::string text = base::trimmed(typed);
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    const auto& products = s.loaded().products;
    const data::Product* only = nullptr;
    int found = 0;
    for (const std::size_t at : products.withBarcode(text)) {
      if (!sellable(products[at])) continue;
      only = &products[at];
      ++found;
    }
    // Typed digits must point to exactly one sellable product. Where two share the code none is
    // picked, unlike a scan, which takes the first.
    if (found == 1) return tapProduct(s, only->id);
  }
  TapOutcome out;
  if (burst) {
    // If the box holds "6001234567" and the burst caught only "1234567", the message names the
    // full number, as the text ends with the code.
    const std::string_view named = digits && text.ends_with(code) ? std::string_view(text) : code;
    out.error = "No product with barcode " + std::string(named.substr(0, MAX_SEARCH_LENGTH));
  } else {
    out.keepSearch = true;
  }
  return out;
}

}  // namespace kestro::sales
