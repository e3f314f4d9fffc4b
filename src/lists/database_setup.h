// Installing the contacts database: a new database file holding the three
// contact lists (TAPPROVED, TBANNED, TGROUP), the template table
// TTGMESSAGES with our default templates, and the settings that point the
// program at it.
//
//   installContactsDatabase(env, dataDir + "/contacts.db", helpPath);
//
// An existing database is never touched: installing over it fails, and
// the user's lists stay as they are.
#pragma once

#include <string>

#include "platform/database.h"
#include "platform/environment.h"

namespace tollgate {

// Creates a new contacts database at `path`: empty contact lists whose
// email columns are unique and compare ignoring case, and the template
// table with a text challenge (type 0), a picture challenge (type 1) and
// the sender-approved notification (type 69). Throws platform::Error
// naming the path: a duplicate Error when a file is already there (it is
// left as it is), another kind when the file cannot be made.
// Either the whole database appears at `path` or nothing does.
void createContactsDatabase(platform::DatabaseProvider& provider, const std::string& path);

// Brings a database made by an earlier release up to the tables of this
// one, in place: TAPPROVED gains the columns `added` (the date of the
// approval) and `origin` (who approved). True when the database has them
// afterwards. Never removes anything.
bool upgradeContactsDatabase(platform::Connection& db);

// createContactsDatabase, then stores `databasePath` and `helpPath` as the
// settings DatabaseFILE and HelpFILE, creating the settings key when
// needed. Throws platform::Error naming the key when the settings cannot
// be written; the new database then stays in place.
void installContactsDatabase(const platform::Environment& env, const std::string& databasePath,
                             const std::string& helpPath);

}  // namespace tollgate
