/*
 * Helpers the stores share. itemsOf copies a 1-based ItemCollection into a vector. asMail narrows
 * an item handle to a mail item, giving null for other item kinds. insertAttachmentFile reads a
 * whole file into an Attachment and inserts it into a list.
 */
#include "platform/mail.h"

#include <fstream>
#include <sstream>

#include "platform/error.h"

namespace tollgate::platform {

std::vector<std::shared_ptr<Item>> itemsOf(ItemCollection& items) {
  std::vector<std::shared_ptr<Item>> out;
  int n = items.Count();
  out.reserve(n);
  // Positions run from 1 to Count inclusive; At gives nothing for items that vanished, and those
  // are left out.
  for (int i = 1; i <= n; ++i) {
    if (auto item = items.At(i)) out.push_back(std::move(item));
  }
  return out;
}

std::shared_ptr<MailItem> asMail(const std::shared_ptr<Item>& item) { return std::dynamic_pointer_cast<MailItem>(item); }

void insertAttachmentFile(std::vector<Attachment>& list, const std::string& path, int type, int position,
                          const std::string& displayName, NamelessAttachment nameless) {
  if (type != olByValue) throw Error(errors::kInvalidProcedureCall, "Only attachments by value are supported");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(errors::kFileNotFound, "Cannot open the attachment file " + path);
  std::ostringstream content;
  content << in.rdbuf();
  auto name = path.substr(path.find_last_of('/') + 1);
  // Position 1 inserts before the first entry; with three attachments, position 0 or 4 appends.
  auto at = (position >= 1 && position <= static_cast<int>(list.size())) ? list.begin() + (position - 1) : list.end();
  const bool useFileName = displayName.empty() && nameless == NamelessAttachment::kFileName;
  list.insert(at, Attachment{useFileName ? name : displayName, name, content.str()});
}

}  // namespace tollgate::platform
