// The printed payslip from a stored run: what it shows of earnings, deductions and the
// employer's share, its notes, every text escaped on the A4 page; and mailing it through the
// host's mail command to a real SMTP server on 127.0.0.1 (python3-aiosmtpd), the server fields
// kept for the person and the password nowhere.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/payroll/ui/payroll_module.h"
#include "app/payroll/ui/payroll_screen.h"
#include "app/payroll/ui/payslip_actions.h"
#include "app/data/money.h"
#include "host/mail/email.h"
#include "tests/payroll/ui/payroll_fixture.h"
#include "tests/peers/test_pki.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The helpers form a chain: onlySlip finds the ids through the payroll service, document hands
// them to the screen's view, and lineTexts flattens the resulting paper into strings that a test
// can compare as one list.
class PayslipTest : public PayrollTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = PayrollTest::modules();
    add(list, payroll::payrollModule());
    return list;
  }

  // The first payslip of the only run: {runId, payslipId}.
  std::pair<std::string, std::string> onlySlip() {
    // The size check does not stop the test. With no run or no payslip, at(0) throws, so the test
    // fails there instead of reading past the end.
    const auto runs = payroll().listRuns("biz");
    EXPECT_EQ(runs.size(), 1u);
    const auto slips = payroll().payslipsFor(runs.at(0).id);
    return {runs.at(0).id, slips.at(0).id};
  }

  // The Payroll screen's view of the payslip, as the page asks for it.
  json document(state::Store& s) {
    const auto [run, slip] = onlySlip();
    return payroll::payrollView(*s.state(), {{"runId", run}, {"payslipId", slip}})["payslip"];
  }

  // A line with a null value is a heading and yields its label alone, as "Earnings". The others
  // yield label and value, as "Bonus = $900.00".
  static std::vector<std::string> lineTexts(const json& paper) {
    std::vector<std::string> out;
    for (const json& l : paper["lines"]) {
      out.push_back(l["label"].get<std::string>() + (l["value"].is_null() ? "" : " = " + l["value"].get<std::string>()));
    }
    return out;
  }
};

// The name holds markup on purpose. The paper must keep it as typed, while the page made from the
// paper must escape it.
TEST_F(PayslipTest, AMonthlyPayslipWithABonusAndBenefits) {
  payroll::Employee e;
  e.name = "Tanaka <b>& Sons";
  e.employeeNo = "E7";
  e.nssaNumber = "N-55";
  e.basicMinor = 150000;
  e.engagedOn = "2020-01-01";
  const std::string id = payroll().saveEmployee("biz", e, "owner");
  const json extra = {{"bonusMinor", 90000}, {"benefitsMinor", 10000}, {"pensionMinor", 5000}};
  // The expected tax and NSSA amounts are taken from the preview, so the test holds no rates of
  // its own. It checks that the stored payslip shows the figures the preview gave for the same
  // line.
  const json p = preview("2026-03-01", "2026-03-31", json::array({line(id, extra)}));
  ASSERT_TRUE(post("2026-03-01", "2026-03-31", json::array({line(id, extra)})).value("ok", false));
  const json& s = p["slips"][0]["slip"];
  auto usd = [](const json& v) { return data::formatMoney(v.get<std::int64_t>(), "USD"); };

  const json d = document(*store);
  const json& paper = d["paper"];
  EXPECT_EQ(paper["title"], "Payslip: Tanaka <b>& Sons");
  EXPECT_EQ(paper["subtitle"], json::array({"Monthly pay for 2026-03-01 to 2026-03-31", "Employee number E7",
                                            "NSSA number N-55"}));
  // The deductions are NSSA, the pension of 5000 cents and PAYE. The AIDS levy is already inside
  // PAYE, so adding it would count it twice, and the employer's share is not taken from the
  // employee.
  const std::int64_t deductions = s["nssaEmployeeMinor"].get<std::int64_t>() + 5000 + s["payeMinor"].get<std::int64_t>();
  // Gross is 150000 + 90000 + 10000 = 250000 cents. The benefits are in it because they are taxed,
  // then come off again before net pay because no cash is paid for them. Comparing the full list
  // also fixes the order of the lines and their headings.
  EXPECT_EQ(lineTexts(paper),
            (std::vector<std::string>{
                "Earnings", "Basic pay = $1,500.00", "Bonus = $900.00",
                "Benefits in kind, taxed but not paid in cash = $100.00", "Gross pay = $2,500.00", "Deductions",
                "NSSA = " + usd(s["nssaEmployeeMinor"]), "Pension = $50.00",
                "PAYE, including " + usd(s["aidsLevyMinor"]) + " AIDS levy = " + usd(s["payeMinor"]),
                "Medical aid = $0.00", "Total deductions = " + data::formatMoney(deductions, "USD"),
                "Less benefits in kind, not paid in cash = -$100.00", "Net pay = " + usd(s["netPayMinor"]),
                "Paid by the employer on top, not deducted", "NSSA, employer's share = " + usd(s["nssaEmployerMinor"]),
                "ZIMDEF = " + usd(s["zimdefMinor"])}));
  // The words about the bonus belong to a payslip that has one. The daily payslip in the next test
  // has none, and its note ends after the pension.
  EXPECT_EQ(paper["notes"][0], "Taxable pay " + usd(s["taxableMinor"]) +
                                   ": gross pay less NSSA and pension, and less any part of the bonus that is free of tax.");
  const std::string html = d["html"];
  // Both directions are checked: the escaped name is present and the raw tag is absent. Either
  // check alone could pass on a page that prints the name twice.
  EXPECT_NE(html.find("Tanaka &lt;b&gt;&amp; Sons"), std::string::npos);
  EXPECT_EQ(html.find("<b>& Sons"), std::string::npos);
  EXPECT_EQ(d["printFailedText"], "The payslip could not be printed.");
  EXPECT_TRUE(payroll::payrollView(*store->state(), {{"runId", "no-run"}, {"payslipId", "x"}})["payslip"].is_null());
}

// The basic is a day rate, so 5 days at 2000 cents make $100.00. With no pension on the line, the
// $4.50 between that and the taxable $95.50 is NSSA.
TEST_F(PayslipTest, ADailyPayslipCountsItsDays) {
  const std::string id = addEmployee("Rudo", 2000, "daily");
  ASSERT_TRUE(post("2026-03-02", "2026-03-08", json::array({line(id, {{"daysWorked", 5}})}), "daily").value("ok", false));
  const json paper = document(*store)["paper"];
  EXPECT_EQ(paper["subtitle"][0], "Daily pay for 2026-03-02 to 2026-03-08");
  // Index 0 is the heading "Earnings", so the basic pay is at 1.
  EXPECT_EQ(lineTexts(paper)[1], "Basic pay, 5 days = $100.00");
  EXPECT_EQ(paper["notes"], json::array({"Taxable pay $95.50: gross pay less NSSA and pension."}));
}

// One aiosmtpd server on 127.0.0.1 with STARTTLS, for the life of the object.
class SmtpServer {
 public:
  // The constructor returns once the server has reported its port, so a test can connect straight
  // away.
  explicit SmtpServer(const peers::TestCa& ca) {
    std::random_device rd;
    // The random suffix keeps test processes running at the same time out of each other's
    // certificates and mails.
    dir_ = fs::temp_directory_path() / ("kestro-payslip-smtp-" + std::to_string(rd()));
    fs::create_directories(dir_ / "out");
    const auto id = ca.issueServer("localhost", {"127.0.0.1"}, {"localhost"});
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the child process reads them.
    std::ofstream(dir_ / "cert.pem") << id.certPem;
    std::ofstream(dir_ / "key.pem") << id.keyPem;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child's standard output becomes the pipe. execl returns only when it fails, and _exit
    // then ends the child without running the test program's own exit handlers.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = std::string(KESTRO_SOURCE_DIR) + "/tests/peers/smtp_double.py";
      const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string(),
                        outdir = (dir_ / "out").string();
      ::execl("/usr/bin/python3", "python3", script.c_str(), "starttls", cert.c_str(), key.c_str(), outdir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its copy of the write end, so a child that dies early gives end of
    // file here and not an endless wait. The line is then empty or cut short and fails the check
    // below.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("ready ", 0) != 0) throw std::runtime_error("the SMTP server did not start: " + line);
    // "ready " is six characters, so the port number starts at index 6.
    port_ = std::stoi(line.substr(6));
  }
  ~SmtpServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The server has been waited for by now, so it no longer writes to the directory. The error
    // code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  // A mail that never arrived has no file and reads as an empty string, so the searches in the
  // test fail instead of throwing.
  std::string message(int n) const {
    std::ifstream in(dir_ / "out" / (std::to_string(n) + ".eml"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(PayslipTest, MailedToARealServerWithThePageAttached) {
  peers::TestCa ca{"Kestro payslip mail CA"};
  SmtpServer server(ca);
  // The installed application's mail command, trusting the test CA.
  state::StoreOptions options;
  // The run is posted through the fixture's store and mailed through this second one, which finds
  // the payslip by way of the shared catalogue.
  options.catalogue = catalogue();
  options.clock = &clock;
  // Work put off for later is dropped, so nothing runs behind the test.
  options.schedule = [](std::int64_t, std::function<void()>) {};
  // This stands in for the host side: it turns the JSON request into the mail struct and really
  // sends it. Other commands answer null. The lambda holds the CA by reference, which works
  // because the CA is declared before the store and outlives it.
  options.host = std::make_shared<port::CommandPort>([&](const std::string& command, const json& a) -> json {
    if (command != "email_send") return nullptr;
    const json& r = a["request"];
    host::EmailRequest e;
    e.host = r["host"];
    e.port = static_cast<std::uint16_t>(r["port"].get<int>());
    e.implicitTls = r["implicit_tls"];
    e.username = r["username"];
    e.password = r["password"];
    e.fromAddress = r["from_address"];
    e.fromName = r["from_name"];
    e.to = r["to"].get<std::vector<std::string>>();
    e.subject = r["subject"];
    e.body = r["body"];
    for (const json& f : r["attachments"]) e.attachments.push_back({f["name"], f["content_base64"], f["mime"]});
    host::MailTransport t;
    t.rootsPem = ca.certPem();
    // The limits turn a server that hangs into a failed mail after at most 20 seconds.
    t.connectTimeoutSecs = 5;
    t.totalTimeoutSecs = 20;
    return host::email_send(e, t);
  });
  state::Store mailing(std::move(options));
  // The context and the ready flag are set before the reload and the login.
  mailing.setState([&](state::StoreState& s) {
    s.ctx = counterCtx;
    s.ready = true;
  });
  mailing.reloadContext();
  logIn(mailing, "owner");

  const std::string id = addEmployee("Anesu", 150000);
  ASSERT_TRUE(post("2026-03-01", "2026-03-31", json::array({line(id)})).value("ok", false));
  const auto [run, slip] = onlySlip();
  // The password is kept out of these fields and passed beside them, because they are compared
  // further down with what is stored.
  const json serverFields = {{"host", "127.0.0.1"},         {"port", server.port()},  {"implicitTls", false},
                             {"username", "shop"},          {"fromAddress", "pay@chipo.co.zw"},
                             {"fromName", "Chipo's Hardware"}};
  auto mail = [&](const std::string& to, const std::string& password) {
    return mailing.call("mailPayslip", json::array({{{"runId", run}, {"payslipId", slip}, {"to", to},
                                                     {"server", serverFields}, {"password", password}}}));
  };
  // A line break in the address would begin a new header in the mail, here a Bcc. The address is
  // refused before anything is sent.
  EXPECT_EQ(mail("anesu@example.co.zw\r\nBcc: x@y.z", "secret-pass")["error"],
            "Type the address to send the payslip to, such as name@example.com.");
  EXPECT_EQ(mail("anesu@example.co.zw", "secret-pass"),
            (json{{"ok", true}, {"message", "Payslip mailed to anesu@example.co.zw."}}));
  // The first mail the server wrote is the one to the good address.
  const std::string m = server.message(1);
  EXPECT_NE(m.find("To: <anesu@example.co.zw>"), std::string::npos);
  EXPECT_NE(m.find("Content-Type: multipart/mixed"), std::string::npos);
  EXPECT_NE(m.find("text/html"), std::string::npos);
  EXPECT_NE(m.find("filename=\"Payslip - Anesu.html\""), std::string::npos) << "named as Windows saves a file";

  const json refusedLogin = mail("anesu@example.co.zw", "wrong");
  EXPECT_FALSE(refusedLogin.value("ok", true));
  // Only the opening sentence is compared, since the text after it gives the reason for the
  // failure. rfind with position 0 returns 0 exactly when the string begins with the prefix.
  EXPECT_EQ(refusedLogin["error"].get<std::string>().rfind("The payslip could not be mailed. ", 0), 0u);
  // The trail says which mail went and which did not.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail LIKE 'Payslip mail failed: The payslip could not be "
                  "mailed. %'"),
            1);
  // The three attempts leave one entry each: the refused address here, the failed login above and
  // the mail that went below.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail LIKE 'Payslip mail failed: Type the address%'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail LIKE 'Payslip mailed%'"), 1);

  // The server fields are kept for the person; the password is kept nowhere.
  json kept = serverFields;
  // caPem was not among the fields sent, but the view gives it back too. The comparison is of the
  // whole object, so a stored password would show up as an extra key.
  kept["caPem"] = "";
  EXPECT_EQ(payroll::payrollView(*mailing.state(), json::object())["mailServer"], kept);
  // The search is for the password that worked, so it covers the attempt after which the server
  // fields were kept.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM staff_setting WHERE value LIKE '%secret-pass%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail LIKE '%secret-pass%'"), 0);
  // Without the installed application there is no mail to send through.
  EXPECT_EQ(store->call("mailPayslip", json::array({{{"runId", run}, {"payslipId", slip}, {"to", "a@b.co"},
                                                     {"server", serverFields}, {"password", "x"}}}))["error"],
            "Mail is sent by the installed application, not from this page.");
}

}  // namespace
}  // namespace kestro::testing
