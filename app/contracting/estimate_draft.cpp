#include "app/contracting/estimate_draft.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/data/ids.h"
#include "app/data/money.h"
#include "app/data/product_kinds.h"
#include "app/data/quantity.h"
#include "app/data/typed_input.h"
#include "base/text.h"

namespace kestro::contracting {

using nlohmann::json;

namespace {

constexpr std::size_t MAX_DRAFT_LINES = 500;

std::string estimateDraftTextAt(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

OptText optTextAt(const json& j, const char* key) {
  std::string t = estimateDraftTextAt(j, key);
  if (t.empty()) return std::nullopt;
  return t;
}

json estimateDraftOpt(const OptText& t) { return t ? json(*t) : json(nullptr); }

std::optional<std::int64_t> typedQuantity(const std::string& text) {
  const auto r = data::readQuantityText(text);
  return r.value;
}

const data::Product* productOf(const std::vector<data::Product>& products, const OptText& id) {
  if (!id) return nullptr;
  for (const auto& p : products) {
    if (p.id == *id) return &p;
  }
  return nullptr;
}

}  // namespace

json draftJson(const EstimateDraft& d) {
  json lines = json::array();
  for (const auto& l : d.lines) {
    lines.push_back({{"key", l.key},
                     {"productId", l.productId},
                     {"quantity", l.quantity},
                     {"price", l.price},
                     {"discount", l.discount},
                     {"pricedIn", estimateDraftOpt(l.pricedIn)}});
  }
  return json{{"editingId", estimateDraftOpt(d.editingId)},
              {"editingRevision", d.editingRevision},
              {"editingNumber", d.editingNumber},
              {"editingCurrency", d.editingCurrency},
              {"name", d.name},
              {"customer", d.customerId ? json{{"id", *d.customerId}, {"name", d.customerName.value_or("")}}
                                        : json(nullptr)},
              {"validUntil", d.validUntil},
              {"leadTime", d.leadTime},
              {"notes", d.notes},
              {"lines", std::move(lines)}};
}

EstimateDraft draftFromJson(const json& j) {
  EstimateDraft d;
  if (!j.is_object()) return d;
  d.editingId = optTextAt(j, "editingId");
  if (auto it = j.find("editingRevision"); it != j.end() && it->is_number_integer()) {
    d.editingRevision = it->get<std::int64_t>();
  }
  d.editingNumber = estimateDraftTextAt(j, "editingNumber");
  d.editingCurrency = estimateDraftTextAt(j, "editingCurrency");
  d.name = estimateDraftTextAt(j, "name");
  if (auto it = j.find("customer"); it != j.end() && it->is_object()) {
    d.customerId = optTextAt(*it, "id");
    d.customerName = optTextAt(*it, "name");
  }
  d.validUntil = estimateDraftTextAt(j, "validUntil");
  d.leadTime = estimateDraftTextAt(j, "leadTime");
  d.notes = estimateDraftTextAt(j, "notes");
  if (auto it = j.find("lines"); it != j.end() && it->is_array()) {
    for (const auto& l : *it) {
      if (!l.is_object() || d.lines.size() >= MAX_DRAFT_LINES) continue;
      EstimateDraftLine line;
      line.key = estimateDraftTextAt(l, "key");
      line.productId = estimateDraftTextAt(l, "productId");
      line.quantity = estimateDraftTextAt(l, "quantity");
      line.price = estimateDraftTextAt(l, "price");
      if (auto dit = l.find("discount"); dit != l.end() && dit->is_number_integer()) {
        line.discount = std::max<std::int64_t>(0, dit->get<std::int64_t>());
      }
      line.pricedIn = optTextAt(l, "pricedIn");
      d.lines.push_back(std::move(line));
    }
  }
  return d;
}

EstimateDraft newDraft(const std::string& today) {
  EstimateDraft d;
  d.validUntil = defaultValidUntil(today);
  return d;
}

EstimateDraft addToDraft(EstimateDraft draft, const data::Product& product, const std::string& quantityText) {
  const auto qty = typedQuantity(quantityText);
  if (!qty || *qty <= 0 || draft.lines.size() >= MAX_DRAFT_LINES) return draft;
  for (auto& line : draft.lines) {
    if (line.productId != product.id || line.pricedIn || line.discount != 0) continue;
    const auto price = data::readMoneyText(line.price);
    if (!price || *price.value != product.sellingPrice) continue;
    const auto had = typedQuantity(line.quantity).value_or(0);
    line.quantity = data::formatQty(had + *qty);
    return draft;
  }
  draft.lines.push_back({data::newId(), product.id, data::formatQty(*qty), data::formatMinor(product.sellingPrice), 0,
                         std::nullopt});
  return draft;
}

OpenedDraft openDraft(const Estimate& e, bool copy, const std::vector<data::Product>& products,
                      const std::vector<data::Customer>& customers, bool pricesIncludeVat,
                      const std::string& baseCurrency, const std::string& today) {
  OpenedDraft out;
  EstimateDraft& d = out.draft;
  if (!copy) {
    d.editingId = e.id;
    d.editingRevision = e.revision;
    d.editingNumber = e.number;
    d.editingCurrency = e.currency;
    d.validUntil = e.validUntil.value_or("");
  } else {
    d.validUntil = defaultValidUntil(today);
  }
  const data::Customer* onFile = nullptr;
  if (e.customerId) {
    for (const auto& c : customers) {
      if (c.id == *e.customerId && c.active) onFile = &c;
    }
  }
  if (onFile) {
    d.customerId = onFile->id;
    d.customerName = onFile->name;
  }
  d.name = e.customerName && !e.customerName->empty() ? *e.customerName : (onFile ? onFile->name : "");
  d.leadTime = e.leadTime.value_or("");
  d.notes = e.notes.value_or("");
  for (const auto& line : e.lines) {
    const data::Product* p = productOf(products, line.productId);
    if (!p || !p->active) {
      ++out.leftOff;
      continue;
    }
    EstimateDraftLine l;
    l.key = data::newId();
    l.productId = p->id;
    l.quantity = data::formatQty(line.quantityMilli);
    if (copy) {
      l.price = data::formatMinor(p->sellingPrice);
    } else {
      const auto price = cartPriceForEstimateLine(line, pricesIncludeVat);
      l.price = data::formatMinor(price.unitPrice);
      l.discount = price.discount;
      if (e.currency != baseCurrency) l.pricedIn = e.currency;
    }
    d.lines.push_back(std::move(l));
  }
  return out;
}

OptText leftOffMessage(int k) {
  if (k <= 0) return std::nullopt;
  if (k == 1) return std::string("1 line is no longer sold, so it was left off. Saving takes it off the estimate.");
  return std::to_string(k) + " lines are no longer sold, so they were left off. Saving takes it off the estimate.";
}

bool draftSavable(const EstimateDraft& d) {
  if (d.lines.empty()) return false;
  for (const auto& l : d.lines) {
    const auto q = typedQuantity(l.quantity);
    if (!q || *q <= 0) return false;
  }
  return true;
}

json draftRequest(const EstimateDraft& d) {
  json items = json::array();
  for (const auto& l : d.lines) {
    const auto q = data::readQuantityText(l.quantity);
    if (!q) throw std::runtime_error("Check the quantity. " + q.error);
    const auto price = data::readMoneyText(l.price);
    if (!price) throw std::runtime_error("Check the price. " + price.error);
    json item = {{"productId", l.productId}, {"quantityMilli", *q.value}, {"unitPrice", *price.value},
                 {"discount", l.discount}};
    if (l.pricedIn) item["pricedIn"] = *l.pricedIn;
    items.push_back(std::move(item));
  }
  auto trimmedOrNull = [](const std::string& t) {
    std::string v(base::trim(t));
    return v.empty() ? json(nullptr) : json(v);
  };
  json r = {{"customerId", estimateDraftOpt(d.customerId)},
            {"customerName", trimmedOrNull(d.name)},
            {"notes", trimmedOrNull(d.notes)},
            {"leadTime", trimmedOrNull(d.leadTime)},
            {"validUntil", d.validUntil.empty() ? json(nullptr) : json(d.validUntil)},
            {"items", std::move(items)}};
  if (d.editingId) {
    r["id"] = *d.editingId;
    r["revision"] = d.editingRevision;
    if (!d.editingCurrency.empty()) r["currency"] = d.editingCurrency;
  }
  return r;
}

std::string savedMessage(const EstimateDraft& d, const Estimate& saved) {
  if (!d.editingId) {
    return "Saved as " + saved.number +
           ". Print it from the list below, and recall it at the till when the customer goes ahead.";
  }
  if (saved.revision == d.editingRevision) {
    return "Nothing was changed, so " + saved.number + " is still revision " + std::to_string(saved.revision) + ".";
  }
  return saved.number + " saved as revision " + std::to_string(saved.revision) +
         ". Print it again for the customer; what changed is under History.";
}

std::optional<std::int64_t> depositBasisPoints(const std::string& typed) {
  // In thousandths of a percent, so that 12.5 and 12.345 both read exactly before rounding.
  const auto r = data::readQuantityText(typed);
  if (!r || *r.value <= 0 || *r.value > 100000) return std::nullopt;
  return (*r.value + 5) / 10;
}

std::string percentText(std::int64_t bp) {
  std::string whole = std::to_string(bp / 100);
  const std::int64_t part = bp % 100;
  if (part == 0) return whole;
  std::string frac = part < 10 ? "0" + std::to_string(part) : std::to_string(part);
  if (frac.back() == '0') frac.pop_back();
  return whole + "." + frac;
}

}  // namespace kestro::contracting
