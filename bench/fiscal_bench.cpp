// Fiscal documents: the cost of signing and of recording one, each beside its baseline in the
// same run (the bare OpenSSL signature; a bare one-row transaction on the same database). The
// record is timed on a file with the speed structures, as every start makes them (arg 1; the
// target: under 1 ms), and on one without any (arg 0), so the difference is what keeping them
// costs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <random>

#include "app/data/migrations.h"
#include "app/data/speed_structures.h"
#include "app/fiscal/fiscal_service.h"
#include "base/base64.h"
#include "bench/targets.h"

namespace kestro_bench_fiscal {
namespace {

using namespace kestro;
using namespace kestro::fiscal;
namespace fs = std::filesystem;

struct BenchKey {
  EVP_PKEY* pkey = nullptr;
  std::shared_ptr<const SigningKey> key;
  BenchKey() {
    pkey = EVP_EC_gen("P-256");
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pkey);
    unsigned char* der = nullptr;
    const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    key = SigningKey::fromPkcs8(base::encodeBase64(std::string(reinterpret_cast<char*>(der), len)));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(p8);
  }
  ~BenchKey() { EVP_PKEY_free(pkey); }
};

BenchKey& benchKey() {
  static BenchKey k;
  return k;
}

// Ten lines over two rates, paid card and cash with change, as a till would hand them over.
struct TenLines {
  std::vector<TaxGroupLine> taxLines;
  std::vector<ReceiptLine> lines;
  std::vector<TenderPayment> tenders;
  std::int64_t total = 0;
  TenLines() {
    for (int i = 0; i < 10; ++i) {
      const std::int64_t cents = 1155 + 250 * i;
      const std::optional<int> bp = i % 4 == 3 ? std::optional<int>(0) : std::optional<int>(1550);
      taxLines.push_back({bp, bp ? "standard" : "zero-rated", 0, cents});
      lines.push_back(ReceiptLine{"Sale", i + 1, std::string("04011000"), "Product " + std::to_string(i),
                                  exactUnitPrice(cents, 2000), 2000, cents, bp, bp == 0 ? 2 : 3});
      total += cents;
    }
    tenders = {{"card", total - 500}, {"cash", 1000}};
  }
};

const std::string& sampleSource() {
  static const std::string s = receiptSignatureSource(
      321, FiscalReceiptType::FiscalInvoice, "USD", 45, "2026-03-01T10:15:00", 23800,
      {ReceiptTax{2, std::nullopt, 0, 0, 5115}, ReceiptTax{3, std::nullopt, 1550, 2510, 18685}},
      std::string_view("UbKnjC1r4gZd3Ze8En8SVAohvjoeQEHSfWepCL7btrc="));
  return s;
}

// Baseline: one ECDSA P-256 signature straight from OpenSSL.
void BM_OpenSslSign(benchmark::State& state) {
  EVP_PKEY* pkey = benchKey().pkey;
  const std::string& msg = sampleSource();
  unsigned char sig[80];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_OpenSslSign);

// Everything a 10-line document needs without the database: tax groups, payments, source,
// hash, signature, verification code, link and the frozen payload.
void BM_SignTenLineReceipt(benchmark::State& state) {
  const TenLines t;
  const auto key = benchKey().key;
  const auto encoding = state.range(0) == 0 ? SignatureEncoding::Der : SignatureEncoding::Raw;
  for (auto _ : state) {
    FdmsReceipt doc;
    doc.deviceID = 321;
    doc.receiptCurrency = "USD";
    doc.receiptCounter = 7;
    doc.receiptGlobalNo = 45;
    doc.invoiceNo = "INV-000045";
    doc.receiptDate = "2026-03-01T10:15:00";
    doc.receiptLines = t.lines;
    doc.receiptTaxes = receiptTaxGroups(t.taxLines, {});
    doc.receiptPayments = receiptPaymentsFor(t.tenders, t.total);
    doc.receiptTotalCents = t.total;
    doc.fiscalDayNo = 4;
    const std::string source =
        receiptSignatureSource(doc.deviceID, doc.receiptType, doc.receiptCurrency, doc.receiptGlobalNo,
                               doc.receiptDate, doc.receiptTotalCents, doc.receiptTaxes, std::nullopt);
    const std::string hash = sha256Base64(source);
    const std::string sig = signText(source, *key, encoding);
    const std::string code = verificationCodeOf(sig);
    const std::string url = verificationUrl("https://verify.example", 321, LocalDateTime{0}, 45, code);
    const std::string payload = doc.toJson();
    benchmark::DoNotOptimize(hash);
    benchmark::DoNotOptimize(url);
    benchmark::DoNotOptimize(payload);
  }
}
BENCHMARK(BM_SignTenLineReceipt)->Arg(0)->Arg(1)->ArgName("raw");

// A migrated database file with one business, branch, till and staff member.
struct BenchDb {
  fs::path dir;
  std::unique_ptr<data::QueuedDatabase> db;
  std::int64_t sales = 0;
  explicit BenchDb(bool withSpeedStructures) {
    dir = fs::temp_directory_path() / ("kestro-fiscal-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    db = data::QueuedDatabase::open((dir / "bench.db").string());
    data::migrate(*db);
    db->run("INSERT INTO business (id, name, created_at) VALUES ('b1', 'Shop', '2026-01-01T00:00:00.000Z')");
    db->run("INSERT INTO branch (id, business_id, name, address) VALUES ('br1', 'b1', 'Main', 'Harare')");
    db->run("INSERT INTO till (id, branch_id, device_label, device_fingerprint, invoice_prefix, qr_url) "
            "VALUES ('t1', 'br1', 'Till 1', 'fp', 'INV', 'https://verify.example')");
    db->run("INSERT INTO staff (id, business_id, name, pin_hash) VALUES ('s1', 'b1', 'Ann', 'x')");
    if (withSpeedStructures) data::ensureSpeedStructures(*db);
  }
  ~BenchDb() {
    db.reset();
    fs::remove_all(dir);
  }
  std::string addSale(data::DbHandle& h) {
    const std::string id = "sale-" + std::to_string(++sales);
    h.run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, "
          "subtotal, vat_total, grand_total) VALUES (?1, 'b1', 'br1', 't1', 's1', '2026-03-01', 'USD', 0, 0, 0)",
          {id});
    return id;
  }
};

BenchDb& benchDb(bool withSpeedStructures) {
  static BenchDb with(true);
  static BenchDb without(false);
  return withSpeedStructures ? with : without;
}

// Baseline: one transaction that inserts the sale row alone.
void BM_SaleRowTransaction(benchmark::State& state) {
  auto& b = benchDb(state.range(0) != 0);
  for (auto _ : state) {
    b.db->transaction([&](data::DbHandle& tx) { benchmark::DoNotOptimize(b.addSale(tx)); });
  }
}
BENCHMARK(BM_SaleRowTransaction)->Arg(1)->Arg(0)->ArgName("speed")->Unit(benchmark::kMicrosecond);

// The same transaction, plus making sure a fiscal day is open and recording the signed 10-line
// document, as checkout does.
void BM_EnqueueTenLineReceipt(benchmark::State& state) {
  auto& b = benchDb(state.range(0) != 0);
  const TenLines t;
  const auto taxes = receiptTaxGroups(t.taxLines, {});
  const auto payments = receiptPaymentsFor(t.tenders, t.total);
  const auto key = benchKey().key;
  for (auto _ : state) {
    b.db->transaction([&](data::DbHandle& tx) {
      FiscalService fiscal(tx);
      FiscalEnqueueRequest r;
      r.businessId = "b1";
      r.tillId = "t1";
      r.saleId = b.addSale(tx);
      r.deviceId = 321;
      r.fiscalDay = fiscal.ensureOpenDay("b1", "t1");
      r.currency = "USD";
      r.totalCents = t.total;
      r.occurredAt = std::chrono::system_clock::now();
      r.taxes = taxes;
      r.lines = t.lines;
      r.payments = payments;
      r.privateKey = key;
      r.qrUrl = "https://verify.example";
      benchmark::DoNotOptimize(fiscal.enqueue(r));
    });
  }
}
BENCHMARK(BM_EnqueueTenLineReceipt)->Arg(1)->Arg(0)->ArgName("speed")->Unit(benchmark::kMicrosecond);
KESTRO_TIME_TARGET("BM_EnqueueTenLineReceipt/speed:1", 1);

}  // namespace
}  // namespace kestro_bench_fiscal
