#include "app/fiscal/day_files.h"

#include "app/fiscal/device_actions.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "tests/fiscal/device_test_support.h"

namespace kestro::fiscal {
namespace {

using Json = nlohmann::ordered_json;

DayFileDay aDay(std::size_t documents, std::size_t bytesEach) {
  DayFileDay day;
  day.deviceId = 321;
  day.fiscalDayNo = 7;
  day.fiscalDayOpened = "2026-03-01T07:00:00";
  day.fiscalDayClosed = "2026-03-01T22:00:00";
  day.wireCountersJson = R"([{"fiscalCounterType":"SaleByTax","fiscalCounterCurrency":"USD","fiscalCounterValue":115.50}])";
  day.signature = {"aGFzaA==", "c2lnbmF0dXJl"};
  day.receiptCounter = static_cast<std::int64_t>(documents);
  for (std::size_t i = 0; i < documents; ++i) {
    std::string doc = R"({"receiptGlobalNo":)" + std::to_string(i + 1) + R"(,"pad":")";
    doc += std::string(bytesEach > doc.size() + 2 ? bytesEach - doc.size() - 2 : 0, 'x') + "\"}";
    day.documents.push_back(doc);
  }
  return day;
}

TEST(DayFiles, ADayOfFiveThousandDocumentsSplitsInTwoWithTheFooterLast) {
  const auto day = aDay(5000, 1000);
  const auto files = dayFiles(day);
  ASSERT_EQ(files.size(), 2u);
  std::int64_t next = 1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_LE(files[i].size(), DAY_FILE_LIMIT);
    const auto f = Json::parse(files[i]);
    EXPECT_EQ(f["header"], Json::parse(R"({"deviceID":321,"fiscalDayNo":7,"fiscalDayOpened":"2026-03-01T07:00:00",)"
                                       R"("fileSequence":)" + std::to_string(i + 1) + "}"));
    for (const auto& r : f["content"]["receipts"]) EXPECT_EQ(r["receiptGlobalNo"], next++);
    EXPECT_EQ(f.contains("footer"), i == 1);
  }
  EXPECT_EQ(next, 5001);
  const auto footer = Json::parse(files[1])["footer"];
  EXPECT_EQ(footer["receiptCounter"], 5000);
  EXPECT_EQ(footer["fiscalDayDeviceSignature"], Json::parse(R"({"hash":"aGFzaA==","signature":"c2lnbmF0dXJl"})"));
  EXPECT_EQ(footer["fiscalDayClosed"], "2026-03-01T22:00:00");
  // The documents and counters travel byte for byte.
  EXPECT_NE(files[1].find(R"("fiscalCounterValue":115.50)"), std::string::npos);
  EXPECT_NE(files[0].find(day.documents[0]), std::string::npos);
}

TEST(DayFiles, EdgeCasesOfSplitting) {
  // No documents: one file with header and footer only.
  auto empty = aDay(0, 0);
  empty.wireCountersJson = "[]";
  auto files = dayFiles(empty);
  ASSERT_EQ(files.size(), 1u);
  auto f = Json::parse(files[0]);
  EXPECT_FALSE(f.contains("content"));
  EXPECT_FALSE(f["footer"].contains("fiscalCounters"));  // all counters zero: left out
  EXPECT_EQ(std::vector<std::string>({f.begin().key(), std::next(f.begin()).key()}),
            std::vector<std::string>({"header", "footer"}));

  // A document above the limit still goes, alone.
  files = dayFiles(aDay(3, 600), 1000);
  ASSERT_EQ(files.size(), 3u);
  for (const auto& file : files) EXPECT_EQ(Json::parse(file)["content"]["receipts"].size(), 1u);

  // Exactly at the limit stays in one file; one byte less splits.
  const auto day = aDay(2, 100);
  const std::size_t whole = dayFiles(day, 1u << 20)[0].size();
  const std::size_t measured = whole - std::string(R"(,"content":)").size() + 0;  // header + footer + receipts object
  EXPECT_EQ(dayFiles(day, measured).size(), 1u);
  EXPECT_EQ(dayFiles(day, measured - 1).size(), 2u);
}

TEST(DayFiles, JsonBase64IsTheBase64OfTheJsonText) {
  EXPECT_EQ(jsonBase64(Json::parse(R"({"a":"é"})")), base::encodeBase64(R"({"a":"é"})"));
  EXPECT_EQ(jsonTextBase64("{}"), "e30=");
}

class DayFileUploadTest : public ::testing::Test, public testing::DeviceFixture {
 protected:
  void SetUp() override {
    db().run("UPDATE till SET fiscal_device_id = 321, fiscal_device_serial = 'SN-001', device_certificate = 'CERT', "
             "operating_mode = 'Offline' WHERE id = 't1'");
    db().run("INSERT INTO staff (id, business_id, name, pin_hash) VALUES ('s1', 'b1', 'Ann', 'x')");
    db().run("INSERT INTO fiscal_day (id, business_id, till_id, fiscal_day_no, opened_at, closed_at, status, counters_json, "
             "device_signature, device_signature_hash) VALUES ('d7', 'b1', 't1', 7, '2026-03-01T05:00:00.000Z', "
             "'2026-03-01T20:00:00.000Z', 'closed', '[]', 'c2ln', 'aGFzaA==')");
    addDocument("r1", 1, "pending", R"({"deviceID":321,"receiptGlobalNo":1,"receiptTotal":10})", std::nullopt);
    addDocument("r2", 2, "not_applicable", R"({"deviceID":0,"receiptGlobalNo":2})", std::nullopt);
    addDocument("r3", 3, "accepted", R"({"deviceID":321,"receiptGlobalNo":3,"creditDebitNote":{"receiptGlobalNo":1}})",
                "aGFzaDE=");
    db().run("UPDATE fiscal_receipt SET fdms_receipt_id = '9001' WHERE id = 'r1'");
  }
  void addDocument(const std::string& id, std::int64_t globalNo, const std::string& status, const std::string& payload,
                   const std::optional<std::string>& previousHash) {
    db().run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, vat_total, "
             "grand_total) VALUES (?1, 'b1', 'br1', 't1', 's1', '2026-03-01', 'USD', 0, 0, 0)",
             {"sale-" + id});
    db().run("INSERT INTO fiscal_receipt (id, sale_id, business_id, till_id, fiscal_day_id, receipt_counter, "
             "receipt_global_no, invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, status, "
             "created_at, receipt_hash, device_signature, previous_receipt_hash) VALUES (?1, ?2, 'b1', 't1', 'd7', ?3, ?3, "
             "'INV', 'USD', 0, '2026-03-01T08:00:00', ?4, ?5, '2026-03-01T06:00:00.000Z', 'h' || ?1, 's' || ?1, ?6)",
             {id, "sale-" + id, globalNo, payload, status, data::optionalValue(previousHash)});
  }
  DayFileUpload upload(const std::string& dayId = "d7") {
    client = std::make_unique<FdmsClient>(fdmsConfigFor(till(), 321), gateway.factory()(FdmsCredentials{}));
    return submitFiscalDayFile(db(), till(), dayId, client.get());
  }
  std::unique_ptr<FdmsClient> client;
};

TEST_F(DayFileUploadTest, SendsTheClosedDayAsFilesOfItsSubmittableDocuments) {
  gateway.answers.push_back({200, Json::parse(R"({"operationID":"op-7"})"), std::nullopt});
  const auto u = upload();
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(u.answer(), Json::parse(R"({"ok":true,"files":1,"operationIDs":["op-7"]})"));
  EXPECT_EQ(u.auditDetail, "Uploaded fiscal day 7 as 1 file(s)");

  ASSERT_EQ(gateway.calls.size(), 1u);
  const auto& part = gateway.calls[0].multipartFile;
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->field, "file");
  EXPECT_EQ(part->fileName, "day-7-1.json");
  const auto file = Json::parse(*base::decodeBase64(part->base64));
  EXPECT_EQ(file["header"]["fiscalDayOpened"], "2026-03-01T07:00:00");  // local time (Harare)
  const auto& receipts = file["content"]["receipts"];
  ASSERT_EQ(receipts.size(), 2u);  // not_applicable left out
  EXPECT_EQ(receipts[0]["receiptDeviceSignature"], Json::parse(R"({"hash":"hr1","signature":"sr1"})"));
  EXPECT_EQ(receipts[1]["previousReceiptHash"], "aGFzaDE=");
  EXPECT_EQ(receipts[1]["creditDebitNote"]["receiptID"], 9001);
  EXPECT_EQ(file["footer"]["receiptCounter"], 2);
  EXPECT_EQ(file["footer"]["fiscalDayClosed"], "2026-03-01T22:00:00");
  EXPECT_FALSE(file["footer"].contains("fiscalCounters"));
  EXPECT_EQ(db().queryOne("SELECT status FROM fiscal_receipt WHERE id = 'r1'")->text("status"), "pending");
}

TEST_F(DayFileUploadTest, TheStoreActionUsesTheTillsDeviceClient) {
  const auto u = submitFiscalDayFile(services, tillId, "d7");
  ASSERT_TRUE(u.ok) << u.error;
  EXPECT_EQ(gateway.credentials.back().certificatePem, "CERT");
  EXPECT_EQ(gateway.calls.back().url, std::string(PRODUCTION_FDMS_BASE_URL) + "/Device/v1/321/SubmitFile");
  EXPECT_EQ(submitFiscalDayFile(services, std::nullopt, "d7").error, "Till is not ready");
}

TEST_F(DayFileUploadTest, RefusesInOrder) {
  EXPECT_EQ(submitFiscalDayFile(db(), std::nullopt, "d7", nullptr).error, "Till is not ready");
  db().run("UPDATE till SET operating_mode = NULL WHERE id = 't1'");
  EXPECT_EQ(upload().error,
            "This device is in Online mode, where receipts are submitted one at a time. File upload is only accepted "
            "from a device ZIMRA has put in Offline mode.");
  db().run("UPDATE till SET operating_mode = 'OFFLINE' WHERE id = 't1'");
  EXPECT_EQ(upload("nope").error, "Fiscal day not found");
  db().run("UPDATE fiscal_day SET device_signature = NULL WHERE id = 'd7'");
  EXPECT_EQ(upload().error, "This day closed without a signature, so it cannot be uploaded.");
  db().run("UPDATE fiscal_day SET status = 'open' WHERE id = 'd7'");
  EXPECT_EQ(upload().error, "Close the fiscal day before uploading it.");
  db().run("UPDATE till SET device_certificate = NULL WHERE id = 't1'");
  EXPECT_EQ(upload().error, "Register the device with ZIMRA first.");
  EXPECT_TRUE(gateway.calls.empty());

  db().run("UPDATE till SET device_certificate = 'CERT' WHERE id = 't1'");
  db().run("UPDATE fiscal_day SET status = 'closed', device_signature = 'c2ln' WHERE id = 'd7'");
  gateway.answers.push_back({500, Json::parse(R"({"title":"Storage full"})"), std::nullopt});
  EXPECT_EQ(upload().answer(), Json::parse(R"({"ok":false,"error":"Storage full"})"));
}

}  // namespace
}  // namespace kestro::fiscal
