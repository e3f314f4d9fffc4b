/*
 * Keeps mail addresses in the form their header text writes them, because GMime's punycode round
 * trip can change them. WrittenAddresses reads the header text once and maps each address GMime
 * reads out of a word back to that word. forEachMailbox walks a list, group members included, and
 * passes each mailbox's address through that map. writeAsGiven rebuilds a message's address header
 * with the written address in place of the one GMime encodes, and headerText supplies the raw text
 * the map is built from.
 */
#include "platform/store_common/addresses.h"

#include <vector>

#include "platform/store_common/gmime_support.h"
#include "platform/text.h"

namespace tollgate::platform::store_common {

namespace {

// GMime decodes only labels that say they are punycode.
constexpr std::string_view kPunycodePrefix = "xn--";

bool endsAddress(char c) {
  return std::string_view(" \t\r\n<>,;:\"()[]").find(c) != std::string_view::npos;
}

// The address GMime reads out of `text`; "" when none.
std::string addressGMimeReads(const std::string& text) {
  GObj<InternetAddressList> parsed(internet_address_list_parse(nullptr, text.c_str()));
  // A word that reads as anything but exactly one mailbox (a group, two addresses, none) gives ""
  // and is never indexed.
  if (!parsed || internet_address_list_length(parsed.get()) != 1) return {};
  InternetAddress* address = internet_address_list_get_address(parsed.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return {};
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  return addr ? addr : "";
}

}  // namespace

// Each word of the text that holds an "@" and a punycode label is read by
// GMime once; the first word that reads as an address is its written form.
WrittenAddresses::WrittenAddresses(std::string_view written) {
  // Text with no "xn--" anywhere leaves the map empty, and operator() then hands back each address
  // unchanged.
  if (findIgnoreCase(written, kPunycodePrefix) == std::string_view::npos) return;
  for (std::size_t begin = 0; begin < written.size();) {
    auto end = begin;
    while (end < written.size() && !endsAddress(written[end])) ++end;
    const auto word = written.substr(begin, end - begin);
    if (word.find('@') != std::string_view::npos && findIgnoreCase(word, kPunycodePrefix) != std::string_view::npos) {
      std::string candidate(word);
      auto read = addressGMimeReads(candidate);
      // try_emplace keeps the first word for an address, so a later word that reads the same is
      // ignored.
      if (!read.empty()) written_.try_emplace(std::move(read), std::move(candidate));
    }
    // Skips the one separator that ended the word; a run of separators yields empty words, which
    // fail the "@" test above.
    begin = end + 1;
  }
}

std::string WrittenAddresses::operator()(const char* addr) const {
  if (!addr) return {};
  if (written_.empty()) return addr;
  auto found = written_.find(addr);
  return found == written_.end() ? std::string(addr) : found->second;
}

std::string headerText(GMimeObject* object, const char* name) {
  std::string text;
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  // A missing header list gives n = 0 and so "". Repeated headers have their raw values joined
  // with no separator between them.
  for (int i = 0, n = headers ? g_mime_header_list_get_count(headers) : 0; i < n; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw && equalsIgnoreCase(g_mime_header_get_name(header), name)) text += raw;
  }
  return text;
}

void forEachMailbox(InternetAddressList* list, std::string_view written,
                    const std::function<void(InternetAddress*, const std::string&)>& visit) {
  // The index is built once here and shared with every nested group through the other overload.
  if (list) forEachMailbox(list, WrittenAddresses(written), visit);
}

void forEachMailbox(InternetAddressList* list, const WrittenAddresses& written,
                    const std::function<void(InternetAddress*, const std::string&)>& visit) {
  if (!list) return;
  for (int i = 0, n = internet_address_list_length(list); i < n; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      forEachMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), written, visit);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      // Mailboxes whose address is null or empty are not visited.
      if (addr && *addr) visit(address, written(addr));
    }
  }
}

void writeAsGiven(GMimeMessage* message, GMimeAddressType type, std::string_view written) {
  InternetAddressList* list = g_mime_message_get_addresses(message, type);
  const WrittenAddresses asWritten(written);
  std::vector<std::string> mailboxes;
  bool changed = false;
  for (int i = 0, n = list ? internet_address_list_length(list) : 0; i < n; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // Groups are left as GMime writes them.
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return;
    auto* mailbox = INTERNET_ADDRESS_MAILBOX(address);
    const char* addr = internet_address_mailbox_get_addr(mailbox);
    const char* idn = internet_address_mailbox_get_idn_addr(mailbox);
    GChars text(internet_address_to_string(address, nullptr, TRUE));
    std::string formatted = text ? text.get() : "";
    const std::string given = asWritten(addr);
    const std::string_view gmimeWrites = idn ? idn : "";
    // The address is the last thing GMime writes for a mailbox, after the
    // (encoded) name.
    if (const auto at = formatted.rfind(gmimeWrites); !gmimeWrites.empty() && at != std::string::npos &&
                                                       given != gmimeWrites) {
      formatted.replace(at, gmimeWrites.size(), given);
      changed = true;
    }
    mailboxes.push_back(std::move(formatted));
  }
  if (!changed) return;
  // Indexed by type, so this order must match GMimeAddressType's values.
  static const char* const kNames[] = {"Sender", "From", "Reply-To", "To", "Cc", "Bcc"};
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(GMIME_OBJECT(message)), kNames[type]);
  if (!header) return;
  std::string value;
  // The first mailbox follows one space and the rest follow ",\n " so that each sits on a folded
  // line; the raw value then ends in "\n".
  for (const auto& mailbox : mailboxes) value += (value.empty() ? " " : ",\n ") + mailbox;
  g_mime_header_set_raw_value(header, (value + "\n").c_str());
}

}  // namespace tollgate::platform::store_common
