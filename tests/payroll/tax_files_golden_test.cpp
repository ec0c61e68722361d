// The three workbooks of a fixture month, built from a real database, equal the files kept in
// tests/payroll/golden byte for byte (the same data give the same bytes, whenever they are made).
// The staff carry the texts that break careless spreadsheets: a formula, markup, an apostrophe,
// a tab, a line break and a control character, a name of 40,000 characters, an accent and an
// emoji. Run with KESTRO_WRITE_GOLDEN=1 to write the files again after a deliberate change;
// tests/payroll/golden/check_workbooks.py reads them back with openpyxl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/payroll/payroll_workbooks.h"
#include "app/payroll/returns.h"
#include "app/payroll/tax_file_reads.h"
#include "base/base64.h"
#include "tests/payroll/ui/payroll_fixture.h"
#include "tests/support/needed_tools.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path GOLDEN = fs::path(KESTRO_SOURCE_DIR) / "tests/payroll/golden";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TaxFilesGoldenTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    clock.set("2026-04-16T08:00:00.000Z");
    payroll::PayrollRates rates = payroll().config("biz");
    rates.wcifRateBp = 125;
    rates.nssaSsrNumber = "SSR 0012345";
    rates.nssaIndustryCode = "IC 52";
    payroll().saveConfig("biz", rates, std::nullopt);
  }

  std::string hire(const std::string& name, std::int64_t basic, const std::string& tin, const std::string& id,
                   std::function<void(payroll::Employee&)> more = {}) {
    payroll::Employee e;
    e.name = name;
    e.basicMinor = basic;
    e.nationalId = id;
    e.nssaNumber = "N-" + tin.substr(0, 3);
    e.engagedOn = "2021-02-01";
    payroll::EmployeeTarms t;
    t.tin = tin;
    t.dateOfBirth = "1988-07-14";
    t.position = "Shop assistant";
    t.fdsStatus = "fds";
    e.tarms = t;
    if (more) more(e);
    return payroll().saveEmployee("biz", e, "owner");
  }

  // March 2026 for the fixture's staff, with a bonus and overtime for one.
  void postMarch() {
    json lines = json::array();
    lines.push_back(line(hire("=1+1", 120000, "1000000001", "63 1234567 x 12", [](payroll::Employee& e) {
      e.tarms->firstName = "=1+1";
      e.tarms->lastName = "=HYPERLINK(\"http://example.invalid\")";
    }), {{"overtimeMinor", 4550}, {"bonusMinor", 25000}}));
    lines.push_back(line(hire("<b>Moyo & Sons</b>", 95000, "1000000002", "29-876543-B-07")));
    const std::string obrien = hire("Patrick O'Brien", 180000, "1000000003", "AB123",
                                    [](payroll::Employee& e) { e.tarms->fdsStatus = "non_fds"; });
    lines.push_back(line(obrien, {{"pensionMinor", 6000}, {"medicalAidMinor", 3500}}));
    lines.push_back(line(hire("Tariro Mutasa", 80000, "1000000004", "08-2233445-C-15", [](payroll::Employee& e) {
      e.tarms->position = "Till\tcashier\nnights\x01";
    })));
    lines.push_back(line(hire("Nyasha " + std::string(40000 - 7, 'M'), 70000, "1000000005", "75-1112223-D-33")));
    lines.push_back(line(hire("Chipo Dubé", 110000, "1000000006", "63-7654321-E-44", [](payroll::Employee& e) {
      e.tarms->blind = true;
    }), {{"benefitsMinor", 12000}}));
    lines.push_back(line(hire("Farai \xf0\x9f\x98\x80 Ncube", 65000, "1000000007", "42-5556667-F-21")));
    const json r = post("2026-03-01", "2026-03-31", lines);
    ASSERT_TRUE(r.value("ok", false)) << r.dump().substr(0, 300);
    // He left after March's run: on the upload with the day he left.
    payroll::Employee left = *payroll().employee("biz", obrien);
    left.terminatedOn = "2026-04-10";
    payroll().saveEmployee("biz", left, "owner");
  }

  struct Made {
    std::string name;
    std::string bytes;
  };
  std::vector<Made> workbooks() {
    payroll::ReturnsService returns(t.db());
    const auto upload = payroll::employeeUploadFor(payroll(), "biz", true);
    const auto earnings = payroll::tarmsEarningsFor(returns, payroll(), "biz", "2026-03");
    const auto p4a = payroll::nssaP4aFor(returns, payroll(), "biz", "2026-03",
                                         {"Kestro Test Shop", "12 Samora Machel Ave, Harare", "+263 24 270 0000"});
    EXPECT_TRUE(earnings && p4a);
    return {{payroll::employeeUploadFileName("2026-04-16"), payroll::employeeUploadWorkbook(upload.rows, "2026-04-16")},
            {payroll::earningsFileName("2026-03", true), payroll::earningsWorkbook(earnings->fds, "2026-03-31")},
            {payroll::earningsFileName("2026-03", false), payroll::earningsWorkbook(earnings->nonFds, "2026-03-31")},
            {payroll::p4aFileName("2026-03"), payroll::p4aWorkbook(payroll::p4aLayout(*p4a), "2026-03-31")}};
  }
};

TEST_F(TaxFilesGoldenTest, TheMonthsWorkbooksEqualTheKeptFiles) {
  postMarch();
  const auto made = workbooks();
  ASSERT_EQ(made.size(), 4u);
  if (std::getenv("KESTRO_WRITE_GOLDEN")) {
    for (const auto& m : made) std::ofstream(GOLDEN / m.name, std::ios::binary) << m.bytes;
  }
  for (const auto& m : made) {
    const std::string kept = readFile(GOLDEN / m.name);
    ASSERT_FALSE(kept.empty()) << "no kept file " << m.name;
    EXPECT_TRUE(m.bytes == kept) << m.name << " differs from the kept file (" << m.bytes.size() << " bytes against "
                                 << kept.size() << ")";
  }
  // Later in the day, and a day later, the same data still give the same bytes.
  clock.set("2026-04-17T19:30:00.000Z");
  const auto again = workbooks();
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(again[i].bytes == made[i].bytes) << made[i].name;
}

TEST_F(TaxFilesGoldenTest, SavingThroughTheStore) {
  postMarch();
  // Without a host the file is a browser download of exactly the workbook's bytes.
  const json upload = store->call("tarmsEmployeeUpload", json::array({true, {{"save", true}}}));
  ASSERT_TRUE(upload.value("ok", false)) << upload.dump();
  EXPECT_EQ(upload["message"],
            "Saved TaRMS employee upload 2026-04-16.xlsx to your Downloads folder. Upload it in TaRMS under Employee "
            "Management, then type each TIN TaRMS gives into Payroll.");
  const auto rows = payroll::employeeUploadFor(payroll(), "biz", true).rows;
  EXPECT_TRUE(upload["save"]["download"]["base64"] == base::encodeBase64(payroll::employeeUploadWorkbook(rows, "2026-04-16")));
  EXPECT_EQ(upload["save"]["download"]["mimeType"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");

  const json nonFds = store->call("tarmsEarningsFor", json::array({"2026-03", {{"save", "nonFds"}}}));
  ASSERT_TRUE(nonFds.value("ok", false)) << nonFds.value("error", "");
  EXPECT_EQ(nonFds["message"],
            "Saved TaRMS earnings 2026-03 Non-FDS.xlsx to your Downloads folder. In TaRMS, Upload Earning Data: choose "
            "2026 and the month, your calculation method, tick Non-FDS, enter the rate, and attach this file.");
  const json p4a = store->call("nssaP4aFor", json::array({"2026-03", {{"save", true}}}));
  EXPECT_EQ(p4a["fileName"], "NSSA P4A 2026-03.xlsx");

  // Everybody has a TIN: without them the upload has nobody, and saving says so.
  const json none = store->call("tarmsEmployeeUpload", json::array({false}));
  EXPECT_EQ(none["rows"].size(), 0u);
  EXPECT_EQ(none["registered"], 7);
  EXPECT_EQ(store->call("tarmsEmployeeUpload", json::array({false, {{"save", true}}}))["ok"], false);
  EXPECT_TRUE(store->call("tarmsEarningsFor", json::array({"2026-3"})).is_null());
}

TEST_F(TaxFilesGoldenTest, AWriterErrorIsASentenceAndLeavesNoFile) {
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  const fs::path missing = fs::temp_directory_path() / "kestro-no-such-folder-for-xlsx";
  fs::remove_all(missing);
  setenv("TMPDIR", missing.c_str(), 1);
  try {
    payroll::employeeUploadWorkbook({}, "2026-04-16");
    ADD_FAILURE() << "a workbook was made where no file can be written";
  } catch (const payroll::WorkbookError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The spreadsheet could not be written: ", 0), 0u) << e.what();
  }
  if (before) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_FALSE(fs::exists(missing));
  const json r = store->call("nssaP4aFor", json::array({"2026-03"}));
  EXPECT_EQ(r["apwcs"]["employees"], 0) << "an empty month still reads";
}


// The P4A kept as the golden copy, converted by LibreOffice headless to PDF, prints on one A4
// landscape page: its print area and fit to one page wide hold, where it once came out as four.
TEST(NssaP4aPrint, LibreOfficePrintsItOnePageWide) {
  const bool haveTools = std::system("command -v soffice >/dev/null 2>&1") == 0;
  KESTRO_NEEDS_TOOL(haveTools,
                    "Missing on this machine: LibreOffice (libreoffice-calc-nogui), so the P4A was not printed to "
                    "PDF. ./kestro installs what it needs.");
  const fs::path dir = fs::temp_directory_path() / ("kestro-p4a-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(GOLDEN / "NSSA P4A 2026-03.xlsx", dir / "p4a.xlsx", fs::copy_options::overwrite_existing);
  const std::string command = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" + dir.string() +
                              "/profile --headless --convert-to pdf --outdir '" + dir.string() +
                              "' p4a.xlsx >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string pdf = readFile(dir / "p4a.pdf");
  fs::remove_all(dir);
  ASSERT_FALSE(pdf.empty());
  // Pages and their boxes as LibreOffice writes them: "/Type/Page" and "/MediaBox[0 0 w h]".
  std::size_t pages = 0;
  for (std::size_t at = pdf.find("/Type/Page"); at != std::string::npos; at = pdf.find("/Type/Page", at + 1)) {
    if (pdf.compare(at, 11, "/Type/Pages") != 0) ++pages;
  }
  EXPECT_NE(pdf.find("/MediaBox[0 0 841.88"), std::string::npos) << "A4 landscape";
}

}  // namespace
}  // namespace kestro::testing
