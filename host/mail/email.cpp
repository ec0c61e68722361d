/*
 * Checks one mail request, builds its headers and content, and hands the result to libcurl in a
 * single blocking call. Addresses, header texts, attachments and size are checked before the curl
 * handle is made, so bad input fails without touching the network. A mail without attachments is
 * written out in full and fed through read_upload; one with attachments is assembled by libcurl's
 * MIME functions from the same header lines. While the transfer runs, collect_replies gathers what
 * the server says, and final_reply cuts the answer for the caller out of it.
 */
#include "host/mail/email.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/http/trusted_roots.h"
#include "base/base64.h"
#include "base/text.h"

namespace kestro::host {

using nlohmann::json;

namespace {

// 33,554,432 bytes, compared with the body plus the decoded attachments, before the transfer
// encodings make them longer.
constexpr std::size_t MAX_MESSAGE_BYTES = 32u << 20;  // what the shop's server would take at most

// The cast matters: isalnum is undefined for a negative char. The dot is left out because
// is_email_address has its own rules for where one may stand.
bool atext(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Bytes of 0x80 and up fail whether char is signed or not: they are either negative or above 0x7e.
// So any UTF-8 text beyond ASCII takes the encoded path.
bool is_ascii_printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// RFC 2047 encoded words of at most 45 bytes each, cut between UTF-8 characters.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // 45 bytes give 60 base64 characters, and the 12 of the wrapping make 72, within the 75 an
    // encoded word may have. The cut then moves back off continuation bytes: a two-byte character
    // at offsets 44 and 45 makes the word end at 44.
    std::size_t end = std::min(text.size(), at + 45);
    while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Readers drop the blank between two neighbouring encoded words, so it does not show up in the
    // text.
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + base::encodeBase64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::string header_text(std::string_view text) { return is_ascii_printable(text) ? std::string(text) : encoded_words(text); }

std::string display_name(std::string_view name) {
  // Encoded words are returned without quotes, since inside a quoted string a reader would show
  // them undecoded.
  if (!is_ascii_printable(name)) return encoded_words(name);
  std::string out = "\"";
  for (char c : name) {
    // A quote or backslash in the name would otherwise end or alter the quoted string: Shop "A"
    // becomes "Shop \"A\"".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Callers must go on with the returned address, which is trimmed; the error quotes the text as it
// was given.
std::string checked_address(const std::string& given) {
  const std::string address = base::trimmed(given);
  if (!is_email_address(address)) throw std::runtime_error(given + " is not an email address");
  return address;
}

// Accepts a bare type such as application/pdf. Parameters are refused, because neither ";" nor a
// blank is in the set, and the count at the end refuses a second slash, as in a/b/c.
bool is_content_type(std::string_view mime) {
  const auto slash = mime.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime.size()) return false;
  return std::all_of(mime.begin(), mime.end(), [](char c) {
    return c == '/' || std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$&^_.+-", c) != nullptr;
  }) && std::count(mime.begin(), mime.end(), '/') == 1;
}

// The time is broken down as UTC, which is why the offset can be the fixed text +0000.
std::string rfc5322_date() {
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

std::string base64_lines(std::string_view bytes) {
  const std::string all = base::encodeBase64(bytes);
  std::string out;
  // 76 characters carry 57 bytes, so 114 bytes make two full lines. The last line gets its CRLF
  // too, and empty input gives no line.
  for (std::size_t at = 0; at < all.size(); at += 76) out += all.substr(at, 76) + "\r\n";
  return out;
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MailSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MailMimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What read_upload has still to send: text from offset at onward, with at never beyond the end.
// libcurl holds a pointer to it during the transfer.
struct Upload {
  std::string text;
  std::size_t at = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  // Once everything has been handed over n is 0, which tells libcurl that the message is complete.
  const std::size_t n = std::min(size * count, u->text.size() - u->at);
  std::memcpy(buffer, u->text.data() + u->at, n);
  u->at += n;
  return n;
}

// The server's replies as they arrive; what the client sends (the login among it) is never kept.
int collect_replies(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // The data has no terminating zero, so its size must be passed along.
  if (type == CURLINFO_HEADER_IN) static_cast<std::string*>(user)->append(data, size);
  return 0;
}

// The last reply: its final line and the continuation lines of the same code before it.
std::string final_reply(const std::string& replies) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < replies.size()) {
    auto end = replies.find('\n', at);
    if (end == std::string::npos) end = replies.size();
    std::string line = base::trimmed(std::string_view(replies).substr(at, end - at));
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  if (lines.empty()) return {};
  std::vector<std::string> reply{lines.back()};
  const std::string code = lines.back().substr(0, 3);
  // Walks backwards from the line before the last. With "354 Go", "250-Queued", "250 Done" the
  // code is 250: "250-Queued" is put in front, "354 Go" stops the walk, and the answer is
  // "250-Queued 250 Done". A single line skips the loop.
  for (std::size_t i = lines.size() - 1; i-- > 0;) {
    if (lines[i].size() < 4 || lines[i].compare(0, 3, code) != 0 || lines[i][3] != '-') break;
    reply.insert(reply.begin(), lines[i]);
  }
  std::string out;
  for (const std::string& l : reply) out += (out.empty() ? "" : " ") + l;
  return base::trimmed(out);
}

// The host is pasted into the URL, where a colon, slash or @ would change which part is the host.
// This also rules out IPv6 literals.
bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
  });
}

// "<32 hex digits>@<the sender's domain>": unique without naming the machine or the time.
std::string message_id(const std::string& from) {
  unsigned char bytes[16];
  // There is no weaker fallback: without random bytes the mail is not sent.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("The message could not be built: no random source");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += HEX[b >> 4];
    id += HEX[b & 0xf];
  }
  // The cut starts at the @ itself and relies on there being one, which holds because from has
  // passed checked_address.
  return "<" + id + from.substr(from.rfind('@')) + ">";
}

constexpr std::size_t MAX_SERVER_CA_BYTES = 64u << 10;
constexpr std::string_view PEM_CERTIFICATE = "-----BEGIN CERTIFICATE-----";

}  // namespace

std::string attachment_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // "a/b?.txt. " ends up as "a-b-.txt". Bytes of 0x80 and up pass, so UTF-8 names survive.
    out += (u < 0x20 || u == 0x7f || std::strchr("<>:\"/\\|?*", c) != nullptr) ? '-' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // A name made only of dots and blanks is empty by now.
  return out.empty() ? std::string("attachment") : out;
}

bool is_email_address(std::string_view address) {
  if (address.size() > 254) return false;
  const auto atSign = address.rfind('@');
  // The last @ divides the address, so an earlier one lands in the local part and is refused
  // there. The local part may have 1 to 64 bytes.
  if (atSign == std::string_view::npos || atSign == 0 || atSign > 64 || atSign + 1 == address.size()) return false;
  const std::string_view local = address.substr(0, atSign);
  const std::string_view domain = address.substr(atSign + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  if (!std::all_of(local.begin(), local.end(), [](char c) { return atext(c) || c == '.'; })) return false;
  // At least one dot is required, so shop@localhost is refused.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  // Checks the domain label by label; for "a.bc" start goes 0, 2, 5 and the loop ends.
  while (start <= domain.size()) {
    auto end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; })) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

std::string email_send(const EmailRequest& r, const MailTransport& transport) {
  if (r.to.empty()) throw std::runtime_error("There is nobody to send it to.");
  const std::string from = checked_address(r.fromAddress);
  std::vector<std::string> to, cc, bcc;
  for (const auto& a : r.to) to.push_back(checked_address(a));
  for (const auto& a : r.cc) cc.push_back(checked_address(a));
  for (const auto& a : r.bcc) bcc.push_back(checked_address(a));
  std::optional<std::string> replyTo;
  // A blank reply address counts as none, while a blank entry in the recipient lists is an error.
  if (r.replyTo && !base::trim(*r.replyTo).empty()) replyTo = checked_address(*r.replyTo);
  if (has_line_break(r.subject)) throw std::runtime_error("The subject holds a line break, which a mail header cannot carry.");
  if (has_line_break(r.fromName)) {
    throw std::runtime_error("The sender's name holds a line break, which a mail header cannot carry.");
  }

  std::vector<std::string> headers;
  headers.push_back("From: " + (r.fromName.empty() ? "<" + from + ">" : display_name(r.fromName) + " <" + from + ">"));
  auto joined = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& a : list) out += (out.empty() ? "<" : ", <") + a + ">";
    return out;
  };
  headers.push_back("To: " + joined(to));
  if (!cc.empty()) headers.push_back("Cc: " + joined(cc));
  if (replyTo) headers.push_back("Reply-To: <" + *replyTo + ">");
  headers.push_back("Subject: " + header_text(r.subject));
  headers.push_back("Date: " + rfc5322_date());
  headers.push_back("Message-ID: " + message_id(from));
  headers.push_back("MIME-Version: 1.0");

  // Runs parallel to r.attachments: the part loop further down pairs the two by index.
  std::vector<std::string> decoded;
  std::size_t total = r.body.size();
  for (const auto& a : r.attachments) {
    try {
      decoded.push_back(base::decodeBase64OrThrow(a.contentBase64));
    } catch (const std::exception& e) {
      throw std::runtime_error(a.name + ": could not be read (" + e.what() + ")");
    }
    if (!is_content_type(a.mime)) throw std::runtime_error(a.name + ": " + a.mime + " is not a content type");
    total += decoded.back().size();
  }
  if (total > MAX_MESSAGE_BYTES) {
    throw std::runtime_error("The message could not be built: it is larger than 32 MB with its attachments");
  }

  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("Could not reach " + r.host + ": the mail library could not start");
  CURL* h = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  // ok starts with the host check and later gathers the result of every libcurl setting.
  bool ok = valid_host(r.host);
  if (!ok) throw std::runtime_error("Could not reach " + r.host + ": that is not a valid host name");
  const std::string url = std::string(r.implicitTls ? "smtps://" : "smtp://") + r.host + ":" + std::to_string(r.port);
  // Roots in transport replace the compiled-in ones, whereas the request's own CA is added to
  // whichever set is used.
  std::string roots = transport.rootsPem.empty() ? trusted_roots_pem() : transport.rootsPem;
  if (r.serverCaPem && !base::trim(*r.serverCaPem).empty()) {
    if (r.serverCaPem->size() > MAX_SERVER_CA_BYTES || r.serverCaPem->find(PEM_CERTIFICATE) == std::string::npos) {
      throw std::runtime_error("The mail server's own certificate is not a PEM certificate (it starts with " +
                               std::string(PEM_CERTIFICATE) + ").");
    }
    // The line breaks keep the PEM markers on lines of their own when either text lacks a final
    // one.
    roots += "\n" + *r.serverCaPem + "\n";
  }
  // NOCOPY leaves libcurl pointing into roots, so that string must not change from here until the
  // transfer is over.
  curl_blob rootsBlob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  std::unique_ptr<curl_slist, MailSlistFree> rcpt;
  // The envelope takes all three lists; this is the only place where the Bcc addresses are used.
  for (const auto* list : {&to, &cc, &bcc}) {
    for (const auto& a : *list) rcpt.reset(curl_slist_append(rcpt.release(), ("<" + a + ">").c_str()));
  }
  std::unique_ptr<curl_slist, MailSlistFree> headerList;
  std::string replies;
  std::unique_ptr<curl_mime, MailMimeFree> mime;
  Upload upload;

  auto set = [&](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps"));
  set(curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &rootsBlob));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, transport.connectTimeoutSecs));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT, transport.totalTimeoutSecs));
  set(curl_easy_setopt(h, CURLOPT_USERNAME, r.username.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PASSWORD, r.password.c_str()));
  set(curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str()));
  set(curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get()));
  set(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));
  set(curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, collect_replies));
  set(curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies));
  if (!ok) throw std::runtime_error("Could not reach " + r.host + ": the mail library refused its settings");

  if (r.attachments.empty()) {
    // One text part: the whole message is ours to write.
    for (const auto& line : headers) upload.text += line + "\r\n";
    // Base64 keeps the body in short ASCII lines whatever its own line lengths and characters are.
    // The empty line ends the headers.
    upload.text += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    upload.text += base64_lines(r.body);
    set(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
    set(curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload));
    set(curl_easy_setopt(h, CURLOPT_READDATA, &upload));
    set(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.text.size())));
  } else {
    for (const auto& line : headers) {
      if (line.rfind("MIME-Version:", 0) == 0) continue;  // libcurl writes its own
      headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
    }
    mime.reset(curl_mime_init(h));
    curl_mimepart* text = curl_mime_addpart(mime.get());
    ok = ok && mime && text && curl_mime_data(text, r.body.data(), r.body.size()) == CURLE_OK &&
         curl_mime_type(text, "text/plain; charset=utf-8") == CURLE_OK &&
         curl_mime_encoder(text, "quoted-printable") == CURLE_OK;
    // Stops at the first part libcurl refuses. The recipient sees the cleaned file name, while
    // error sentences use the name as given.
    for (std::size_t i = 0; ok && i < r.attachments.size(); ++i) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      ok = part && curl_mime_data(part, decoded[i].data(), decoded[i].size()) == CURLE_OK &&
           curl_mime_type(part, r.attachments[i].mime.c_str()) == CURLE_OK &&
           curl_mime_filename(part, attachment_file_name(r.attachments[i].name).c_str()) == CURLE_OK &&
           curl_mime_encoder(part, "base64") == CURLE_OK;
    }
    if (!ok) throw std::runtime_error("The message could not be built: the mail library refused a part");
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
    set(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()));
  }
  // Covers the settings made since the previous test, in either branch.
  if (!ok) throw std::runtime_error("The message could not be built: the mail library refused it");

  const CURLcode sent = curl_easy_perform(h);
  if (sent == CURLE_PEER_FAILED_VERIFICATION) {
    throw std::runtime_error("The mail server's certificate is not trusted by this machine.");
  }
  if (sent != CURLE_OK) {
    // Takes in every other failure, time limits included. libcurl's detailed text is preferred,
    // and the general one for the code steps in when errbuf stayed empty.
    throw std::runtime_error(std::string("The mail server refused it: ") +
                             (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(sent)));
  }
  return final_reply(replies);
}

}  // namespace kestro::host
