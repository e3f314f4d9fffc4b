#include "platform/mail.h"

namespace tollgate::platform {

std::vector<std::shared_ptr<Item>> itemsOf(ItemCollection& items) {
  std::vector<std::shared_ptr<Item>> out;
  int n = items.Count();
  out.reserve(n);
  for (int i = 1; i <= n; ++i) {
    if (auto item = items.At(i)) out.push_back(std::move(item));
  }
  return out;
}

std::shared_ptr<MailItem> asMail(const std::shared_ptr<Item>& item) { return std::dynamic_pointer_cast<MailItem>(item); }

}  // namespace tollgate::platform
