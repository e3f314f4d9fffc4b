/*
 * Holds the shared parity fixture and script. kParityMessages is the starting Inbox, and
 * fillMemoryStore loads it into a memory store. parityScript drives any Application through
 * searches, property edits, a folder move, deletes, composing and copying, and logs one line per
 * step. Results are rendered as text and errors are cut down to their number, so transcripts from
 * different stores can be compared line by line. Steps build on earlier ones: the positions used
 * for deletes assume "two" has already moved, so the order cannot change freely.
 */
#include "parity_script.h"

#include "platform/error.h"

namespace tollgate::platform::testing {

using namespace std::chrono_literals;

// Order matters because the script works by position: item 1 is "one" and item 2 of the snapshot
// is "two".
const std::vector<ParityMessage> kParityMessages = {
    {"Ann Lee", "ann@example.org", "bob@example.net", "one", true},
    {"Mallory", "mallory@spam.example", "bob@example.net", "two", true},
    {"Ann Lee", "ann@example.org", "carol@example.com", "three", false},
    {"Dan", "dan@example.com", "bob@example.net", "four", true},
};

namespace {

std::vector<std::string> subjectsOf(ItemCollection& items) {
  std::vector<std::string> out;
  for (auto& item : itemsOf(items)) out.push_back(asMail(item)->Subject());
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  // Joins with commas and no spaces; an empty list gives "", so the log line ends right after its
  // label.
  for (auto& part : parts) out += (out.empty() ? "" : ",") + part;
  return out;
}

// Only Error is caught and only its number kept, so stores that word descriptions differently
// still produce the same line.
template <class Step>
std::string errorOf(Step&& step) {
  try {
    step();
    return "no error";
  } catch (const Error& e) {
    return "error " + std::to_string(e.number());
  }
}

}  // namespace

void fillMemoryStore(memory::MemoryStore& store) {
  for (auto& m : kParityMessages) {
    memory::MessageData data;
    data.subject = m.subject;
    data.sender = AddressEntry{"SMTP", m.fromAddress, m.fromName};
    data.to = m.to;
    // Each message gets one To recipient whose name and address are both the To address, and its
    // sender only as an SMTP address entry.
    data.recipients = {{m.to, {"SMTP", m.to, m.to}, olTo}};
    data.unread = m.unread;
    store.addMessage(*store.defaultFolder(olFolderInbox), data);
  }
}

// What the system does to a mailbox, written down step by step.
std::vector<std::string> parityScript(Application& app) {
  std::vector<std::string> log;
  auto inbox = app.GetNamespace("MAPI")->GetDefaultFolder(olFolderInbox);
  auto items = inbox->Items();
  log.push_back("inbox " + join(subjectsOf(*items)));
  // The filter values differ in case from the data, so these lines record how each store compares
  // text.
  log.push_back("unread " + join(subjectsOf(*items->Restrict("[UnRead] = true"))));
  log.push_back("ann " + join(subjectsOf(*items->Restrict("[SenderName] = 'ann lee'"))));
  log.push_back("to bob " + join(subjectsOf(*items->Restrict("[To] = 'BOB@example.net'"))));
  log.push_back("bad filter " + errorOf([&] { items->Restrict("[Subject] = 'one'"); }));

  auto one = asMail(items->At(1));
  log.push_back("status before " + std::string(one->FindUserProperty("TG Action") ? "set" : "none"));
  one->AddUserProperty("TG Action")->SetValue("arrived");
  one->SetUnRead(false);
  // Saved is logged after a change and again after Save, and the unread search in between shows
  // whether an unsaved change is already visible to Restrict.
  log.push_back("saved after change " + std::to_string(one->Saved()));
  log.push_back("unread before save " + join(subjectsOf(*inbox->Items()->Restrict("[UnRead] = true"))));
  one->Save();
  log.push_back("saved after save " + std::to_string(one->Saved()));
  // Probes for errors on a name differing only in case, a numeric value, and position 2 of the
  // property list.
  log.push_back("second add " + errorOf([&] { one->AddUserProperty("tg action"); }));
  log.push_back("number type " + errorOf([&] { one->AddUserProperty("Count", 3); }));
  log.push_back("position 2 " + errorOf([&] { one->UserPropertyAt(2); }));

  auto quarantined = inbox->AddFolder("Quarantined");
  log.push_back("found " + inbox->Subfolder("quarantined")->Name());
  log.push_back("add twice " + errorOf([&] { inbox->AddFolder("QUARANTINED"); }));
  // Taken before the move; reading position 2 afterwards shows whether a stale position now yields
  // nothing.
  auto snapshot = inbox->Items();
  auto two = asMail(snapshot->At(2));
  auto moved = asMail(two->Move(*quarantined));
  log.push_back("moved " + moved->Subject() + " same id " + std::to_string(moved->EntryID() == two->EntryID()));
  log.push_back("stale position " + std::string(snapshot->At(2) ? "item" : "nothing"));
  log.push_back("inbox " + join(subjectsOf(*inbox->Items())));
  log.push_back("quarantined " + join(subjectsOf(*quarantined->Items())));

  // The 250 ms part makes the later equality check depend on sub-second precision surviving Save.
  auto expiry = TimePoint(1700000000s) + 250ms;
  moved->SetExpiryTime(expiry);
  moved->SetNoAging(true);
  moved->AddUserProperty("Challenge")->SetValue("PUT_CODEWORDS");
  moved->Save();
  // Reread through a fresh Items collection to see what Save kept.
  auto again = asMail(quarantined->Items()->At(1));
  log.push_back("expiry kept " + std::to_string(again->ExpiryTime() == expiry) + " no aging " +
                std::to_string(again->NoAging()) + " challenge " + again->FindUserProperty("Challenge")->Value());
  // The handle is taken before the removal, so reading Value afterwards shows whether a removed
  // property's handle raises.
  auto property = again->UserPropertyAt(1);
  again->RemoveUserProperty(1);
  log.push_back("removed property " + errorOf([&] { property->Value(); }));

  auto trash = app.GetNamespace("MAPI")->GetDefaultFolder(olFolderDeletedItems);
  // After the move, position 2 of the Inbox is "three". This Delete sends it to Deleted Items, and
  // the next one removes it for good.
  asMail(inbox->Items()->At(2))->Delete();
  log.push_back("trash " + join(subjectsOf(*trash->Items())));
  asMail(trash->Items()->At(1))->Delete();
  log.push_back("trash after second delete " + join(subjectsOf(*trash->Items())));
  log.push_back("inbox " + join(subjectsOf(*inbox->Items())));

  auto composed = app.CreateItem(olMailItem);
  composed->SetTo("x@example.org; y@example.org");
  log.push_back("composed class " + std::to_string(composed->Class()) + " saved " + std::to_string(composed->Saved()) +
                " unread " + std::to_string(composed->UnRead()));
  // The "; "-separated To string is read back as separate recipients.
  for (auto& recipient : composed->Recipients())
    log.push_back("recipient " + recipient.name + " " + recipient.entry.type + " " + recipient.entry.address);
  composed->Save();
  log.push_back("composed saved " + std::to_string(composed->Saved()));
  composed->SetSubject("draft");
  composed->AddUserProperty("TG Action")->SetValue("drafted");
  // The copy is checked for subject, To, user property, class, saved state and a distinct id.
  // Changing and deleting it then shows whether the original stays untouched.
  auto twin = composed->Copy();
  log.push_back("composed copy " + twin->Subject() + " to " + twin->To() + " " + twin->FindUserProperty("TG Action")->Value() +
                " class " + std::to_string(twin->Class()) + " saved " + std::to_string(twin->Saved()) + " own id " +
                std::to_string(twin->EntryID() != composed->EntryID()));
  twin->SetSubject("changed copy");
  log.push_back("original after copy changed " + composed->Subject());
  twin->Delete();
  log.push_back("original after twin deleted " + composed->Subject() + " saved " + std::to_string(composed->Saved()));
  log.push_back("explorers " + std::to_string(app.ExplorersCount()));
  return log;
}


}  // namespace tollgate::platform::testing
