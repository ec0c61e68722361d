/*
 * Runs the fiscal service against a real database file and checks what it stores for a till. A
 * test first builds a request, which also adds the sale and makes sure a fiscal day is open, then
 * enqueues it and reads the result back through the service or by SQL. From there the tests cover
 * numbering, hash chaining, signing at once or later, verification codes, closing a day and
 * rollback. Time comes from a clock the fixture holds, and each signature is verified against a
 * source text rebuilt in the test.
 */
#include "app/fiscal/fiscal_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/data/migrations.h"
#include "app/fiscal/receipt_error.h"
#include "base/base64.h"
#include "tests/fiscal/fiscal_test_keys.h"

namespace kestro::fiscal {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Takes Harare local time, which is UTC+2 all year, and returns the UTC instant: 10:15 becomes
// 08:15. An hour below 2 gives a negative offset and so lands on the day before, as it should.
TimePoint localMoment(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh - 2} + minutes{mm} + seconds{ss};
}

// Every test gets its own database file, copied from one migrated once per run.
class FiscalServiceTest : public ::testing::Test {
 protected:
  // Migrating is done once for the whole suite, and each test then only copies the finished file.
  static void SetUpTestSuite() {
    templateDir_ = fs::temp_directory_path() / ("kestro-fiscal-template-" + std::to_string(std::random_device{}()));
    fs::create_directories(templateDir_);
    auto db = data::QueuedDatabase::open((templateDir_ / "template.db").string());
    data::migrate(*db);
    // Folds the write-ahead log back into the main file. SetUp copies template.db alone, so
    // anything still in the log would be absent from the copies.
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  static void TearDownTestSuite() { fs::remove_all(templateDir_); }

  void SetUp() override {
    // A random name keeps runs that happen side by side out of each other's directories.
    dir_ = fs::temp_directory_path() / ("kestro-fiscal-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    fs::copy_file(templateDir_ / "template.db", dir_ / "kestro-pos.db");
    db_ = data::QueuedDatabase::open((dir_ / "kestro-pos.db").string());
    db_->run("INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2026-01-01T00:00:00.000Z')");
    db_->run("INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare')");
    // The prefix INV is what the tests later see in INV-000001. The receipt, invoice and fiscal
    // day numbers are not given here, and all three start at 1.
    db_->run(
        "INSERT INTO till (id, branch_id, device_label, device_fingerprint, invoice_prefix, qr_url) "
        "VALUES ('t1', 'br1', 'Till 1', 'fp', 'INV', 'https://verify.example/')");
    db_->run("INSERT INTO staff (id, business_id, name, pin_hash) VALUES ('s1', 'b1', 'Ann', 'x')");
    // The clock reads now_ at each call instead of copying it, so a test moves time just by
    // changing the member.
    fiscal_ = std::make_unique<FiscalService>(*db_, [this] { return now_; });
  }
  void TearDown() override {
    // Order matters: the service was built on the database, so it goes first, and the database
    // must be closed before its directory is deleted.
    fiscal_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // The sale's own totals stay 0. The amounts on the fiscal document come from the request, as the
  // credit note test shows with its -1155.
  void addSale(const std::string& id) {
    db_->run(
        "INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, "
        "subtotal, vat_total, grand_total) VALUES (?1, 'b1', 'br1', 't1', 's1', '2026-03-01', 'USD', 0, 0, 0)",
        {id});
  }

  // A one-line standard-rated document of `cents` (negated for a credit note).
  FiscalEnqueueRequest request(const std::string& saleId, std::int64_t cents,
                               FiscalReceiptType type = FiscalReceiptType::FiscalInvoice) {
    addSale(saleId);
    FiscalEnqueueRequest r;
    r.businessId = "b1";
    r.tillId = "t1";
    r.saleId = saleId;
    r.deviceId = 321;
    // This has an effect beyond filling a field: with no day open it opens one at the current
    // clock. A request built after a close therefore belongs to the next day.
    r.fiscalDay = fiscal_->ensureOpenDay("b1", "t1");
    r.receiptType = type;
    r.currency = "USD";
    r.totalCents = cents;
    r.occurredAt = now_;
    // The amount includes tax and the tax is worked out from it: 1155 at 15.50% holds 155 of tax,
    // and 2310 holds 310. The group comes back with tax id 3, which the line below must share.
    r.taxes = receiptTaxGroups({{1550, "standard", 0, cents}}, {});
    // Quantities are in thousandths, so 1000 stands for one piece and appears as 1 in the payload.
    r.lines = {ReceiptLine{"Sale", 1, std::nullopt, "Bread", exactUnitPrice(cents, 1000), 1000, cents, 1550,
                           r.taxes[0].taxId}};
    r.payments = {ReceiptPayment{MoneyType::Cash, cents}};
    r.qrUrl = "https://verify.example/";
    return r;
  }

  // Opens the fiscal day a minute before the clock, as a day opened by an earlier sale would be.
  FiscalDay openDayEarlier() {
    // The clock is put back to where it was afterwards, so the first document can still be dated
    // at the exact moment a test expects.
    now_ -= minutes{1};
    auto day = fiscal_->ensureOpenDay("b1", "t1");
    now_ += minutes{1};
    return day;
  }

  // The query must name its result v and must return a row, because the row is used without a
  // check.
  std::string column(const std::string& sql, const data::Params& params = {}) {
    return db_->queryOne(sql, params)->text("v");
  }

  static inline fs::path templateDir_;
  fs::path dir_;
  std::unique_ptr<data::QueuedDatabase> db_;
  std::unique_ptr<FiscalService> fiscal_;
  TimePoint now_ = localMoment(2026, 3, 1, 10, 15, 0);
  // Each test makes its own key pair. signingKey_ is built from key_, and members are initialised
  // in the order they are declared, so key_ has to stay above it.
  testing::TestKey key_ = testing::makeTestKey();
  std::shared_ptr<const SigningKey> signingKey_ = SigningKey::fromPkcs8(key_.pkcs8Base64);
};

TEST_F(FiscalServiceTest, NumbersChainsAndDatesEachDocumentOfTheTill) {
  openDayEarlier();
  // Requests are built and enqueued one at a time, so each document sees the number, date and hash
  // left by the one before it.
  const auto a = fiscal_->enqueue(request("s-a", 1155));
  const auto b = fiscal_->enqueue(request("s-b", 2310));  // same second
  now_ -= hours{1};                                       // the clock is set back
  const auto c = fiscal_->enqueue(request("s-c", 100));

  EXPECT_EQ(a.receiptCounter, 1);
  EXPECT_EQ(b.receiptCounter, 2);
  EXPECT_EQ(c.receiptGlobalNo, 3);
  EXPECT_EQ(a.invoiceNo, "INV-000001");
  EXPECT_EQ(c.invoiceNo, "INV-000003");
  // Dates within a till must rise strictly. The second document shares its second with the first
  // and moves to 10:15:01; the third is recorded with the clock an hour back and still gets
  // 10:15:02, one second after its predecessor.
  EXPECT_EQ(a.receiptDate, "2026-03-01T10:15:00");
  EXPECT_EQ(b.receiptDate, "2026-03-01T10:15:01");
  EXPECT_EQ(c.receiptDate, "2026-03-01T10:15:02");
  // The first document of a day has nothing to chain to. Every later one carries the hash of its
  // predecessor, so changing a stored document would break the link to the next.
  EXPECT_FALSE(a.previousReceiptHash);
  EXPECT_EQ(b.previousReceiptHash, a.receiptHash);
  EXPECT_EQ(c.previousReceiptHash, b.receiptHash);
  EXPECT_EQ(a.status, "pending");
  EXPECT_FALSE(a.deviceSignature);  // no key: unsigned, nothing fails
  EXPECT_FALSE(a.qrCode);
  // Three documents were issued, so both counters stand at 4, the next number to hand out.
  EXPECT_EQ(column("SELECT next_receipt_global_no || '/' || next_invoice_no AS v FROM till"), "4/4");

  // The stored hash is the hash of the source rebuilt from what was stored.
  const auto stored = fiscal_->forSale("s-b");
  ASSERT_TRUE(stored);
  // The source is put together from literal values: 2310 in total with 310 of tax under tax id 3,
  // and the hash of the first document at the end. A change in any of them gives another hash.
  EXPECT_EQ(*stored->receiptHash,
            sha256Base64(receiptSignatureSource(321, FiscalReceiptType::FiscalInvoice, "USD", 2,
                                                "2026-03-01T10:15:01", 2310,
                                                {ReceiptTax{3, std::nullopt, 1550, 310, 2310}},
                                                *a.receiptHash)));
  EXPECT_EQ(stored->payloadJson, b.payloadJson);
  EXPECT_NE(stored->payloadJson.find(R"("receiptTotal":23.1,"fiscalDayNo":1})"), std::string::npos);
  // The creation time follows the clock and keeps 08:15:00 UTC, although the document's own date
  // was moved on by a second.
  EXPECT_EQ(stored->createdAt, "2026-03-01T08:15:00.000Z");

  // A second fiscal day restarts the counter and the chain; the global number runs on.
  fiscal_->closeDay(a.fiscalDayId.value(), 321, nullptr, SignatureEncoding::Der);
  const auto d = fiscal_->enqueue(request("s-d", 100));
  EXPECT_EQ(d.receiptCounter, 1);
  EXPECT_EQ(d.receiptGlobalNo, 4);
  EXPECT_FALSE(d.previousReceiptHash);
  // The chain starts anew but the dates do not: this one still follows the last date of the day
  // before, 10:15:02.
  EXPECT_EQ(d.receiptDate, "2026-03-01T10:15:03");
}

TEST_F(FiscalServiceTest, SignsAtRecordingInTheTillsEncoding) {
  // Both rounds use the same till, so the second document has global number 2 and chains to the
  // first. That is why the source below takes its number, date and previous hash from the record.
  for (auto encoding : {SignatureEncoding::Der, SignatureEncoding::Raw}) {
    const std::string sale = encoding == SignatureEncoding::Der ? "s-der" : "s-raw";
    auto req = request(sale, 1155);
    req.privateKey = signingKey_;
    req.signatureEncoding = encoding;
    const auto rec = fiscal_->enqueue(req);
    const auto bytes = base::decodeBase64(*rec.deviceSignature);
    ASSERT_TRUE(bytes);
    const std::string source = receiptSignatureSource(321, FiscalReceiptType::FiscalInvoice, "USD",
                                                      rec.receiptGlobalNo, rec.receiptDate, 1155,
                                                      req.taxes, rec.previousReceiptHash);
    // The check accepts only the DER form, so a raw signature, always 64 bytes, is converted
    // first. The hex and the code below are still compared with the bytes as stored, since the two
    // encodings give different codes.
    const std::string der = encoding == SignatureEncoding::Der ? *bytes : testing::derOfRaw(*bytes);
    if (encoding == SignatureEncoding::Raw) {
      EXPECT_EQ(bytes->size(), 64u);
    }
    EXPECT_TRUE(testing::verifyDer(key_.publicKey.get(), source, der));
    EXPECT_EQ(rec.signatureHex, receipt_codec::lowerHex(*bytes));
    EXPECT_EQ(rec.qrData, verificationCodeOf(*bytes));
    // The link joins the base address, the device id padded to ten digits, the date as day, month
    // and year, the global number padded to ten digits, and the code. Device 321 becomes
    // 0000000321.
    EXPECT_EQ(rec.qrCode, "https://verify.example/0000000321" + std::string("01032026") +
                              (rec.receiptGlobalNo == 1 ? "0000000001" : "0000000002") + *rec.qrData);
    EXPECT_EQ(rec.status, "pending");
  }
}

TEST_F(FiscalServiceTest, DocumentSignedWithoutADeviceIdIsMarkedUnsubmittable) {
  auto req = request("s-a", 1155);
  // Without an id the hash and payload are made for device 0. The signature covers that 0, so
  // entering the id later cannot turn this into a document of the real device.
  req.deviceId.reset();
  req.privateKey = signingKey_;
  const auto rec = fiscal_->enqueue(req);
  EXPECT_EQ(rec.status, "not_applicable");
  EXPECT_EQ(rec.lastError,
            "Issued before device registration (hashed against device 0), so it cannot be submitted "
            "to FDMS. Signed for local audit only.");
  EXPECT_NE(rec.payloadJson.find(R"({"deviceID":0,)"), std::string::npos);
  // The day's count leaves the document out, in step with the counters: a count that included it
  // would not match what the day declares.
  EXPECT_EQ(fiscal_->receiptCountForDay(*rec.fiscalDayId), 0);
  // Such a day declares nothing for it.
  EXPECT_TRUE(fiscal_->countersForDay(*rec.fiscalDayId).empty());
}

TEST_F(FiscalServiceTest, CreditNoteCarriesNegativeAmountsAndTheOriginalsReference) {
  openDayEarlier();
  const auto original = fiscal_->enqueue(request("s-a", 1155));
  const auto ref = fiscal_->creditReference("s-a");
  ASSERT_TRUE(ref);
  // The reference holds the device id, the global number and the fiscal day number of the
  // original, which a credit note must name.
  EXPECT_EQ(*ref, (CreditDebitNote{321, 1, 1}));
  // The original's tax ids are keyed by rate in basis points, so the credit note can reuse the id
  // under which the sale was declared.
  EXPECT_EQ(fiscal_->originalTaxIds("s-a"), (OriginalTaxIds{{"1550", 3}}));
  EXPECT_FALSE(fiscal_->creditReference("no-such-sale"));
  EXPECT_TRUE(fiscal_->originalTaxIds("no-such-sale").empty());

  auto req = request("s-cn", -1155, FiscalReceiptType::CreditNote);
  req.lines[0].receiptLinePriceCents = exactUnitPrice(-1155, 1000);
  req.receiptNotes = "Damaged";
  // The reference was read from the stored original, so that document has to be enqueued before
  // its credit note.
  req.creditedReceipt = ref;
  req.privateKey = signingKey_;
  const auto note = fiscal_->enqueue(req);
  EXPECT_EQ(note.receiptTotalCents, -1155);
  EXPECT_NE(note.payloadJson.find(R"("receiptLinePrice":-11.55,"receiptLineQuantity":1,"receiptLineTotal":-11.55)"),
            std::string::npos);
  EXPECT_NE(note.payloadJson.find(R"("receiptPayments":[{"moneyTypeCode":"Cash","paymentAmount":-11.55}],"receiptTotal":-11.55)"),
            std::string::npos);
  EXPECT_NE(note.payloadJson.find(R"("receiptNotes":"Damaged","creditDebitNote":{"deviceID":321,"receiptGlobalNo":1,"fiscalDayNo":1}})"),
            std::string::npos);
  const std::string source = receiptSignatureSource(321, FiscalReceiptType::CreditNote, "USD", 2,
                                                    note.receiptDate, -1155, req.taxes,
                                                    original.receiptHash);
  // Read in order: type, currency, global number 2, date, total -1155, rate 15.50, tax -155 and
  // gross -1155. There are no separators, so the minus signs and the fixed two decimals are part
  // of the signed text.
  EXPECT_NE(source.find("CREDITNOTEUSD22026-03-01T10:15:01-115515.50-155-1155"), std::string::npos);
  EXPECT_EQ(note.receiptHash, sha256Base64(source));
}

TEST_F(FiscalServiceTest, SignsWaitingDocumentsLaterAndStrandsThoseOfAnotherDevice) {
  auto before = request("s-a", 1155);
  before.deviceId.reset();  // recorded before the device id was entered
  fiscal_->enqueue(before);
  const auto after = fiscal_->enqueue(request("s-b", 2310));
  // Without a key the call signs nothing and leaves both documents waiting for the next one.
  EXPECT_EQ(fiscal_->signUnsigned("t1", nullptr, "https://verify.example", 321, SignatureEncoding::Der).signedCount, 0);

  const auto result = fiscal_->signUnsigned("t1", signingKey_.get(), "https://verify.example", 321,
                                            SignatureEncoding::Der);
  // Both are signed, but the first was hashed for device 0 and the till is now device 321, so it
  // counts as unsubmittable too. The two counts overlap: 2 signed, 1 of them unsubmittable.
  EXPECT_EQ(result.signedCount, 2);
  EXPECT_EQ(result.unsubmittable, 1);
  const auto a = fiscal_->forSale("s-a");
  const auto b = fiscal_->forSale("s-b");
  EXPECT_EQ(a->status, "not_applicable");
  EXPECT_EQ(b->status, "pending");
  EXPECT_FALSE(b->lastError);
  // Signing late must not touch the hash, because later documents may already be chained to it.
  EXPECT_EQ(b->receiptHash, after.receiptHash);  // number, date, chain and hash stay
  // The address was passed without its closing slash here, and the link still has exactly one.
  EXPECT_EQ(b->qrCode, "https://verify.example/0000000321010320260000000002" + *b->qrData);
  const std::string source = receiptSignatureSource(321, FiscalReceiptType::FiscalInvoice, "USD", 2,
                                                    b->receiptDate, 2310, receiptTaxGroups({{1550, "standard", 0, 2310}}, {}),
                                                    b->previousReceiptHash);
  EXPECT_TRUE(testing::verifyDer(key_.publicKey.get(), source, *base::decodeBase64(*b->deviceSignature)));
  // Nothing is left unsigned.
  EXPECT_EQ(fiscal_->signUnsigned("t1", signingKey_.get(), std::nullopt, 321, SignatureEncoding::Der).signedCount, 0);

  // A key but still no device id: signed documents could never be accepted either.
  fiscal_->enqueue(request("s-c", 100));
  // Leaving out the link address does not stop the signing. What decides about submission is the
  // device id inside the stored payload.
  const auto noDevice =
      fiscal_->signUnsigned("t1", signingKey_.get(), std::nullopt, std::nullopt, SignatureEncoding::Raw);
  EXPECT_EQ(noDevice.signedCount, 1);
  EXPECT_EQ(noDevice.unsubmittable, 0);  // the payload says 321, which is not 0
  // This one is recorded without an id, so its payload says 0. The document before it is already
  // signed, which leaves this as the only one for the next call to handle.
  auto unregistered = request("s-d", 100);
  unregistered.deviceId.reset();
  fiscal_->enqueue(unregistered);
  EXPECT_EQ(fiscal_->signUnsigned("t1", signingKey_.get(), std::nullopt, std::nullopt, SignatureEncoding::Raw)
                .unsubmittable,
            1);
  EXPECT_EQ(fiscal_->forSale("s-d")->status, "not_applicable");
}

TEST_F(FiscalServiceTest, RepairRewritesOnlyCodesDerivedOtherwise) {
  auto req = request("s-a", 1155);
  req.privateKey = signingKey_;
  const auto good = fiscal_->enqueue(req);
  auto req2 = request("s-b", 100);
  req2.privateKey = signingKey_;
  const auto bad = fiscal_->enqueue(req2);
  std::string lower = *good.qrData;
  // tolower is undefined for negative values, so the character passes through unsigned char first.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  db_->run("UPDATE fiscal_receipt SET qr_data = ?1 WHERE sale_id = 's-a'", {lower});
  db_->run("UPDATE fiscal_receipt SET qr_data = 'OLDCODE', qr_code = 'old' WHERE sale_id = 's-b'");
  // Only one of the two altered rows counts. The lower-case code still equals the derived one when
  // case is ignored, while OLDCODE does not and is rebuilt from the stored signature together with
  // its link.
  EXPECT_EQ(fiscal_->repairVerificationCodes(), 1);
  EXPECT_EQ(fiscal_->forSale("s-a")->qrData, lower);  // equal ignoring case: untouched
  EXPECT_EQ(fiscal_->forSale("s-b")->qrData, bad.qrData);
  EXPECT_EQ(fiscal_->forSale("s-b")->qrCode, bad.qrCode);
  db_->run("UPDATE fiscal_receipt SET device_signature = '%%%', qr_data = 'X' WHERE sale_id = 's-a'");
  EXPECT_EQ(fiscal_->repairVerificationCodes(), 0);  // an unreadable signature is passed over
}

// Every document is checked once per database; later starts check only the documents numbered
// after each till's mark, so a start does not grow with the years of sales behind it.
TEST_F(FiscalServiceTest, RepairChecksEveryDocumentOnceAndThenOnlyThoseSignedSince) {
  auto signedRequest = [&](const std::string& sale) {
    auto req = request(sale, 1155);
    req.privateKey = signingKey_;
    return fiscal_->enqueue(req);
  };
  const auto mark = [&] {
    // The mark is kept in last_synced_at as text. It holds the global number of the last document
    // checked, not a time.
    return db_->queryOne("SELECT last_synced_at FROM till WHERE id = 't1'")->optText("last_synced_at");
  };
  const auto first = signedRequest("s-a");
  db_->run("UPDATE fiscal_receipt SET qr_data = 'OLDCODE' WHERE sale_id = 's-a'");
  // No mark is set yet, so the check starts from the first document. Its number, 1, then becomes
  // the mark.
  EXPECT_EQ(fiscal_->repairVerificationCodes(), 1);  // the first run checks everything
  EXPECT_EQ(fiscal_->forSale("s-a")->qrData, first.qrData);
  EXPECT_EQ(mark(), "1");

  // Behind the mark nothing is read again; a document signed since is.
  db_->run("UPDATE fiscal_receipt SET qr_data = 'OLDCODE' WHERE sale_id = 's-a'");
  // The code is wrong again, but document 1 is not above the mark of 1, so it is not looked at and
  // the count is 0.
  EXPECT_EQ(fiscal_->repairVerificationCodes(), 0);
  const auto second = signedRequest("s-b");
  db_->run("UPDATE fiscal_receipt SET qr_data = 'OLDCODE' WHERE sale_id = 's-b'");
  EXPECT_EQ(fiscal_->repairVerificationCodes(), 1);
  EXPECT_EQ(fiscal_->forSale("s-b")->qrData, second.qrData);
  // Document 2 lies above the mark and was repaired, while document 1 keeps its altered code,
  // which shows that the second run really skipped it.
  EXPECT_EQ(fiscal_->forSale("s-a")->qrData, "OLDCODE");
  EXPECT_EQ(mark(), "2");

  // A database whose marks are gone (older data brought back) is checked whole again.
  db_->run("UPDATE till SET last_synced_at = NULL");
  // Both documents are read this time, but only the first still differs, so the count is 1 while
  // the mark ends at 2 again.
  EXPECT_EQ(fiscal_->repairVerificationCodes(), 1);
  EXPECT_EQ(fiscal_->forSale("s-a")->qrData, first.qrData);
  EXPECT_EQ(mark(), "2");
}

TEST_F(FiscalServiceTest, DayClosedWithoutKeyIsSignedLaterFromItsStoredCounters) {
  const auto day = fiscal_->ensureOpenDay("b1", "t1");
  // Asking again while a day is open returns the same day, so each sale can ask without opening a
  // second one.
  EXPECT_EQ(fiscal_->ensureOpenDay("b1", "t1").id, day.id);
  EXPECT_EQ(day.fiscalDayNo, 1);
  EXPECT_EQ(day.openedAt, "2026-03-01T08:15:00.000Z");
  EXPECT_EQ(fiscal_->openDay("t1")->id, day.id);
  fiscal_->enqueue(request("s-a", 1155));
  auto zwg = request("s-b", 5000);
  zwg.currency = "ZWG";
  fiscal_->enqueue(zwg);
  fiscal_->enqueue(request("s-cn", -1155, FiscalReceiptType::CreditNote));

  // An open day can still gain documents, so its counters are not final and there is nothing to
  // sign yet.
  EXPECT_EQ(fiscal_->resignDayDeclaration(day.id, 321, signingKey_.get(), SignatureEncoding::Der).reason,
            "Only a day that has been closed locally can be re-signed.");
  const auto closed = fiscal_->closeDay(day.id, 321, nullptr, SignatureEncoding::Der);
  EXPECT_EQ(closed.receipts, 3);
  // This is a plain sum over all currencies: 1155 + 5000 - 1155 = 5000. The amounts per currency
  // are in the stored closing totals, where USD stays listed with a total of 0.
  EXPECT_EQ(closed.totalCents, 5000);
  EXPECT_FALSE(closed.isSigned);
  // A day closes once; a second close throws and does not rewrite the stored totals.
  EXPECT_THROW(fiscal_->closeDay(day.id, 321, nullptr, SignatureEncoding::Der), FiscalError);
  auto stored = fiscal_->dayById(day.id);
  EXPECT_EQ(stored->status, "closed");
  EXPECT_FALSE(stored->deviceSignature);
  EXPECT_NE(stored->closingTotalsJson->find(
                R"("byCurrency":[{"receipt_currency":"USD","total":0},{"receipt_currency":"ZWG","total":5000}])"),
            std::string::npos);
  const auto counters = countersFromJson(*stored->countersJson);
  ASSERT_TRUE(counters);
  // The counters are frozen at the close and equal those computed from the documents. Signing
  // later works from this stored list.
  EXPECT_EQ(*counters, fiscal_->countersForDay(day.id));
  const auto creditNote = std::find_if(counters->begin(), counters->end(), [](const FiscalCounter& c) {
    return c.fiscalCounterType == FiscalCounterType::CreditNoteByTax;
  });
  ASSERT_NE(creditNote, counters->end());
  EXPECT_EQ(creditNote->fiscalCounterValueCents, -1155);

  // A sale after the close opens the next day at once.
  const auto next = fiscal_->enqueue(request("s-next", 100));
  EXPECT_EQ(fiscal_->dayById(*next.fiscalDayId)->fiscalDayNo, 2);
  EXPECT_EQ(fiscal_->listDays("t1").front().fiscalDayNo, 2);
  EXPECT_EQ(fiscal_->unconfirmedDayCount("t1"), 1);

  struct Refusal {
    const char* dayId;
    const SigningKey* key;
    const char* reason;
  };
  const Refusal refusals[] = {
      {day.id.c_str(), nullptr, "This till has no signing key."},
      {"missing", signingKey_.get(), "Fiscal day not found."},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(fiscal_->resignDayDeclaration(r.dayId, 321, r.key, SignatureEncoding::Der).reason, r.reason);
  }
  // A refused close and a pending one are both put on record, so that the new signature has
  // something to clear. Otherwise the day would go on showing the old refusal.
  fiscal_->recordDayCloseRejected(day.id, "BadCertificateSignature", "Refused");
  db_->run("UPDATE fiscal_day SET close_initiated_at = 'x' WHERE id = ?1", {day.id});
  const auto resigned = fiscal_->resignDayDeclaration(day.id, 321, signingKey_.get(), SignatureEncoding::Raw);
  EXPECT_TRUE(resigned.ok);
  // The day has to be read again, since the copy held here dates from before the signing.
  stored = fiscal_->dayById(day.id);
  EXPECT_FALSE(stored->closeInitiatedAt);
  EXPECT_FALSE(stored->closeErrorCode);
  EXPECT_FALSE(stored->lastError);

  const auto detail = fiscal_->daySignatureDetail(day.id, 321);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->fiscalDayDate, "2026-03-01");
  // The source is rebuilt from the device id, day number, date and stored counters, and its hash
  // is compared with the stored one. With device 999 the text starts differently, so the
  // comparison further down fails.
  EXPECT_TRUE(detail->hashMatchesStored);
  EXPECT_EQ(detail->source, daySignatureSource(321, 1, "2026-03-01", *counters));
  const auto raw = base::decodeBase64(*stored->deviceSignature);
  EXPECT_EQ(raw->size(), 64u);
  EXPECT_TRUE(testing::verifyDer(key_.publicKey.get(), detail->source, testing::derOfRaw(*raw)));
  EXPECT_FALSE(fiscal_->daySignatureDetail(day.id, 999)->hashMatchesStored);

  // Once the close is confirmed the declaration is final, and signing it again is refused even
  // with a key.
  fiscal_->confirmDayClosed(day.id);
  EXPECT_EQ(fiscal_->resignDayDeclaration(day.id, 321, signingKey_.get(), SignatureEncoding::Der).reason,
            "ZIMRA has already confirmed this day closed.");
  // The confirmation is taken back as well, because it would otherwise be the reason given instead
  // of the absent counters.
  db_->run("UPDATE fiscal_day SET close_confirmed = 0, counters_json = NULL WHERE id = ?1", {day.id});
  EXPECT_EQ(fiscal_->resignDayDeclaration(day.id, 321, signingKey_.get(), SignatureEncoding::Der).reason,
            "This day was closed without counters, so there is nothing to sign.");
}

TEST_F(FiscalServiceTest, ServerTimeOnlyMovesForward) {
  // The result tells whether the time was taken. An earlier time is refused, and so is the same
  // instant written in another format, because only a later one counts.
  EXPECT_TRUE(fiscal_->recordServerTime("t1", "Sun, 01 Mar 2026 10:15:00 GMT"));
  EXPECT_EQ(fiscal_->queueSummary("t1").lastServerTime, "2026-03-01T10:15:00.000Z");
  EXPECT_FALSE(fiscal_->recordServerTime("t1", "Sun, 01 Mar 2026 09:00:00 GMT"));
  EXPECT_FALSE(fiscal_->recordServerTime("t1", "2026-03-01T10:15:00Z"));
  EXPECT_FALSE(fiscal_->recordServerTime("t1", "not a date"));
  EXPECT_EQ(fiscal_->queueSummary("t1").lastServerTime, "2026-03-01T10:15:00.000Z");
  // The offset is applied before comparing: 12:16 at +02:00 is 10:16 UTC, one minute past the
  // stored time, so it is taken.
  EXPECT_TRUE(fiscal_->recordServerTime("t1", "2026-03-01T12:16:00+02:00"));
  EXPECT_EQ(fiscal_->queueSummary("t1").lastServerTime, "2026-03-01T10:16:00.000Z");
}

TEST_F(FiscalServiceTest, QueueSummaryAndVerifiableReceipts) {
  openDayEarlier();
  for (const char* sale : {"s-a", "s-b", "s-c", "s-d"}) {
    auto req = request(sale, 100);
    req.privateKey = signingKey_;
    fiscal_->enqueue(req);
  }
  // The states are set directly in the table, which gives the summary one document in each state
  // it has to sort without any submission.
  db_->run("UPDATE fiscal_receipt SET status = 'accepted' WHERE sale_id IN ('s-a', 's-b')");
  db_->run("UPDATE fiscal_receipt SET status = 'submitted' WHERE sale_id = 's-c'");
  db_->run("UPDATE fiscal_receipt SET status = 'queued' WHERE sale_id = 's-d'");
  const auto s = fiscal_->queueSummary("t1");
  EXPECT_EQ(s.pending, 1);
  // Submitted documents count as accepted, which makes 2 + 1 = 3, and the queued one counts as
  // pending.
  EXPECT_EQ(s.accepted, 3);
  EXPECT_EQ(s.rejected, 0);
  // The last date is that of the fourth document, although it is still queued.
  EXPECT_EQ(s.lastReceiptDate, "2026-03-01T10:15:03");
  // The list runs from the newest and stops at the limit of 2. Number 4 is signed but still queued
  // and is passed over, which leaves 3 and 2.
  const auto list = fiscal_->verifiableReceipts("t1", 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].receiptGlobalNo, 3);
  EXPECT_EQ(list[1].receiptGlobalNo, 2);
  EXPECT_EQ(list[0].fiscalDayNo, 1);
  EXPECT_FALSE(list[0].dayClosed);
}

TEST_F(FiscalServiceTest, CallersRollbackTakesTheDocumentDayAndNumbersWithIt) {
  // The sale is added outside the transaction and survives the rollback, so the counts below
  // concern fiscal rows only.
  addSale("s-a");
  EXPECT_THROW(db_->transaction([&](data::DbHandle& tx) {
    // The service is built on the transaction's own handle, so its writes belong to the caller's
    // transaction. The request is filled in by hand because request() would open the day through
    // the fixture's service instead.
    FiscalService inTx(tx, [this] { return now_; });
    FiscalEnqueueRequest r;
    r.businessId = "b1";
    r.tillId = "t1";
    r.saleId = "s-a";
    r.fiscalDay = inTx.ensureOpenDay("b1", "t1");
    r.currency = "USD";
    r.totalCents = 100;
    r.occurredAt = now_;
    inTx.enqueue(r);
    // Thrown after the document is recorded, so by then a day has been opened and numbers have
    // been taken, and the rollback has something to undo.
    throw std::runtime_error("checkout failed later");
  }),
               std::runtime_error);
  EXPECT_EQ(column("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM fiscal_day) AS v FROM fiscal_receipt"), "0/0");
  FiscalEnqueueRequest noDay;
  noDay.tillId = "t1";
  noDay.saleId = "s-a";
  // The service does not open a day by itself: a request that carries none is refused.
  EXPECT_THROW(fiscal_->enqueue(noDay), FiscalError);
  // All three counters are back at 1. Neither the rolled-back document nor the refused one used up
  // a number, so the sequence has no gap.
  EXPECT_EQ(column("SELECT next_receipt_global_no || '/' || next_invoice_no || '/' || next_fiscal_day_no AS v FROM till"),
            "1/1/1");
}

}  // namespace
}  // namespace kestro::fiscal
