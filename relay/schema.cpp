#include "relay/schema.h"

#include <algorithm>
#include <array>
#include <string>

#include "relay/pg.h"

namespace kestro::relay {
namespace {

// The lock's key: any fixed number no other program on the database uses ("KestroRl").
constexpr const char* LOCK_KEY = "4990166271604730988";

// Each step once written stays as it is: a change is a new step.
constexpr std::array<const char*, 5> STEPS = {
    // 1. Devices (an account is a device; its kind and keys come with its registration) and shops.
    R"sql(
CREATE TABLE devices (
  id text PRIMARY KEY,
  kind text CHECK (kind IN ('till', 'phone')),
  sign_pub text,
  box_pub text,
  label text,
  created_at timestamptz NOT NULL,
  last_seen timestamptz
);
CREATE TABLE shops (
  id text PRIMARY KEY,
  till_device text NOT NULL UNIQUE REFERENCES devices (id) ON DELETE CASCADE,
  created_at timestamptz NOT NULL
);
)sql",
    // 2. Links, the offers a phone claims a link with, and the links a till ended.
    R"sql(
CREATE TABLE links (
  shop text NOT NULL REFERENCES shops (id) ON DELETE CASCADE,
  phone_device text NOT NULL REFERENCES devices (id) ON DELETE CASCADE,
  linked_at timestamptz NOT NULL,
  PRIMARY KEY (shop, phone_device)
);
CREATE INDEX links_by_phone ON links (phone_device);
CREATE TABLE link_offers (
  token_hash text PRIMARY KEY,
  shop text NOT NULL REFERENCES shops (id) ON DELETE CASCADE,
  offered_at timestamptz NOT NULL,
  claimed_at timestamptz,
  claimed_by text
);
CREATE TABLE revoked_links (
  shop text NOT NULL REFERENCES shops (id) ON DELETE CASCADE,
  phone_device text NOT NULL,
  revoked_at timestamptz NOT NULL,
  PRIMARY KEY (shop, phone_device)
);
)sql",
    // 3. Packages, sealed: the body is kept as the sender wrote it.
    R"sql(
CREATE TABLE packages (
  id text PRIMARY KEY,
  shop text NOT NULL REFERENCES shops (id) ON DELETE CASCADE,
  from_device text NOT NULL,
  to_device text NOT NULL,
  kind text NOT NULL,
  seq bigint NOT NULL,
  body text NOT NULL,
  created_at timestamptz NOT NULL,
  n bigint GENERATED ALWAYS AS IDENTITY
);
CREATE INDEX packages_by_receiver ON packages (to_device, created_at, n);
)sql",
    // 4. Refresh tokens, by their SHA-256 only; a family is every token rotated from one sign-up.
    R"sql(
CREATE TABLE refresh_tokens (
  token_hash text PRIMARY KEY,
  device text NOT NULL REFERENCES devices (id) ON DELETE CASCADE,
  family text NOT NULL,
  issued_at timestamptz NOT NULL,
  used_at timestamptz,
  ended boolean NOT NULL DEFAULT false
);
CREATE INDEX refresh_tokens_by_family ON refresh_tokens (family);
)sql",
    // 5. What the sweeper and the pulse rule look rows up by.
    R"sql(
CREATE INDEX packages_by_age ON packages (created_at);
CREATE INDEX packages_by_route ON packages (shop, to_device, kind);
CREATE INDEX link_offers_by_age ON link_offers (offered_at);
CREATE INDEX refresh_tokens_by_age ON refresh_tokens (issued_at);
)sql",
};

std::size_t recordedStep(PgConnection& conn) {
  const PgRows rows = conn.exec("SELECT coalesce(max(step), 0) FROM relay_schema");
  return static_cast<std::size_t>(rows.integer(0, 0));
}

}  // namespace

std::size_t schemaSteps() { return STEPS.size(); }

std::size_t schemaStep(PgConnection& conn) {
  const PgRows exists = conn.exec("SELECT to_regclass('relay_schema') IS NOT NULL");
  if (exists.text(0, 0) != "t") return 0;
  return recordedStep(conn);
}

std::size_t upgradeSchema(PgConnection& conn, std::size_t upTo) {
  const std::size_t last = std::min(upTo, STEPS.size());
  conn.exec("SELECT pg_advisory_lock($1::bigint)", {LOCK_KEY});
  try {
    conn.exec("CREATE TABLE IF NOT EXISTS relay_schema (step integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())");
    std::size_t at = recordedStep(conn);
    while (at < last) {
      const std::size_t step = at + 1;
      conn.transaction([&] {
        conn.script(STEPS[step - 1]);
        conn.exec("INSERT INTO relay_schema (step) VALUES ($1::integer)", {std::to_string(step)});
      });
      at = step;
    }
    conn.exec("SELECT pg_advisory_unlock($1::bigint)", {LOCK_KEY});
    return at;
  } catch (...) {
    try {
      conn.exec("SELECT pg_advisory_unlock($1::bigint)", {LOCK_KEY});
    } catch (...) {
      // The lock ends with the session anyway.
    }
    throw;
  }
}

}  // namespace kestro::relay
