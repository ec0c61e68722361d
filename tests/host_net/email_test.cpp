// The mail command against a real SMTP server (python3-aiosmtpd, started here on 127.0.0.1)
// whose certificate comes from a test CA made in memory.
#include "host/mail/email.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/base64.h"
#include "tests/peers/test_pki.h"

namespace kestro::host {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string. A test that some text is absent would
// then pass, so pair it with one that other text is present.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One server process for the life of the object.
class SmtpDouble {
 public:
  // Writes the certificate and key, then starts the Python server with its standard output on a
  // pipe and waits for its first line. The port is known once that line arrives, so a built object
  // is ready for mail.
  SmtpDouble(const std::string& mode, const peers::TestCa& ca) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kestro-smtp-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "out");
    const auto id = ca.issueServer("localhost", {"127.0.0.1"}, {"localhost"});
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // server is started.
    std::ofstream(dir_ / "cert.pem") << id.certPem;
    std::ofstream(dir_ / "key.pem") << id.keyPem;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = std::string(KESTRO_SOURCE_DIR) + "/tests/peers/smtp_double.py";
      const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string(),
                        outdir = (dir_ / "out").string();
      ::execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(), cert.c_str(), key.c_str(), outdir.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The loop ends at the newline or at end of file. The parent has closed its own write end, so
    // a child that dies early, say with 127 when python3 cannot be run, ends the read instead of
    // hanging it.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("ready ", 0) != 0) throw std::runtime_error("the SMTP double did not start: " + line);
    // Skips the six characters of "ready ", so "ready 40123" gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
  }
  // Waits for the server to exit before deleting its folder, so nothing is still being written
  // there and no zombie is left. The error_code form keeps a failed removal from throwing out of
  // the destructor.
  ~SmtpDouble() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::uint16_t port() const { return port_; }
  // Messages count from 1 in the order the server took them. The recipients sit in a file of their
  // own because a Bcc address is in the envelope but not in the message.
  std::string message(int n) const { return readAll(dir_ / "out" / (std::to_string(n) + ".eml")); }
  std::string recipients(int n) const { return readAll(dir_ / "out" / (std::to_string(n) + ".rcpt")); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Builds a request that is valid as it stands; each test then changes the part it is about. The
// same CA signs the server's certificate and is the root the client trusts, so the two match
// unless a test swaps one.
class Mail : public ::testing::Test {
 protected:
  EmailRequest request(std::uint16_t port, bool implicitTls) {
    EmailRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.implicitTls = implicitTls;
    r.username = "shop";
    r.password = "secret-pass";
    // The spaces are deliberate: the From header is expected without them.
    r.fromAddress = " accounts@chipo.co.zw ";
    r.fromName = "Chipo's Hardware";
    r.to = {"tendai@example.co.zw"};
    r.cc = {"farai@example.co.zw"};
    r.bcc = {"auditor@example.co.zw"};
    // The dash is not ASCII, which forces the subject into the encoded =?UTF-8?B? form that the
    // STARTTLS test looks for.
    r.subject = "Invoice 0042 – March";
    r.body = "Good day,\nYour invoice is attached.\n";
    return r;
  }
  MailTransport transport() {
    MailTransport t;
    t.rootsPem = ca.certPem();
    t.connectTimeoutSecs = 5;
    t.totalTimeoutSecs = 20;
    return t;
  }
  // Gives the error's text, or an empty string when the mail went out. An unexpected success
  // therefore fails the comparisons made on the result.
  std::string sendError(const EmailRequest& r) {
    try {
      email_send(r, transport());
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  peers::TestCa ca{"Kestro mail test CA"};
};

TEST_F(Mail, StartTlsWithLoginDeliversOneTextPartAndKeepsBccOutOfTheHeaders) {
  SmtpDouble server("starttls", ca);
  EmailRequest r = request(server.port(), false);
  // A reply address of nothing but spaces counts as none, so no Reply-To header may appear.
  r.replyTo = "   ";
  EXPECT_EQ(email_send(r, transport()), "250 Message accepted for delivery");
  const std::string m = server.message(1);
  // Headers end at the first empty line; cutting there keeps body text from satisfying the header
  // checks.
  const std::string headers = m.substr(0, m.find("\r\n\r\n"));
  EXPECT_NE(headers.find("From: \"Chipo's Hardware\" <accounts@chipo.co.zw>"), std::string::npos) << headers;
  EXPECT_NE(headers.find("To: <tendai@example.co.zw>"), std::string::npos);
  EXPECT_NE(headers.find("Cc: <farai@example.co.zw>"), std::string::npos);
  EXPECT_NE(headers.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(headers.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
  EXPECT_EQ(headers.find("multipart"), std::string::npos);
  EXPECT_EQ(headers.find("Reply-To"), std::string::npos);
  EXPECT_EQ(m.find("auditor@"), std::string::npos);
  // The blind copy is missing from the whole message, so this shows it was still delivered to.
  EXPECT_NE(server.recipients(1).find("auditor@example.co.zw"), std::string::npos);
  EXPECT_EQ(headers.find("secret-pass"), std::string::npos);
}

TEST_F(Mail, ImplicitTlsDeliversTextThenTwoFilesInOrder) {
  SmtpDouble server("implicit", ca);
  EmailRequest r = request(server.port(), true);
  r.replyTo = "office@chipo.co.zw";
  r.attachments = {{"invoice-0042.pdf", base::encodeBase64("%PDF-1.4 invoice"), "application/pdf"},
                   {"statement.csv", base::encodeBase64("date,amount\n"), "text/csv"}};
  EXPECT_EQ(email_send(r, transport()), "250 Message accepted for delivery");
  const std::string m = server.message(1);
  EXPECT_NE(m.find("Content-Type: multipart/mixed"), std::string::npos);
  EXPECT_NE(m.find("Reply-To: <office@chipo.co.zw>"), std::string::npos);
  const auto text = m.find("Content-Type: text/plain; charset=utf-8");
  const auto pdf = m.find("filename=\"invoice-0042.pdf\"");
  const auto csv = m.find("filename=\"statement.csv\"");
  // A missing part gives npos, the largest value, which could pass an order check; these stop the
  // test before the comparisons.
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(pdf, std::string::npos);
  ASSERT_NE(csv, std::string::npos);
  EXPECT_LT(text, pdf);
  EXPECT_LT(pdf, csv);
  // The 16 bytes become 24 base64 characters, short enough to stay on one line, so a plain search
  // finds them.
  EXPECT_NE(m.find(base::encodeBase64("%PDF-1.4 invoice")), std::string::npos);
}

TEST_F(Mail, ServerWithoutStartTlsIsRefusedAndSoIsAnUnknownCertificate) {
  {
    // This server offers no STARTTLS, and the send has to fail rather than go on unencrypted.
    SmtpDouble server("plain", ca);
    EXPECT_EQ(sendError(request(server.port(), false)).rfind("The mail server refused it: ", 0), 0u);
  }
  SmtpDouble server("implicit", ca);
  EmailRequest r = request(server.port(), true);
  r.password = "wrong-pass";
  EXPECT_EQ(sendError(r).rfind("The mail server refused it: ", 0), 0u);
  // With the right password back, the certificate is the one thing left that can stop the send.
  r.password = "secret-pass";
  MailTransport otherRoots = transport();
  otherRoots.rootsPem = peers::TestCa("Another CA").certPem();
  try {
    email_send(r, otherRoots);
    ADD_FAILURE() << "sent past an unknown certificate";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The mail server's certificate is not trusted by this machine.");
  }
}

TEST_F(Mail, AServersOwnCaGivenWithTheMessageIsTrustedForItAlone) {
  SmtpDouble server("implicit", ca);
  MailTransport otherRoots = transport();
  otherRoots.rootsPem = peers::TestCa("Another CA").certPem();
  EmailRequest r = request(server.port(), true);
  // The roots in otherRoots do not cover this server, as the test before shows, so delivery here
  // depends on the CA carried by the message.
  r.serverCaPem = ca.certPem();
  EXPECT_EQ(email_send(r, otherRoots), "250 Message accepted for delivery");
  r.serverCaPem = "not a certificate";
  EXPECT_EQ(sendError(r),
            "The mail server's own certificate is not a PEM certificate (it starts with -----BEGIN CERTIFICATE-----).");
}

TEST_F(Mail, EveryMessageHasItsOwnIdAndFilesAreNamedAsWindowsSavesThem) {
  SmtpDouble server("implicit", ca);
  EmailRequest r = request(server.port(), true);
  r.attachments = {{"Payslip: Tendai Moyo 2026/04?.html", base::encodeBase64("<p>pay</p>"), "text/html"}};
  email_send(r, transport());
  email_send(r, transport());
  // Takes the line from "Message-ID: <" up to its line end. Without such a header it gives an
  // empty string, which the domain check below rejects.
  auto idOf = [](const std::string& m) {
    const auto at = m.find("Message-ID: <");
    return at == std::string::npos ? std::string() : m.substr(at, m.find("\r\n", at) - at);
  };
  const std::string one = idOf(server.message(1)), two = idOf(server.message(2));
  EXPECT_NE(one.find("@chipo.co.zw>"), std::string::npos) << one;
  EXPECT_NE(one, two);
  EXPECT_NE(server.message(1).find("filename=\"Payslip- Tendai Moyo 2026-04-.html\""), std::string::npos);
  // Each forbidden character becomes one hyphen, so a quote, CR and LF in a row give three. Dots
  // and spaces at the end are dropped, and an empty name becomes "attachment".
  for (const auto& [given, saved] : std::vector<std::pair<std::string, std::string>>{
           {"a<b>c|d*.csv", "a-b-c-d-.csv"}, {"report. . ", "report"}, {"\"quoted\"\r\n.pdf", "-quoted---.pdf"}, {"", "attachment"}}) {
    EXPECT_EQ(attachment_file_name(given), saved) << given;
  }
}

TEST_F(Mail, RefusalsBeforeAnythingIsSent) {
  // No server is started here, so these refusals have to come from the checks on the request. It
  // is mostly rebuilt between cases, to leave one fault at a time.
  EmailRequest r = request(1, false);
  r.to.clear();
  EXPECT_EQ(sendError(r), "There is nobody to send it to.");
  r = request(1, false);
  // If the break went through, the rest would be read as a Bcc header of its own.
  r.subject = "Invoice\r\nBcc: everyone@example.com";
  EXPECT_EQ(sendError(r), "The subject holds a line break, which a mail header cannot carry.");
  r = request(1, false);
  r.cc = {" not an address "};
  // The address is quoted as given, spaces included, hence the leading space and the double space
  // before "is".
  EXPECT_EQ(sendError(r), " not an address  is not an email address");
  r = request(1, false);
  r.attachments = {{"a.pdf", "not base64!", "application/pdf"}};
  EXPECT_EQ(sendError(r).rfind("a.pdf: could not be read (", 0), 0u);
  // "AA==" is valid base64 for a single zero byte, so the content passes and the type alone is
  // refused.
  r.attachments = {{"a.pdf", "AA==", "pdf"}};
  EXPECT_EQ(sendError(r), "a.pdf: pdf is not a content type");
  r = request(1, false);
  // The host is not cut at the slash or the @: the whole text is reported as unreachable, and no
  // part of it is used as a host instead.
  r.host = "mail.example.com/path@evil";
  EXPECT_EQ(sendError(r).rfind("Could not reach mail.example.com/path@evil: ", 0), 0u);
}

TEST(MailAddresses, TheAddressCheck) {
  struct Case {
    const char* address;
    bool valid;
  };
  // The domain needs a dot, which rules out localhost, and no label may be empty, start with a
  // hyphen or hold an underscore. Before the @, a dot may not come first, last or twice in a row.
  const Case cases[] = {
      {"tendai@example.co.zw", true}, {"first.last+tag@sub.example.com", true}, {"a@b.co", true},
      {"", false}, {"plain", false}, {"@example.com", false}, {"tendai@", false}, {"tendai@localhost", false},
      {"two@@example.com", false}, {".dot@example.com", false}, {"dot.@example.com", false},
      {"do..t@example.com", false}, {"sp ace@example.com", false}, {"tendai@exa_mple.com", false},
      {"tendai@-example.com", false}, {"tendai@example..com", false}, {"line\r\n@example.com", false},
      {"<tendai@example.com>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_email_address(c.address), c.valid) << c.address;
}

}  // namespace
}  // namespace kestro::host
