// The system's statements are written for SQLite; these turn one into the
// statement PostgreSQL runs with the same result, so that callers stay
// unchanged:
//   - `?` placeholders (outside quoted text) become $1, $2, ...;
//   - BEGIN IMMEDIATE is BEGIN (the first write takes the row locks);
//   - INSERT OR IGNORE is INSERT ... ON CONFLICT DO NOTHING, INSERT OR
//     REPLACE an upsert on the table's primary key;
//   - in an upsert, a column named bare on the right of its own assignment
//     is the existing row's (PostgreSQL would call it ambiguous);
//   - in CREATE TABLE and ADD COLUMN: INTEGER is BIGINT (SQLite's integers
//     are 64-bit), an INTEGER PRIMARY KEY counts by itself, COLLATE NOCASE
//     is the schema's case-blind collation, and a new table without an
//     INTEGER PRIMARY KEY gets the `rowid` column SQLite has implicitly
//     (insertion order, row identity);
//   - PRAGMA table_info(T) lists T's columns as `name`; PRAGMA data_version
//     reads the schema's change counter (see postgres_database.cpp).
// instr() needs no rewrite: the schema defines it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tollgate::platform::postgres {

// The collation COLLATE NOCASE turns into, made in every account schema.
inline constexpr const char* kNoCaseCollation = "ttg_nocase";
// The sequence behind PRAGMA data_version.
inline constexpr const char* kDataVersionSequence = "ttg_data_version";

// The primary-key columns of a table of the account's schema (for INSERT
// OR REPLACE); empty when it has none.
using PrimaryKeyOf = std::function<std::vector<std::string>(const std::string& table)>;

// The statement's first word, upper-cased ("" for none).
std::string firstWord(const std::string& sql);
// True when the statement is that one word alone (a trailing ";" aside).
bool isJust(const std::string& sql, const std::string& word);

struct Translated {
  std::string sql;
  int placeholders = 0;
};

// Throws Error (database) for an INSERT OR REPLACE into a table without a
// primary key, which has nothing to replace on.
Translated toPostgres(const std::string& sql, const PrimaryKeyOf& primaryKeyOf);

}  // namespace tollgate::platform::postgres
