// The email_send command: the request as the bridge gives it, then the mail itself.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "host/command_registry.h"
#include "host/mail/email.h"

namespace kestro::host {

using nlohmann::json;

namespace {

// An absent key, null and a value of another type all give the same error, while an empty string
// passes. contains must come first, because operator[] on a const object requires the key to
// exist.
std::string text_field(const json& r, const char* key) {
  if (!r.contains(key) || !r[key].is_string()) {
    throw std::runtime_error(invalid_args_text("request", "email_send", std::string("missing or mistyped field `") +
                                                                            key + "`"));
  }
  return r[key].get<std::string>();
}

// One entry that is not text refuses the whole list. An empty array is accepted here; it is
// email_send that insists on a recipient in `to`.
std::vector<std::string> text_list(const json& r, const char* key) {
  if (!r.contains(key) || !r[key].is_array()) {
    throw std::runtime_error(invalid_args_text("request", "email_send", std::string("missing or mistyped field `") +
                                                                            key + "`"));
  }
  std::vector<std::string> out;
  for (const auto& v : r[key]) {
    if (!v.is_string()) {
      throw std::runtime_error(invalid_args_text("request", "email_send", std::string("a non-text entry in `") +
                                                                              key + "`"));
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

EmailRequest email_request_from_json(const json& r) {
  if (!r.is_object()) throw std::runtime_error(invalid_args_text("request", "email_send", "expected a map"));
  EmailRequest e;
  e.host = text_field(r, "host");
  // The range is tested on the 64-bit value, before the narrowing below, which would turn 70000
  // into 4464. A number written as 587.0 is not an integer and is refused.
  if (!r.contains("port") || !r["port"].is_number_integer() || r["port"].get<std::int64_t>() < 0 ||
      r["port"].get<std::int64_t>() > 65535) {
    throw std::runtime_error(invalid_args_text("request", "email_send", "missing or mistyped field `port`"));
  }
  e.port = static_cast<std::uint16_t>(r["port"].get<std::int64_t>());
  if (!r.contains("implicit_tls") || !r["implicit_tls"].is_boolean()) {
    throw std::runtime_error(invalid_args_text("request", "email_send", "missing or mistyped field `implicit_tls`"));
  }
  e.implicitTls = r["implicit_tls"].get<bool>();
  e.username = text_field(r, "username");
  e.password = text_field(r, "password");
  e.fromAddress = text_field(r, "from_address");
  e.fromName = text_field(r, "from_name");
  e.to = text_list(r, "to");
  e.cc = text_list(r, "cc");
  e.bcc = text_list(r, "bcc");
  // Unlike the required fields, this one raises no error: when it is absent, null or mistyped,
  // replyTo stays unset and the mail goes out without that header.
  if (r.contains("reply_to") && r["reply_to"].is_string()) e.replyTo = r["reply_to"].get<std::string>();
  e.subject = text_field(r, "subject");
  e.body = text_field(r, "body");
  if (!r.contains("attachments") || !r["attachments"].is_array()) {
    throw std::runtime_error(invalid_args_text("request", "email_send", "missing or mistyped field `attachments`"));
  }
  for (const auto& a : r["attachments"]) {
    if (!a.is_object()) throw std::runtime_error(invalid_args_text("request", "email_send", "an attachment is not a map"));
    // The fields are read in the order written, so the first bad one is reported, by its field
    // name and without saying which attachment it belongs to. The content stays base64 here;
    // email_send decodes it.
    e.attachments.push_back({text_field(a, "name"), text_field(a, "content_base64"), text_field(a, "mime")});
  }
  // As lenient as reply_to: anything but text leaves the usual roots alone in force.
  if (r.contains("server_ca_pem") && r["server_ca_pem"].is_string()) e.serverCaPem = r["server_ca_pem"].get<std::string>();
  return e;
}

// Connects the two halves: the JSON is turned into an EmailRequest first, so a malformed one
// throws before email_send runs. The command's result is the server's final reply as a JSON
// string, and MailTransport keeps its defaults of 20 and 180 seconds.
void register_mail_commands(CommandRegistry& r) {
  r.add({.name = "email_send",
         .runs = Runs::main,
         .args = {{.key = "request", .type = ArgType::record}},
         .body = [](HostApp&, const json& a) { return json(email_send(email_request_from_json(a.at("request")))); }});
}

}  // namespace kestro::host
