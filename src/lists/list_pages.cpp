// The statements the options pages and the address book import run on the
// contact tables: read a list, look an address up, add, change, take off and
// move entries. Every value is a bound parameter; only the table name, taken
// from the fixed table below, is part of the SQL text.
#include "lists/contact_lists.h"

namespace tollgate {

namespace {

std::string tableOf(ContactList list) {
  static constexpr const char* kTables[] = {"TAPPROVED", "TBANNED", "TGROUP"};
  return kTables[static_cast<int>(list)];
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ContactLists::entries(ContactList list) {
  std::vector<std::pair<std::string, std::string>> rows;
  // By rowid: the order rows were added in on every engine, whatever index
  // or change moved them.
  auto rs = database().Execute("SELECT email, name FROM " + tableOf(list) + " ORDER BY rowid");
  for (; !rs->Eof(); rs->MoveNext()) rows.emplace_back(rs->Field("email").toText(), rs->Field("name").toText());
  rs->Close();
  return rows;
}

bool ContactLists::contains(ContactList list, const std::string& address) {
  auto rs = database().Execute("SELECT email, name FROM " + tableOf(list) + " WHERE email = ?", {address});
  const bool found = !rs->Eof();
  rs->Close();
  return found;
}

void ContactLists::insert(ContactList list, const std::string& address, const std::string& name) {
  if (!name.empty())
    database().Execute("INSERT INTO " + tableOf(list) + " (email, name) VALUES (?, ?)", {address, name});
  else
    database().Execute("INSERT INTO " + tableOf(list) + " (email) VALUES (?)", {address});
}

void ContactLists::update(ContactList list, const std::string& address, const std::string& newAddress,
                          const std::string& name) {
  if (!name.empty())
    database().Execute("UPDATE " + tableOf(list) + " SET email = ?, name = ? WHERE email = ?",
                       {newAddress, name, address});
  else
    database().Execute("UPDATE " + tableOf(list) + " SET email = ? WHERE email = ?", {newAddress, address});
}

void ContactLists::remove(ContactList list, const std::string& address) {
  database().Execute("DELETE FROM " + tableOf(list) + " WHERE email = ?", {address});
}

// A failed delete after a good insert leaves the entry on both lists, as
// two separate statements always could.
bool ContactLists::move(ContactList from, ContactList to, const std::string& address, const std::string& name) {
  // One transaction: a crash between the insert and the delete must not
  // leave the address on both lists, nor (had the delete come first) on none.
  const bool inTransaction = platform::skipOnError([&] { database().Execute("BEGIN IMMEDIATE"); });
  auto finish = [&](const char* statement) {
    if (inTransaction) platform::skipOnError([&] { database().Execute(statement); });
  };
  if (!platform::skipOnError([&] {
        database().Execute("INSERT INTO " + tableOf(to) + " (email, name) VALUES (?, ?)", {address, name});
      })) {
    finish("ROLLBACK");
    return false;
  }
  platform::skipOnError([&] { remove(from, address); });
  finish("COMMIT");
  return true;
}

}  // namespace tollgate
