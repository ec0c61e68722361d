// Tables, the orders open on them (or taken away) and their lines, as the data service `orders`
// keeps them; and the pure helpers that work out what a bill still owes and how it is split.
//
// An open order is not a sale: nothing here is fiscalised, posted or drawn from stock. The
// service is built over one database handle (the database's or a transaction's, which must
// outlive it) and does no work when built; each method is one statement or a few, so a caller
// that writes more than one row runs them in its own transaction. The helpers are pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"

namespace kestro::restaurant {

struct DiningTable {
  std::string id;
  std::string businessId;
  std::string name;
  std::optional<std::string> area;
  std::int64_t seats = 4;
  std::int64_t sort = 0;
  bool active = true;
};

struct TableOrder {
  std::string id;
  std::string businessId;
  std::string branchId;
  std::int64_t number = 0;
  std::optional<std::string> tableId;  // none for a takeaway
  std::string kind = "table";          // "table" or "takeaway"
  std::optional<std::string> label;
  std::int64_t covers = 0;
  std::optional<std::string> waiterId;
  std::string status = "open";  // "open", "closed" or "cancelled"
  std::string openedAt;
  std::optional<std::string> openedBy;
  std::optional<std::string> closedAt;
  std::int64_t version = 1;
};

struct OrderLine {
  std::string id;
  std::string orderId;
  std::string productId;
  std::vector<std::string> options;  // the chosen choice ids
  std::optional<std::string> choiceNote;
  std::int64_t unitPrice = 0;  // cents for one, choices included
  std::int64_t qtyMilli = 0;
  std::int64_t paidMilli = 0;
  std::int64_t voidMilli = 0;
  std::optional<std::string> kitchenNote;
  std::optional<std::string> sentAt;
  std::optional<std::string> sentBy;
  std::optional<std::string> voidReason;
  std::string addedAt;
  std::optional<std::string> addedBy;
  std::int64_t sort = 0;
};

struct OrderPayment {
  std::string saleId;
  std::string paidAt;
};

// What one share of a bill pays of one line.
struct BillShare {
  std::string lineId;
  std::int64_t qtyMilli = 0;
};

class OrdersService {
 public:
  explicit OrdersService(data::DbHandle& db) : db_(db) {}
  OrdersService(const OrdersService&) = delete;
  OrdersService& operator=(const OrdersService&) = delete;

  // --- Tables, by sort then name ---
  std::vector<DiningTable> tables(const std::string& businessId, bool withSwitchedOff = false);
  std::optional<DiningTable> table(const std::string& id);
  void insertTable(const DiningTable& table);  // active, created now
  void updateTable(const DiningTable& table);  // name, area, seats, sort, active

  // --- Orders ---
  std::int64_t nextNumber(const std::string& businessId);
  void insertOrder(const TableOrder& order);  // open, version 1
  std::optional<TableOrder> order(const std::string& id);
  std::vector<TableOrder> openOrders(const std::string& businessId);  // by opening time
  std::optional<TableOrder> openOrderAt(const std::string& tableId);
  // Table, kind, label, covers, waiter, status and closed-at; version + 1.
  void updateOrder(const TableOrder& order);

  // --- Lines, by sort then time added ---
  std::vector<OrderLine> lines(const std::string& orderId);
  std::vector<OrderLine> linesOfOpenOrders(const std::string& businessId);
  std::optional<OrderLine> line(const std::string& id);
  void insertLine(const OrderLine& line);  // nothing paid or taken off
  void setLineQty(const std::string& id, std::int64_t qtyMilli);
  void setKitchenNote(const std::string& id, const std::optional<std::string>& note);
  void deleteLine(const std::string& id);
  // Sets sent_at and sent_by on each line of `ids` not yet sent.
  void markSent(const std::vector<std::string>& ids, const std::string& at, const std::optional<std::string>& by);
  void addPaid(const std::string& id, std::int64_t qtyMilli);
  void addVoid(const std::string& id, std::int64_t qtyMilli, const std::string& reason,
               const std::optional<std::string>& by, const std::optional<std::string>& approver);
  void moveLine(const std::string& id, const std::string& orderId);

  // --- Payments ---
  void insertPayment(const std::string& orderId, const std::string& saleId, const std::string& paidAt,
                     const std::string& id);
  std::vector<OrderPayment> paymentsOf(const std::string& orderId);  // by time

 private:
  data::DbHandle& db_;
};

// --- What is owed, and how a bill is split ---
// max(0, qty − paid − taken off).
std::int64_t orderLineOwed(const OrderLine& line);
// Σ lineAmount(owed, unit price).
std::int64_t orderAmountOwed(const std::vector<OrderLine>& lines);
bool nothingOwed(const std::vector<OrderLine>& lines);
// Not yet sent and still owing something.
std::vector<OrderLine> unsentLines(const std::vector<OrderLine>& lines);
std::vector<BillShare> wholeBillShare(const std::vector<OrderLine>& lines);
// Share s (from 0) of n equal shares: per line floor(q(s+1)/n) − floor(qs/n), shares of 0 dropped;
// none when n < 1 or s is outside 0..n−1. The shares 0..n−1 of a line add up to what it owes.
std::vector<BillShare> equalBillShare(const std::vector<OrderLine>& lines, std::int64_t n, std::int64_t s);
// The sentence that refuses the shares, or none. One line named twice counts once, with its
// quantities added, so it can never be paid for more than it owes.
std::optional<std::string> checkBillShare(const std::vector<OrderLine>& lines, const std::vector<BillShare>& shares);

// Whole minutes from the order's opening to `nowMs`, never below 0.
std::int64_t orderMinutesOpen(const TableOrder& order, std::int64_t nowMs);
// "45 min", or "1 h 05".
std::string formatMinutesOpen(std::int64_t minutes);
// The name followed by the choice note in brackets, when there is one.
std::string orderLineName(const std::string& name, const OrderLine& line);

}  // namespace kestro::restaurant
