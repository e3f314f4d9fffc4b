/*
 * Parses mail bytes with GMime and presents them as the mail item being sent, so that a send
 * handler can read and change the message through the MailItem interface. The constructor builds
 * one Item that owns the parsed GMimeMessage, and every member here works on that one message: a
 * subject, header or body change made through item() is what textWithoutBcc later writes out.
 * headerRecipients, addBlindRecipients and the Item's recipient methods all read the To, Cc and
 * Bcc lists through addMailboxes. textWithoutBcc strips headers from the shared message itself, so
 * it belongs after the handler and after addBlindRecipients.
 */
#include "platform/store_common/outgoing_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <unordered_set>

#include "platform/error.h"
#include "platform/store_common/addresses.h"
#include "platform/store_common/gmime_support.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

namespace tollgate::platform::store_common {

using platform::Error;
namespace errors = platform::errors;

namespace {

// Always throws, and is marked noreturn, so overrides that return a value (Move, Copy,
// AddUserProperty) can end with it and need no return statement.
[[noreturn]] void refuse(const char* what) {
  throw Error(errors::kInvalidProcedureCall, std::string(what) + " is not possible on a message being sent");
}

// The mailboxes of the message's list of `type`, addresses as written.
void addMailboxes(GMimeMessage* message, GMimeAddressType type, const char* header, int kind,
                  std::vector<platform::Recipient>& out) {
  forEachMailbox(g_mime_message_get_addresses(message, type), headerText(GMIME_OBJECT(message), header),
                 [&](InternetAddress* address, const std::string& addr) {
                   const char* name = internet_address_get_name(address);
                   // A mailbox with no display name, or an empty one, uses its address as the
                   // name: "b@y" gives name and display "b@y".
                   std::string display = name && *name ? name : addr;
                   // Every mailbox of the list gets the caller's kind; headerRecipients passes
                   // olTo for all three lists because it keeps only the addresses.
                   out.push_back({display, {"SMTP", addr, display}, kind});
                 });
}

}  // namespace

// Owns the parsed message through GObj; the methods read and change it in place, and anything that
// needs a stored item throws through refuse.
class OutgoingMessage::Item final : public platform::MailItem {
 public:
  explicit Item(GObj<GMimeMessage> message) : message_(std::move(message)) {}

  GMimeMessage* message() const { return message_.get(); }

  int Class() override { return platform::olMail; }
  // A message being sent has no stored identity, so its EntryID is empty.
  std::string EntryID() override { return {}; }
  std::string Subject() override {
    const char* subject = g_mime_message_get_subject(message_.get());
    return subject ? subject : "";
  }
  std::shared_ptr<platform::Item> Move(platform::MailFolder&) override { refuse("Move"); }
  void Delete() override { refuse("Delete"); }
  // Changes are made on the message itself: there is nothing to store.
  void Save() override {}
  // Save has nothing to write, so the item counts as saved at all times.
  bool Saved() override { return true; }

  void SetSubject(const std::string& subject) override {
    // The subject is given as UTF-8, so a non-ASCII subject can be encoded in the header.
    g_mime_message_set_subject(message_.get(), subject.c_str(), "utf-8");
  }
  std::optional<platform::AddressEntry> Sender() override {
    std::vector<platform::Recipient> from;
    // From is parsed again on each call and only its first mailbox is used; the kind passed does
    // not matter here.
    addMailboxes(message_.get(), GMIME_ADDRESS_TYPE_FROM, "From", platform::olTo, from);
    if (from.empty()) return std::nullopt;
    return from.front().entry;
  }
  std::string SenderEmailAddress() override {
    auto sender = Sender();
    return sender ? sender->address : "";
  }
  std::string SenderName() override {
    auto sender = Sender();
    return sender ? sender->name : "";
  }
  std::string To() override {
    std::string out;
    for (const auto& recipient : Recipients())
      if (recipient.kind == platform::olTo) out += (out.empty() ? "" : "; ") + recipient.name;
    return out;
  }
  void SetTo(const std::string&) override { refuse("Changing the recipients"); }
  std::vector<platform::Recipient> Recipients() override {
    std::vector<platform::Recipient> out;
    addMailboxes(message_.get(), GMIME_ADDRESS_TYPE_TO, "To", platform::olTo, out);
    addMailboxes(message_.get(), GMIME_ADDRESS_TYPE_CC, "Cc", platform::olCC, out);
    addMailboxes(message_.get(), GMIME_ADDRESS_TYPE_BCC, "Bcc", platform::olBCC, out);
    return out;
  }
  // Part text is kept with LF line ends; Body hands it out with CRLF, and SetBody turns it back to
  // LF through setText. HTMLBody returns the text as stored.
  std::string Body() override { return withCrlf(textOf(findPart("plain"))); }
  void SetBody(const std::string& body) override { setText(findPart("plain"), body); }
  std::string HTMLBody() override { return textOf(findPart("html")); }
  void SetHTMLBody(const std::string& html) override { setText(findPart("html"), html); }
  std::string TransportHeaders() override {
    GChars headers(g_mime_object_get_headers(GMIME_OBJECT(message_.get()), nullptr));
    return withCrlf(headers ? headers.get() : "");
  }
  // The message was never received, so each call returns the current time.
  platform::TimePoint ReceivedTime() override { return std::chrono::system_clock::now(); }
  // Mail being sent is never a delivery report.
  std::string ReportPart(const std::string&) override { return {}; }

  bool UnRead() override { return false; }
  void SetUnRead(bool) override { refuse("Marking unread"); }
  bool NoAging() override { return false; }
  void SetNoAging(bool) override { refuse("NoAging"); }
  std::optional<platform::TimePoint> ExpiryTime() override { return std::nullopt; }
  void SetExpiryTime(platform::TimePoint) override { refuse("An expiry time"); }

  int UserPropertyCount() override { return 0; }
  // UserPropertyCount is 0, so every index is out of range.
  std::shared_ptr<platform::UserProperty> UserPropertyAt(int) override {
    throw Error(errors::kSubscriptOutOfRange, "Subscript out of range");
  }
  std::shared_ptr<platform::UserProperty> FindUserProperty(const std::string&) override { return nullptr; }
  std::shared_ptr<platform::UserProperty> AddUserProperty(const std::string&, int) override {
    refuse("A user property");
  }
  void RemoveUserProperty(int) override { throw Error(errors::kSubscriptOutOfRange, "Subscript out of range"); }

  void AddAttachment(const std::string&, int, int, const std::string&) override { refuse("Adding an attachment"); }
  std::vector<platform::Attachment> Attachments() override { return {}; }
  void SetInternetHeader(const std::string& name, const std::string& value) override {
    g_mime_object_set_header(GMIME_OBJECT(message_.get()), name.c_str(), value.c_str(), "utf-8");
  }
  std::optional<std::string> InternetHeader(const std::string& name) override {
    const char* value = g_mime_object_get_header(GMIME_OBJECT(message_.get()), name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::shared_ptr<platform::MailItem> Copy() override { refuse("Copy"); }
  void Send() override { refuse("Sending again"); }

 private:
  // The first text part of that subtype that is not an attachment.
  GMimeObject* findPart(const char* subtype) {
    // Carries the subtype in, and the first match out, through the gpointer that the C callback
    // receives.
    struct Search {
      const char* subtype;
      GMimeObject* found = nullptr;
    } search{subtype};
    auto visit = [](GMimeObject*, GMimeObject* part, gpointer data) {
      auto* s = static_cast<Search*>(data);
      // After a match every later part is skipped, so the first text part of the subtype in
      // visiting order wins; parts marked as attachments never count.
      if (s->found || !GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part))) return;
      if (isType(part, "text", s->subtype)) s->found = part;
    };
    GMimeObject* top = g_mime_message_get_mime_part(message_.get());
    if (!top) return nullptr;
    if (GMIME_IS_MULTIPART(top)) {
      g_mime_multipart_foreach(GMIME_MULTIPART(top), visit, &search);
    } else {
      // A single-part message has no multipart to walk, so its one part is checked directly; visit
      // never uses the parent argument.
      visit(nullptr, top, &search);
    }
    return search.found;
  }

  static std::string textOf(GMimeObject* part) {
    if (!part) return {};
    GChars text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
    return text ? text.get() : "";
  }

  static void setText(GMimeObject* part, const std::string& text) {
    if (!part) return;
    // withLf stores the text with LF line ends, the same form textOf returns.
    g_mime_text_part_set_text(GMIME_TEXT_PART(part), withLf(text).c_str());
    auto* mimePart = GMIME_PART(part);
    // The encoding is chosen anew for the new text under a 7-bit constraint, so a body that
    // becomes non-ASCII is not sent with the old encoding.
    g_mime_part_set_content_encoding(mimePart,
                                     g_mime_part_get_best_content_encoding(mimePart, GMIME_ENCODING_CONSTRAINT_7BIT));
  }

  GObj<GMimeMessage> message_;
};

OutgoingMessage::OutgoingMessage(const std::string& bytes) {
  // No mail may hold a NUL byte. GMime reads a header up to one and writes
  // it back without the rest of its line, so the empty line that ends the
  // headers goes too and body lines ("Bcc: ...") would pass as headers.
  if (bytes.find('\0') != std::string::npos)
    throw Error(errors::kInvalidProcedureCall, "standard input holds a NUL byte, which no mail message may hold");
  // GMime must be set up before the stream and parser below are made.
  g_mime_init();
  GObj<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObj<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObj<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // Input of nothing but spaces, tabs and line breaks is refused as no message, even when the
  // parser returns one.
  if (!message || bytes.find_first_not_of(" \t\r\n") == std::string::npos)
    throw Error(errors::kInvalidProcedureCall, "standard input holds no mail message");
  item_ = std::make_shared<Item>(std::move(message));
}

OutgoingMessage::~OutgoingMessage() = default;

std::shared_ptr<platform::MailItem> OutgoingMessage::item() const { return item_; }

std::string OutgoingMessage::fromAddress() const {
  auto sender = item_->Sender();
  return sender ? sender->address : "";
}

// Blind recipients are read only on request, for callers that must leave Bcc out of what they
// name.
std::vector<std::string> OutgoingMessage::headerRecipients(bool withBcc) const {
  std::vector<platform::Recipient> recipients;
  auto* message = item_->message();
  const std::pair<GMimeAddressType, const char*> headers[] = {
      {GMIME_ADDRESS_TYPE_TO, "To"}, {GMIME_ADDRESS_TYPE_CC, "Cc"}, {GMIME_ADDRESS_TYPE_BCC, "Bcc"}};
  for (auto [type, header] : headers)
    if (withBcc || type != GMIME_ADDRESS_TYPE_BCC) addMailboxes(message, type, header, platform::olTo, recipients);
  std::vector<std::string> out;
  for (const auto& recipient : recipients)
    if (!recipient.entry.address.empty()) out.push_back(recipient.entry.address);
  return out;
}

void OutgoingMessage::addBlindRecipients(const std::vector<std::string>& envelope) {
  std::unordered_set<std::string> named;
  for (const auto& address : headerRecipients(true)) named.insert(toUpperAscii(address));
  // Adding a mailbox makes GMime write the header anew: the text it came
  // with is taken first, and the new mailboxes join the message as one
  // list, so that the header is written once, not once per address.
  std::string written = headerText(GMIME_OBJECT(item_->message()), "Bcc");
  GObj<InternetAddressList> blind(internet_address_list_new());
  for (const auto& address : envelope) {
    // insert fails for an address that a header already names, and for a repeat within the
    // envelope, so each new address is added once.
    if (!named.insert(toUpperAscii(address)).second) continue;
    GObj<InternetAddress> mailbox(internet_address_mailbox_new("", address.c_str()));
    internet_address_list_add(blind.get(), mailbox.get());
    written += ", " + address;
  }
  // When no envelope address is new, the Bcc header is left exactly as it came.
  if (internet_address_list_length(blind.get()) == 0) return;
  internet_address_list_append(g_mime_message_get_bcc(item_->message()), blind.get());
  // The Bcc header is rewritten from `written`: its original text followed by the added addresses.
  writeAsGiven(item_->message(), GMIME_ADDRESS_TYPE_BCC, written);
}

std::string OutgoingMessage::textWithoutBcc() const {
  GMimeObject* message = GMIME_OBJECT(item_->message());
  // Each call removes one header of the name; a message may hold several.
  // A message sent on again names its blind recipients in Resent-Bcc.
  for (const char* name : {"Bcc", "Resent-Bcc"})
    while (g_mime_object_remove_header(message, name)) {
    }
  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> format(g_mime_format_options_new());
  // The text is written with LF line ends, whatever line ends the input used; a null result gives
  // "".
  g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_UNIX);
  GChars text(g_mime_object_to_string(message, format.get()));
  return text ? text.get() : "";
}

}  // namespace tollgate::platform::store_common
