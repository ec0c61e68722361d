// Every sentence the relay answers a refusal with, under "message"; the till shows it after
// "The Kestro relay: ". Written once, here.
#pragma once

namespace kestro::relay::msg {

// The request itself.
inline constexpr const char* BAD_FORM = "The relay does not answer a request of that form.";
inline constexpr const char* BAD_BODY = "The request's body is not a JSON object the relay can read.";
// "Address" here is the target of the request; in TOO_MANY_FROM_ADDRESS it is where the request
// comes from.
inline constexpr const char* TARGET_TOO_LONG = "The request's address is too long.";
inline constexpr const char* WRONG_METHOD = "The relay does not answer that method at this address.";
inline constexpr const char* NO_SUCH_ADDRESS = "The relay has no such address.";
inline constexpr const char* NO_SUCH_PROCEDURE = "The relay has no such procedure.";
inline constexpr const char* BAD_ARGUMENTS = "The procedure's arguments are missing or of the wrong kind.";
// The limit is a setting ("package_bytes"), so the sentence gives no number that could disagree
// with it.
inline constexpr const char* TOO_LARGE = "The package is too large.";
// A chunked HTTP body does not announce its total size, so its length is unknown until the last
// chunk has arrived.
inline constexpr const char* CHUNKED = "The relay needs the request's length given in advance.";

// Who is asking.
inline constexpr const char* WRONG_CLIENT_KEY = "This app's relay client key is missing or wrong.";
inline constexpr const char* NO_BEARER = "Sign in to the relay first.";
inline constexpr const char* BAD_TOKEN = "The relay does not accept this sign-in.";
inline constexpr const char* EXPIRED_TOKEN = "The relay sign-in has expired.";
inline constexpr const char* DEVICE_GONE = "This device is no longer on the relay.";
inline constexpr const char* UNKNOWN_REFRESH = "The relay does not know this sign-in.";
// Says that the second use is what ended the sign-in, where REFRESH_ENDED only reports that it is
// over. Both send the device back to signing up.
inline constexpr const char* REFRESH_REUSED =
    "This sign-in was used twice, so the relay has ended it; the device must sign up again.";
inline constexpr const char* REFRESH_ENDED = "This sign-in has ended; the device must sign up again.";
// The 90 days are plain text here, not derived from a constant; a change to the period must be
// made in this sentence too.
inline constexpr const char* REFRESH_EXPIRED = "This sign-in went unused for 90 days and has expired.";
// The settings hold separate rates for addresses and devices, so each has its own sentence. Both
// rates are per minute, which matches the wait the sentences advise.
inline constexpr const char* TOO_MANY_FROM_ADDRESS = "Too many requests from this address; try again in a minute.";
inline constexpr const char* TOO_MANY_FROM_DEVICE = "Too many requests from this device; try again in a minute.";

// What a device may do.
inline constexpr const char* KIND_FIXED = "This device is registered as another kind already.";
// 32 bytes make 44 characters of standard base64, the last of them a '=' for padding.
inline constexpr const char* BAD_KEY = "A public key must be 32 bytes in standard base64.";
// The 80 is written out by hand and must be kept equal to the limit that is enforced.
inline constexpr const char* BAD_LABEL = "A label must be text of at most 80 characters.";
inline constexpr const char* ONLY_TILL = "Only a till can keep a shop.";
inline constexpr const char* NOT_SHOP_TILL = "Only this shop's till can do that.";
inline constexpr const char* ONLY_PHONE = "Only a phone can claim a link.";
// 64 hex digits spell 32 bytes; upper-case digits are outside the stated form.
inline constexpr const char* BAD_TOKEN_HASH = "A link code's hash must be 64 lower-case hex digits.";
inline constexpr const char* OFFER_TAKEN = "That link code was offered already.";
inline constexpr const char* UNKNOWN_CODE = "The relay does not know that link code for this shop.";
inline constexpr const char* CODE_USED = "That link code has been used already; show a new one on the till.";
inline constexpr const char* CODE_RAN_OUT = "That link code has run out; show a new one on the till.";
inline constexpr const char* PHONE_REVOKED = "This shop's till has unlinked this phone.";
inline constexpr const char* NOT_LINKED = "These two devices are not linked through this shop.";
// Like the package size, the number allowed is a setting ("waiting_per_receiver") and is left out
// of the sentence.
inline constexpr const char* RECEIVER_FULL = "Too many packages are waiting for that device already.";

// The relay's own trouble.
inline constexpr const char* OWN_FAULT = "The relay met a fault of its own; try again shortly.";
// Kept apart from OWN_FAULT so that a database out of reach can be told from a fault in the relay
// itself.
inline constexpr const char* UNAVAILABLE = "The relay cannot reach its database just now; try again shortly.";

}  // namespace kestro::relay::msg
