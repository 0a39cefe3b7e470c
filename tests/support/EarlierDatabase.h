#pragma once

// The tables of the service's database as its first versions made them, before the
// addresses were refiled and before sign-ins were kept: what a data folder from then holds.
inline constexpr const char* kEarlierServiceTables = R"sql(
CREATE TABLE accounts (local_id TEXT PRIMARY KEY, email TEXT NOT NULL,
                       email_key TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL);
CREATE TABLE reset_codes (code_digest TEXT PRIMARY KEY, local_id TEXT NOT NULL,
                          expires_at INTEGER NOT NULL);
CREATE TABLE user_records (email_key TEXT PRIMARY KEY, email TEXT NOT NULL,
                           registration_date TEXT NOT NULL,
                           wound_total_requests INTEGER NOT NULL DEFAULT 0,
                           skin_total_requests INTEGER NOT NULL DEFAULT 0);
)sql";
