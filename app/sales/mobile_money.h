// Mobile money at the till: the shop's EcoCash settings, every payment request the till made,
// and the rules that say whether EcoCash may be offered.
//
// The settings row holds the merchant's API credentials only wrapped by the host's data
// protection ("dpapi:v1:…"); they are unwrapped for one call and never logged, audited or kept
// in a payment's raw response. Refunds are `mobile_payment` rows of their own with a negative
// amount: lists, totals and the follow-up of charges skip them. Functions over a `DbHandle` run
// on the caller's handle (inside its transaction when it has one).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/port/secrets.h"

namespace kestro::sales {

struct MobileMoneyConfig {
  std::string provider = "ecocash";
  std::string environment = "sandbox";  // sandbox or live
  std::string merchantCode;
  std::string merchantNumber;
  std::string baseUrl;
  std::string merchantName;
  std::vector<std::string> currencies;
  bool enabled = false;
  std::optional<std::string> updatedAt;
};

MobileMoneyConfig defaultMobileMoneyConfig();

struct MobileMoneyCredentialsTyped {
  std::string username;
  std::string password;
  std::string merchantPin;
};

// 2637 followed by eight digits, from what a customer says (0771234567, +263 77 123 4567,
// 771234567); none for anything else.
std::optional<std::string> normaliseZimMobile(std::string_view text);
// "+263 77 123 4567" for 2637 followed by eight digits; anything else as it is.
std::string formatZimMobile(std::string_view msisdn);
// "KST" + yyMMddHHmmss (UTC) + four random characters of 0-9 and A-Z: 19 characters.
std::string newMobileReference(std::int64_t nowMs);
// A refund's reference, made from its payment's: "KSR" and the 16 characters after "KST".
std::string refundReferenceFor(std::string_view paymentReference);

struct EcocashAvailabilityInput {
  std::optional<MobileMoneyConfig> config;
  bool credentialsPresent = false;
  std::string currency;
  bool online = true;
  bool transportAvailable = true;  // the installed app, not the browser preview
};

struct Availability {
  bool ok = false;
  std::optional<std::string> reason;
};

Availability ecocashAvailable(const EcocashAvailabilityInput& input);
// What must be filled in before EcoCash can be switched on; stored credentials count as given
// when none are typed.
std::vector<std::string> mobileMoneySetupProblems(const MobileMoneyConfig& config,
                                                  const MobileMoneyCredentialsTyped& typed, bool credentialsStored);

struct MobileMoneyState {
  MobileMoneyConfig config;
  bool credentialsPresent = false;
  bool credentialsProtected = false;
  bool protectionAvailable = false;
};

// Refusals with their sentences, thrown as this type.
class MobileMoneyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view CANNOT_PROTECT_CREDENTIAL =
    "This build cannot protect a payment credential, so it will not store one. Use the installed app rather than the "
    "browser preview.";
inline constexpr std::string_view CREDENTIALS_UNREADABLE =
    "The stored EcoCash credentials could not be read. Enter them again.";
inline constexpr std::string_view CREDENTIALS_NEED_APP =
    "The EcoCash credentials are protected on this machine and can only be read by the desktop app.";
inline constexpr std::string_view LIVE_NEEDS_HTTPS = "The live EcoCash address must start with https:// and name a host.";

std::optional<MobileMoneyConfig> readMobileMoneyConfig(data::DbHandle& db);
MobileMoneyState mobileMoneyState(data::DbHandle& db, port::SecretWrapper& wrapper);

// Wraps new credentials first (nothing is written when that fails), then inserts or updates the
// one row. A live address must be https with a host.
void saveMobileMoneySettings(data::DbHandle& db, port::SecretWrapper& wrapper, const MobileMoneyConfig& config,
                             const std::optional<MobileMoneyCredentialsTyped>& credentials);
// The stored credentials, none when there are none. A value an earlier build kept in the clear
// is wrapped in place when protection is available.
std::optional<MobileMoneyCredentialsTyped> readMobileMoneyCredentials(data::DbHandle& db, port::SecretWrapper& wrapper);
void forgetMobileMoneyCredentials(data::DbHandle& db);

struct MobileMoneyCredentials {
  std::string baseUrl;
  std::string username;
  std::string password;
  std::string merchantPin;
};

// What a call needs, when EcoCash is switched on, credentials are stored with a username and a
// password, and a live till has its live address; else none. The sandbox without an address of
// its own goes to `sandboxBaseUrl`.
std::optional<MobileMoneyCredentials> mobileMoneyCredentials(data::DbHandle& db, port::SecretWrapper& wrapper,
                                                             std::string_view sandboxBaseUrl);

struct MobilePayment {
  std::string id;
  std::string provider = "ecocash";
  std::string ourReference;
  std::optional<std::string> providerRef;
  std::optional<std::string> saleId;
  std::string msisdn;
  std::int64_t amount = 0;
  std::string currency;
  std::string state = "requested";
  std::int64_t attempts = 0;
  std::optional<std::string> lastAttemptAt;
  std::optional<std::string> lastError;
  std::optional<std::string> rawResponse;
  std::string createdAt;
  std::optional<std::string> settledAt;
  std::optional<std::string> reconciledAt;
};

struct MobilePaymentUpdate {
  std::string state;
  std::optional<std::string> providerRef;  // kept when none
  std::optional<std::string> lastError;
  std::optional<std::string> rawResponse;  // kept when none
};

void insertMobilePayment(data::DbHandle& db, const MobilePayment& payment);
void updateMobilePayment(data::DbHandle& db, const std::string& id, const MobilePaymentUpdate& update);
std::optional<MobilePayment> mobilePaymentById(data::DbHandle& db, const std::string& id);
std::optional<MobilePayment> mobilePaymentByReference(data::DbHandle& db, const std::string& reference);
void linkMobilePaymentToSale(data::DbHandle& db, const std::string& paymentId, const std::string& saleId);
// Charges still without a final answer, oldest first.
std::vector<MobilePayment> unresolvedMobilePayments(data::DbHandle& db);
// Confirmed charges no sale took and nobody accounted for, oldest first.
std::vector<MobilePayment> orphanedMobilePayments(data::DbHandle& db);
void markMobilePaymentReconciled(data::DbHandle& db, const std::string& id);

struct MobilePaymentTotals {
  std::int64_t count = 0;
  std::map<std::string, std::int64_t> byCurrency;
  std::int64_t orphaned = 0;
};

// Confirmed charges settled (else created) at or after `sinceIso`.
MobilePaymentTotals mobilePaymentTotalsSince(data::DbHandle& db, const std::string& sinceIso);

}  // namespace kestro::sales
