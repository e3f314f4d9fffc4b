// Internet messages read and written for the mail stores (Maildir, IMAP).
// GMime does the work; it stays inside mime.cpp, so everything here is
// plain data.
//
//   auto message = readMessage("/home/ann/Maildir/cur/1700000000.M1P2.host:2,S", 10 << 20,
//                              ReadDepth::Full);
//   message.sender->address;   // "ann@example.org"
//
// All text handed out is valid UTF-8 (undecodable bytes read as Latin-1).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/mail.h"

namespace tollgate::platform::store_common {

struct ParsedMessage {
  int itemClass = olMail;  // olReport for a delivery status notice, olMeetingRequest for an invitation
  // The first mailbox of From; nothing when From names no address.
  std::optional<AddressEntry> sender;
  std::string to;  // "Ann Lee; bob@example.org"
  std::vector<Recipient> recipients;  // To, then Cc
  std::string subject;                // RFC 2047 decoded
  std::string body;                   // lines end in CR LF
  std::string htmlBody;
  std::string transportHeaders;  // the header block, lines end in CR LF
  TimePoint receivedTime{};      // Date, else the file's modification time
  std::vector<std::pair<std::string, std::string>> headers;  // name, decoded value
  // What the message returns of other mail (MailItem::ReportPart): content
  // type, text, for each delivery-status part and each returned message's
  // header block anywhere in it, report or not. Read with ReadDepth::Full only.
  std::vector<std::pair<std::string, std::string>> reportParts;
};

enum class ReadDepth {
  Headers,  // sender, recipients, subject and headers only (class, body: defaults)
  Full,
};

// Reads and parses at most `limit` bytes of the message file (what lies
// beyond is ignored: parts end where the bytes end). Throws Error naming the
// path when the file cannot be read, is not a regular file, or is empty.
ParsedMessage readMessage(const std::filesystem::path& file, std::size_t limit, ReadDepth depth);

// The attached files of the message (parts marked as attachments), decoded,
// within the same `limit`.
std::vector<Attachment> readAttachments(const std::filesystem::path& file, std::size_t limit);

// The same for a message held in memory (an IMAP fetch); `what` names it in
// errors, `arrival` stands in for a missing Date.
ParsedMessage parseMessage(std::string_view bytes, ReadDepth depth, TimePoint arrival, const std::string& what);
std::vector<Attachment> parseAttachments(std::string_view bytes, const std::string& what);

// The recipients named by a To text as the person types it: entries
// separated by ";", each "Name <address>" or a bare address. An entry that
// is no address is kept as typed (name and address alike).
std::vector<Recipient> parseRecipients(const std::string& to);

// What a composed item holds until it is sent.
struct Composition {
  std::string subject;
  std::string to;
  std::string body;
  std::string htmlBody;
  std::vector<Attachment> attachments;
  std::vector<std::pair<std::string, std::string>> headers;  // internet headers, in the order first set
};

// Throws Error (invalid procedure call) for a header name that is not a
// field name of RFC 5322 or a value that holds a line break.
void checkHeader(const std::string& name, const std::string& value);

// The RFC 5322 message of a composed item, lines ending in LF. `from` is
// "address" or "Name <address>". Throws Error naming the text when `from` or
// a recipient is no address, or when there is no recipient at all.
std::string composeMessage(const Composition& item, const std::string& from, TimePoint date);

// Who a message goes to and who sends it: the From address and the
// addresses of To, Cc and Bcc, read from the message text.
struct Envelope {
  std::string from;
  std::vector<std::string> recipients;
};
Envelope envelopeOf(const std::string& message);

}  // namespace tollgate::platform::store_common
