// Sending one e-mail through the shop's own SMTP server: plain text with attachments, over
// implicit TLS or required STARTTLS, logged in with a name and password.
//
// The message is built here (headers encoded, a line break in one refused, Bcc only in the
// envelope) and sent with libcurl. The server's certificate is checked against the
// compiled-in roots and the host name. The password is only handed to libcurl: it is never
// logged, stored or put in a sentence. Synchronous; the call holds its thread until the server
// has answered or a time limit has passed. No state is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestro::host {

class CommandRegistry;

struct EmailAttachment {
  std::string name;
  std::string contentBase64;
  std::string mime;
};

struct EmailRequest {
  std::string host;
  std::uint16_t port = 0;
  bool implicitTls = false;
  std::string username;
  std::string password;
  std::string fromAddress;
  std::string fromName;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::optional<std::string> replyTo;
  std::string subject;
  std::string body;
  std::vector<EmailAttachment> attachments;
  // The certificate (PEM) of a CA the shop's mail server is signed by, trusted for this message
  // alone beside the usual roots; none for a server the usual roots already vouch for.
  std::optional<std::string> serverCaPem;
};

struct MailTransport {
  std::string rootsPem;            // empty: the compiled-in roots
  long connectTimeoutSecs = 20;    // reaching the server and the TLS handshake
  long totalTimeoutSecs = 180;     // the whole exchange
};

// The e-mail address check of this program: local@domain, dot-atoms on both sides, no white
// space, at most 254 bytes.
bool is_email_address(std::string_view address);

// A file name a recipient's machine can save as given: each character Windows refuses in a file
// name (< > : " / \ | ? * and control characters) becomes "-", and trailing dots and blanks go.
std::string attachment_file_name(std::string_view name);

// Answers the server's final reply; throws std::runtime_error with the sentence for the user.
std::string email_send(const EmailRequest& request, const MailTransport& transport = {});

// The command's `request` argument; throws std::runtime_error with the invalid-arguments text.
EmailRequest email_request_from_json(const nlohmann::json& request);

// email_send (callable from C++ only).
void register_mail_commands(CommandRegistry& registry);

}  // namespace kestro::host
