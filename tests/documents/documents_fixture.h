// A small shop's sale and credit note as the documents read them: a VAT-registered business,
// its branch and till, a buyer, a signed fiscal record, and the sale's lines and payments.
#pragma once

#include <string>

#include "app/documents/documents.h"
#include "app/documents/invoice.h"

namespace kestro::testing {

// Builds one fixed trade from literals, so exact sums and golden pages come out the same on each
// run. The records are joined by their ids: the till points to the branch, the sale to both and to
// the buyer, and the credit note back to the sale. Money is in cents, quantities are in
// thousandths and tax rates in hundredths of a percent. printSale turns a stored document into the
// form that the receipt and invoice builders take.
inline data::Business documentBusiness() {
  data::Business b;
  b.id = "biz";
  b.name = "Mbare Hardware (Pvt) Ltd";
  b.tradingName = "Mbare Tools";
  b.vatRegistered = true;
  b.vatNumber = "220123456";
  b.tin = "2000123456";
  b.phone = "+263 77 123 4567";
  b.email = "sales@mbare.example";
  b.receiptFooter = "Thank you";
  b.invoiceTerms = "Goods remain ours until paid.\nE & OE <no returns after 7 days>";
  b.docAccent = "#1f3a5f";
  return b;
}

inline data::Branch documentBranch() { return {"branch", "biz", "Main", "12 Kaguvi Street, Harare", "Africa/Harare"}; }

inline data::Till documentTill() {
  data::Till t;
  t.id = "till";
  t.branchId = "branch";
  t.deviceLabel = "Till 1";
  t.fiscalDeviceId = 12345;
  t.fiscalDeviceSerial = "SN-001";
  return t;
}

inline data::Customer documentBuyer() {
  data::Customer c;
  c.id = "cust";
  c.businessId = "biz";
  c.name = "Chipo & Sons <Builders>";
  c.tin = "1000999888";
  c.vatNumber = "220555444";
  c.addressLine1 = "4 Seke Road";
  c.city = "Chitungwiza";
  return c;
}

inline data::SaleDocument documentSale() {
  data::SaleDocument d;
  d.sale.id = "5a1e0000-1111-4222-8333-444455556666";
  d.sale.businessId = "biz";
  d.sale.branchId = "branch";
  d.sale.tillId = "till";
  d.sale.staffId = "cashier";
  d.sale.timestamp = "2026-03-05T08:15:42.000Z";
  d.sale.currency = "USD";
  // The net sum of both lines: 1000 for cement and 345 for maize. With 155 of VAT that makes 1500.
  d.sale.subtotal = 1345;
  d.sale.vatTotal = 155;
  d.sale.grandTotal = 1500;
  d.sale.customerId = "cust";
  // Cement is 2000 thousandths at 500, so 1000, plus 15.5% (1550) or 155, giving 1155. Maize is
  // 1.5 at 230, so 345 with no tax.
  d.lines = {
      {"l1", d.sale.id, "cement", 2000, 500, 0, "standard", 155, 1155, 0, 1550, std::string("2523.29"), {}, {}},
      {"l2", d.sale.id, "maize", 1500, 230, 0, "zero-rated", 0, 345, 0, 0, {}, std::string("bag torn"), {}},
  };
  // 20.00 handed over for 15.00, which leaves 5.00 of change for the tests to find.
  d.payments = {{"p1", d.sale.id, "cash", "manual", 2000, "USD", {}, {}, {}}};
  return d;
}

inline data::SaleDocument documentCreditNote() {
  data::SaleDocument d = documentSale();
  // Set before the line and payment below are built, since both copy d.sale.id and must carry the
  // note's id.
  d.sale.id = "c4ed0000-1111-4222-8333-444455556666";
  d.sale.status = "refunded";
  d.sale.originalSaleId = "5a1e0000-1111-4222-8333-444455556666";
  d.sale.subtotal = -1000;
  d.sale.vatTotal = -155;
  d.sale.grandTotal = -1155;
  // Only the cement comes back, with quantity and amounts negated. The last value names l1, the
  // sale line being returned.
  d.lines = {{"l3", d.sale.id, "cement", -2000, 500, 0, "standard", -155, -1155, 0, 1550, {}, {}, std::string("l1")}};
  d.payments = {{"p2", d.sale.id, "cash", "manual", -1155, "USD", {}, {}, {}}};
  return d;
}

inline fiscal::FiscalReceiptRecord documentFiscal(const std::string& saleId, const std::string& type,
                                                  const std::string& invoiceNo) {
  fiscal::FiscalReceiptRecord r;
  r.id = "fr-" + invoiceNo;
  r.saleId = saleId;
  r.businessId = "biz";
  r.tillId = "till";
  r.fiscalDayId = "day1";
  r.receiptType = type;
  r.receiptGlobalNo = 42;
  r.invoiceNo = invoiceNo;
  // Local time without a zone: the sale's 08:15:42 UTC is 10:15:42 in Harare.
  r.receiptDate = "2026-03-05T10:15:42";
  r.qrData = "4c8a2f1190b37d6e";
  r.qrCode = "https://fdms.zimra.co.zw/0000012345050320260000000042/4C8A2F1190B37D6E";
  r.status = "pending";
  return r;
}

inline documents::PrintSale printSale(const data::SaleDocument& d) {
  // Knows two product ids. Any other yields nullopt, as for a product that no longer exists.
  return documents::printSaleOf(d, [](const std::string& id) -> std::optional<data::Product> {
    data::Product p;
    p.id = id;
    if (id == "cement") p.name = "Cement 50kg";
    else if (id == "maize") p.name = "Maize meal 10kg";
    else return std::nullopt;
    return p;
  });
}

}  // namespace kestro::testing
