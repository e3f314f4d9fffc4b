#include "platform/store_common/mime.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/store_common/address_cut.h"
#include "platform/store_common/addresses.h"
#include "platform/store_common/gmime_support.h"
#include "platform/store_common/html_text.h"
#include "platform/posix_io.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

namespace tollgate::platform::store_common {

namespace {

struct ParserOptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};
struct DateTimeUnref {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};

// The headers of a message never need more than this; a bigger block is
// read up to here.
constexpr std::size_t kHeaderLimit = 256 * 1024;

GMimeParserOptions* parserOptions() {
  // Unlabelled 8-bit text is tried as UTF-8, then read as Latin-1.
  static std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options = [] {
    g_mime_init();
    std::unique_ptr<GMimeParserOptions, ParserOptionsFree> made(g_mime_parser_options_new());
    const char* charsets[] = {"UTF-8", "ISO-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(made.get(), charsets);
    return made;
  }();
  return options.get();
}

// A time from a message or a file as the clock counts it, or nothing when
// it lies more than two centuries from 1970: the clock counts nanoseconds
// and overflows past 2262, a Date header may say the year 9999, and the
// expiry adds days to what it is given.
std::optional<TimePoint> plausibleTime(std::int64_t unixSeconds) {
  constexpr std::int64_t kLimit = 200LL * 366 * 24 * 3600;
  if (unixSeconds < -kLimit || unixSeconds > kLimit) return std::nullopt;
  return TimePoint(std::chrono::seconds(unixSeconds));
}

std::string valid(const char* text) { return text ? toValidUtf8(text) : std::string(); }

// The length of the header block: up to and including the line end of the
// last header line, before the empty line that starts the body.
std::size_t headerBlockLength(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto end = bytes.find('\n', pos);
    if (end == std::string_view::npos) return bytes.size();
    auto line = bytes.substr(pos, end - pos);
    if (line.empty() || line == "\r") return pos;
    pos = end + 1;
  }
  return pos;
}

// The first `limit` bytes of a message file, held by a GMime stream.
struct LoadedFile {
  GObj<GMimeStream> stream;
  std::string_view bytes;  // the stream's buffer
  TimePoint modified;
};

LoadedFile loadFile(const std::filesystem::path& file, std::size_t limit) {
  parserOptions();  // GMime is ready before its first object is made
  // O_NONBLOCK: a FIFO placed among the messages must not hang the reader.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw Error(errors::kFileNotFound, failure("Cannot open the message", file.string(), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Error(errors::kMailStore, failure("Cannot read the message", file.string(), errno));
  if (!S_ISREG(st.st_mode)) throw Error(errors::kMailStore, "The message " + file.string() + " is not a regular file");
  if (st.st_size == 0) throw Error(errors::kMailStore, "The message " + file.string() + " is empty");

  auto want = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit);
  GByteArray* array = g_byte_array_sized_new(static_cast<guint>(want));
  LoadedFile loaded{GObj<GMimeStream>(g_mime_stream_mem_new_with_byte_array(array)), {}, {}};
  g_byte_array_set_size(array, static_cast<guint>(want));
  std::size_t got = 0;
  while (got < want) {
    auto n = ::read(fd.get(), array->data + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(errors::kMailStore, failure("Cannot read the message", file.string(), errno));
    if (n == 0) break;  // the file shrank while we read it
    got += static_cast<std::size_t>(n);
  }
  g_byte_array_set_size(array, static_cast<guint>(got));
  loaded.bytes = std::string_view(reinterpret_cast<const char*>(array->data), got);
  loaded.modified = plausibleTime(st.st_mtim.tv_sec).value_or(TimePoint{}) +
                    std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return loaded;
}

GObj<GMimeMessage> parse(GMimeStream* stream, const std::string& what) {
  GObj<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
  GObj<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parserOptions()));
  if (!message) throw Error(errors::kMailStore, what + " holds no mail message");
  return message;
}

// A mailbox as the mail client shows it: an address without a display name
// shows the address.
AddressEntry entryOf(InternetAddress* address, const std::string& addr) {
  AddressEntry entry{"SMTP", valid(addr.c_str()), valid(internet_address_get_name(address))};
  if (entry.name.empty()) entry.name = entry.address;
  return entry;
}

// Mail to tens of thousands costs nothing to send; reading past this many
// addresses of one header would let it cost the reader what it did not cost
// the sender. No person writes to more at once.
constexpr std::size_t kMaxAddressesRead = 5000;

GObj<GMimeStream> streamOver(std::string_view bytes) {
  parserOptions();  // GMime is ready before its first object is made
  return GObj<GMimeStream>(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
}

void warnAddressesCut(const std::string& what, const std::string& header, std::size_t named) {
  log::warning(what + ": its " + header + " header names " + std::to_string(named) + " addresses; only the first " +
               std::to_string(kMaxAddressesRead) + " are read");
}

// The message's bytes with its long address lists cut before GMime parses
// them (GMime would build an object for every address first); nothing when
// no list is too long. Says once per header what was cut.
std::optional<std::string> withAddressListsCut(std::string_view bytes, std::size_t headerLength,
                                               const std::string& what) {
  auto cut = cutAddressLists(bytes.substr(0, headerLength), kMaxAddressesRead);
  if (!cut) return std::nullopt;
  for (const auto& list : cut->cuts) warnAddressesCut(what, list.header, list.named);
  cut->block.append(bytes.substr(headerLength));
  return std::move(cut->block);
}

// Counts the mailboxes of one header and says once when it names more than
// can be read: GMime may read more mailboxes out of a list than its
// separators show.
class AddressBudget {
 public:
  AddressBudget(const char* header, const std::string& what) : header_(header), what_(what) {}
  ~AddressBudget() {
    if (over_) warnAddressesCut(what_, header_, kMaxAddressesRead + over_);
  }
  AddressBudget(const AddressBudget&) = delete;
  AddressBudget& operator=(const AddressBudget&) = delete;

  // False once the header's share is spent.
  bool take() {
    if (read_ < kMaxAddressesRead) return ++read_, true;
    ++over_;
    return false;
  }

 private:
  const char* header_;
  const std::string& what_;
  std::size_t read_ = 0, over_ = 0;
};

void addRecipients(GMimeMessage* message, GMimeAddressType type, const char* header, int kind, ParsedMessage& out,
                   const std::string& what) {
  AddressBudget budget(header, what);
  forEachMailbox(g_mime_message_get_addresses(message, type), headerText(GMIME_OBJECT(message), header),
                 [&](InternetAddress* address, const std::string& addr) {
                   if (!budget.take()) return;
                   auto entry = entryOf(address, addr);
                   out.recipients.push_back({entry.name, entry, kind});
                 });
}

// The To text as the mail client shows it: names joined by "; ". A group
// keeps its name and syntax ("undisclosed-recipients:;", "Friends: Ann,
// Bob;"): mail sent to blind recipients alone has only an empty group in To,
// and must not read as mail with no To at all. Cut as the recipients are.
std::string toTextOf(GMimeMessage* message) {
  InternetAddressList* list = g_mime_message_get_to(message);
  const WrittenAddresses written(headerText(GMIME_OBJECT(message), "To"));
  std::size_t shown = 0;
  std::string text;
  for (int i = 0, n = list ? internet_address_list_length(list) : 0; i < n && shown < kMaxAddressesRead; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    std::string part;
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      std::string members;
      forEachMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), written,
                     [&](InternetAddress* member, const std::string& addr) {
                       if (shown++ < kMaxAddressesRead)
                         members += (members.empty() ? " " : ", ") + entryOf(member, addr).name;
                     });
      part = valid(internet_address_get_name(address)) + ":" + members + ";";
    } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr && *addr) part = entryOf(address, written(addr)).name, ++shown;
    }
    if (part.empty()) continue;
    text += (text.empty() ? "" : "; ") + part;
  }
  return text;
}

// Calls `visit` with every leaf part, in order; attached messages are not
// entered (their text is not this message's text).
void forEachPart(GMimeMessage* message, std::function<void(GMimeObject*)> visit) {
  g_mime_message_foreach(
      message,
      [](GMimeObject*, GMimeObject* part, gpointer data) {
        if (GMIME_IS_PART(part)) (*static_cast<std::function<void(GMimeObject*)>*>(data))(part);
      },
      &visit);
}

// The content of a part or an attached message, transfer-decoded, as bytes.
std::string contentBytes(GMimeObject* object) {
  GObj<GMimeStream> out(g_mime_stream_mem_new());
  if (GMIME_IS_PART(object)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
      g_mime_data_wrapper_write_to_stream(content, out.get());
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The text of a part labelled UTF-8 or US-ASCII whose bytes are what the
// label says, as they are: converting them to UTF-8 would give the same
// bytes back, and the converter cost a fifth of a message's parse. Nothing
// for any other part. Like the converted text, it ends at the first NUL.
std::optional<std::string> textNeedingNoConversion(GMimeObject* part) {
  const char* charset = g_mime_object_get_content_type_parameter(part, "charset");
  if (!charset) return std::nullopt;
  const bool utf8 = equalsIgnoreCase(charset, "utf-8") || equalsIgnoreCase(charset, "utf8");
  const bool ascii = equalsIgnoreCase(charset, "us-ascii") || equalsIgnoreCase(charset, "ascii");
  if (!utf8 && !ascii) return std::nullopt;
  auto text = contentBytes(part);
  text.resize(std::min(text.size(), text.find('\0')));
  if (ascii ? !isAscii(text) : !isWellFormedUtf8(text)) return std::nullopt;
  return text;
}

std::string textOf(GMimeObject* part) {
  if (!GMIME_IS_TEXT_PART(part)) return {};
  if (auto text = textNeedingNoConversion(part)) return std::move(*text);
  GChars text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  return valid(text.get());
}

bool isDeliveryStatusNotice(GMimeMessage* message) {
  GMimeObject* top = g_mime_message_get_mime_part(message);
  if (!top || !isType(top, "multipart", "report")) return false;
  const char* reportType = g_mime_object_get_content_type_parameter(top, "report-type");
  return reportType && equalsIgnoreCase(reportType, "delivery-status");
}

// The parts of a report are small; a returned message may be large, and
// only its header block is kept.
constexpr std::size_t kReportPartLimit = 64 * 1024;

std::string decodedContent(GMimeObject* object) {
  auto text = contentBytes(object);
  text.resize(std::min(text.size(), kReportPartLimit));
  return toValidUtf8(withCrlf(text));
}

// What a notice returns of mail that failed, wherever it sits in the MIME
// tree: a report at the top or wrapped in a multipart/mixed, or a bounce that
// is no report and attaches the message (message/rfc822) or its headers
// (text/rfc822-headers). The delivery-status parts, and the header block of
// each returned message. Attached messages are not entered: what they
// attach is not this notice's. The depth and the number of parts kept are
// bounded: a notice is small, a hostile message need not be.
constexpr int kReturnedDepthLimit = 8;
constexpr std::size_t kReturnedPartsLimit = 8;

void readReturnedParts(GMimeObject* object, ParsedMessage& out, int depth = 0) {
  if (!object || depth > kReturnedDepthLimit || out.reportParts.size() >= kReturnedPartsLimit) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0, n = g_mime_multipart_get_count(multipart); i < n; ++i)
      readReturnedParts(g_mime_multipart_get_part(multipart, i), out, depth + 1);
  } else if (isType(object, "message", "delivery-status")) {
    out.reportParts.emplace_back("message/delivery-status", decodedContent(object));
  } else if (isType(object, "text", "rfc822-headers") || isType(object, "message", "rfc822")) {
    auto text = decodedContent(object);
    out.reportParts.emplace_back("text/rfc822-headers", text.substr(0, headerBlockLength(text)));
  }
}

bool isMeetingRequest(GMimeObject* part) {
  if (!isType(part, "text", "calendar")) return false;
  if (const char* method = g_mime_object_get_content_type_parameter(part, "method"))
    return equalsIgnoreCase(method, "REQUEST");
  return findIgnoreCase(textOf(part), "METHOD:REQUEST") != std::string::npos;
}

void readContent(GMimeMessage* message, ParsedMessage& out) {
  bool plainFound = false, htmlFound = false, meeting = false;
  forEachPart(message, [&](GMimeObject* part) {
    if (isMeetingRequest(part)) meeting = true;
    if (g_mime_part_is_attachment(GMIME_PART(part))) return;
    if (!plainFound && isType(part, "text", "plain")) {
      out.body = withCrlf(textOf(part));
      plainFound = true;
    } else if (!htmlFound && isType(part, "text", "html")) {
      out.htmlBody = textOf(part);
      htmlFound = true;
    }
  });
  if (!plainFound && htmlFound) out.body = withCrlf(htmlToText(out.htmlBody));
  readReturnedParts(g_mime_message_get_mime_part(message), out);
  if (isDeliveryStatusNotice(message)) out.itemClass = olReport;
  else if (meeting) out.itemClass = olMeetingRequest;
}

void readHeaders(GMimeMessage* message, ParsedMessage& out) {
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = 0, n = g_mime_header_list_get_count(list); i < n; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    out.headers.emplace_back(valid(g_mime_header_get_name(header)), valid(g_mime_header_get_value(header)));
  }
}

std::string domainOf(const std::string& address) {
  auto at = address.rfind('@');
  return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

// A composed recipient or sender text as a list of mailboxes; throws when an
// entry names no address.
GObj<InternetAddressList> addressesOf(const std::string& text, const std::string& role) {
  GObj<InternetAddressList> all(internet_address_list_new());
  std::stringstream entries(text);
  for (std::string entry; std::getline(entries, entry, ';');) {
    entry = trimSpaces(entry);
    if (entry.empty()) continue;
    GObj<InternetAddressList> parsed(internet_address_list_parse(parserOptions(), entry.c_str()));
    int mailboxes = 0;
    forEachMailbox(parsed.get(), entry, [&](InternetAddress*, const std::string& addr) {
      if (addr.find('@') != std::string::npos) ++mailboxes;
    });
    if (mailboxes == 0) throw Error(errors::kMailStore, "The " + role + " \"" + entry + "\" is not a mail address");
    internet_address_list_append(all.get(), parsed.get());
  }
  if (internet_address_list_length(all.get()) == 0) throw Error(errors::kMailStore, "The message has no " + role);
  return all;
}

GObj<GMimeObject> textPart(const std::string& text, const char* subtype) {
  GObj<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype));
  g_mime_text_part_set_text(part.get(), withLf(text).c_str());
  auto* mimePart = GMIME_PART(part.get());
  g_mime_part_set_content_encoding(mimePart,
                                   g_mime_part_get_best_content_encoding(mimePart, GMIME_ENCODING_CONSTRAINT_7BIT));
  return GObj<GMimeObject>(GMIME_OBJECT(part.release()));
}

std::pair<const char*, const char*> mediaTypeOf(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  auto extension = toUpperAscii(dot == std::string::npos ? "" : fileName.substr(dot + 1));
  if (extension == "PNG") return {"image", "png"};
  if (extension == "JPG" || extension == "JPEG") return {"image", "jpeg"};
  if (extension == "GIF") return {"image", "gif"};
  if (extension == "BMP") return {"image", "bmp"};
  if (extension == "PDF") return {"application", "pdf"};
  if (extension == "TXT") return {"text", "plain"};
  return {"application", "octet-stream"};
}

GObj<GMimeObject> attachmentPart(const Attachment& attachment) {
  auto [type, subtype] = mediaTypeOf(attachment.fileName);
  GObj<GMimePart> part(g_mime_part_new_with_type(type, subtype));
  g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
  g_mime_part_set_filename(part.get(), attachment.fileName.c_str());
  if (!attachment.displayName.empty() && attachment.displayName != attachment.fileName)
    g_mime_part_set_content_description(part.get(), attachment.displayName.c_str());
  GObj<GMimeStream> content(g_mime_stream_mem_new_with_buffer(attachment.content.data(), attachment.content.size()));
  GObj<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return GObj<GMimeObject>(GMIME_OBJECT(part.release()));
}

GObj<GMimeObject> bodyOf(const Composition& item) {
  GObj<GMimeObject> text = item.htmlBody.empty() || !item.body.empty() ? textPart(item.body, "plain") : nullptr;
  GObj<GMimeObject> content;
  if (!item.htmlBody.empty()) {
    auto html = textPart(item.htmlBody, "html");
    if (text) {
      GObj<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
      g_mime_multipart_add(alternative.get(), text.get());
      g_mime_multipart_add(alternative.get(), html.get());
      content.reset(GMIME_OBJECT(alternative.release()));
    } else {
      content = std::move(html);
    }
  } else {
    content = std::move(text);
  }
  if (item.attachments.empty()) return content;
  GObj<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), content.get());
  for (auto& attachment : item.attachments) g_mime_multipart_add(mixed.get(), attachmentPart(attachment).get());
  return GObj<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

std::string oneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

ParsedMessage parsedFrom(GMimeStream* stream, std::string_view bytes, ReadDepth depth, TimePoint arrival,
                         const std::string& what) {
  const auto headerLength = headerBlockLength(bytes);
  GObj<GMimeStream> cut, headersOnly;
  GMimeStream* source = stream;
  auto parsedHeaderLength = headerLength;
  if (const auto cutBytes = withAddressListsCut(bytes, headerLength, what)) {
    cut = streamOver(*cutBytes);
    source = cut.get();
    parsedHeaderLength = cutBytes->size() - (bytes.size() - headerLength);
  }
  if (depth == ReadDepth::Headers) {
    headersOnly.reset(g_mime_stream_substream(source, 0, static_cast<gint64>(parsedHeaderLength)));
    source = headersOnly.get();
  }
  auto message = parse(source, what);

  ParsedMessage out;
  auto* object = GMIME_OBJECT(message.get());
  forEachMailbox(g_mime_message_get_from(message.get()), headerText(object, "From"),
                 [&](InternetAddress* address, const std::string& addr) {
                   if (!out.sender) out.sender = entryOf(address, addr);
                 });
  addRecipients(message.get(), GMIME_ADDRESS_TYPE_TO, "To", olTo, out, what);
  addRecipients(message.get(), GMIME_ADDRESS_TYPE_CC, "Cc", olCC, out, what);
  out.to = toTextOf(message.get());
  out.subject = valid(g_mime_message_get_subject(message.get()));
  // The header block as it came, lists uncut: what the person sees of the mail.
  out.transportHeaders = toValidUtf8(withCrlf(bytes.substr(0, headerLength)));
  GDateTime* date = g_mime_message_get_date(message.get());
  auto dated = date ? plausibleTime(g_date_time_to_unix(date)) : std::nullopt;
  out.receivedTime = dated.value_or(arrival);
  readHeaders(message.get(), out);
  if (depth == ReadDepth::Full) readContent(message.get(), out);
  return out;
}

std::vector<Attachment> attachmentsOf(GMimeStream* stream, const std::string& what) {
  auto message = parse(stream, what);
  std::vector<Attachment> out;
  forEachPart(message.get(), [&](GMimeObject* part) {
    if (!g_mime_part_is_attachment(GMIME_PART(part))) return;
    auto name = valid(g_mime_part_get_filename(GMIME_PART(part)));
    GObj<GMimeStream> decoded(g_mime_stream_mem_new());
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
      g_mime_data_wrapper_write_to_stream(content, decoded.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    out.push_back({name, name, std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)});
  });
  return out;
}

}  // namespace

ParsedMessage readMessage(const std::filesystem::path& file, std::size_t limit, ReadDepth depth) {
  auto loaded = loadFile(file, depth == ReadDepth::Headers ? std::min(limit, kHeaderLimit) : limit);
  return parsedFrom(loaded.stream.get(), loaded.bytes, depth, loaded.modified, "The file " + file.string());
}

std::vector<Attachment> readAttachments(const std::filesystem::path& file, std::size_t limit) {
  auto loaded = loadFile(file, limit);
  return attachmentsOf(loaded.stream.get(), "The file " + file.string());
}

ParsedMessage parseMessage(std::string_view bytes, ReadDepth depth, TimePoint arrival, const std::string& what) {
  if (bytes.empty()) throw Error(errors::kMailStore, what + " is empty");
  auto stream = streamOver(bytes);
  return parsedFrom(stream.get(), bytes, depth, arrival, what);
}

std::vector<Attachment> parseAttachments(std::string_view bytes, const std::string& what) {
  auto stream = streamOver(bytes);
  return attachmentsOf(stream.get(), what);
}

std::vector<Recipient> parseRecipients(const std::string& to) {
  parserOptions();
  std::vector<Recipient> out;
  std::stringstream entries(to);
  for (std::string entry; std::getline(entries, entry, ';');) {
    entry = trimSpaces(entry);
    if (entry.empty()) continue;
    GObj<InternetAddressList> parsed(internet_address_list_parse(parserOptions(), entry.c_str()));
    auto before = out.size();
    forEachMailbox(parsed.get(), entry, [&](InternetAddress* address, const std::string& addr) {
      auto entryOfMailbox = entryOf(address, addr);
      out.push_back({entryOfMailbox.name, entryOfMailbox, olTo});
    });
    if (out.size() == before) out.push_back({entry, {"SMTP", entry, entry}, olTo});
  }
  return out;
}

void checkHeader(const std::string& name, const std::string& value) {
  bool nameOk = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c > ' ' && c < 127 && c != ':';
  });
  if (!nameOk) throw Error(errors::kInvalidProcedureCall, "\"" + name + "\" is not a header name");
  if (value.find_first_of("\r\n") != std::string::npos)
    throw Error(errors::kInvalidProcedureCall, "The value of the header " + name + " holds a line break");
}

std::string composeMessage(const Composition& item, const std::string& from, TimePoint date) {
  parserOptions();
  GObj<GMimeMessage> message(g_mime_message_new(TRUE));
  auto senders = addressesOf(from, "sender address");
  internet_address_list_append(g_mime_message_get_from(message.get()), senders.get());
  internet_address_list_append(g_mime_message_get_to(message.get()), addressesOf(item.to, "recipient").get());
  writeAsGiven(message.get(), GMIME_ADDRESS_TYPE_FROM, from);
  writeAsGiven(message.get(), GMIME_ADDRESS_TYPE_TO, item.to);
  g_mime_message_set_subject(message.get(), oneLine(item.subject).c_str(), "utf-8");

  std::unique_ptr<GDateTime, DateTimeUnref> when(
      g_date_time_new_from_unix_local(std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count()));
  g_mime_message_set_date(message.get(), when.get());
  std::string senderAddress;
  forEachMailbox(senders.get(), from, [&](InternetAddress*, const std::string& addr) {
    if (senderAddress.empty()) senderAddress = addr;
  });
  GChars messageId(g_mime_utils_generate_message_id(domainOf(senderAddress).c_str()));
  g_mime_message_set_message_id(message.get(), messageId.get());
  for (auto& [name, value] : item.headers) {
    checkHeader(name, value);
    g_mime_object_set_header(GMIME_OBJECT(message.get()), name.c_str(), value.c_str(), "utf-8");
  }
  g_mime_message_set_mime_part(message.get(), bodyOf(item).get());

  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> format(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_UNIX);
  GObj<GMimeStream> out(g_mime_stream_mem_new());
  if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format.get(), out.get()) < 0)
    throw Error(errors::kMailStore, "Cannot write the message \"" + oneLine(item.subject) + "\"");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

Envelope envelopeOf(const std::string& message) {
  parserOptions();
  auto headers = std::string_view(message).substr(0, headerBlockLength(message));
  GObj<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
  auto parsed = parse(stream.get(), "The outgoing message");
  Envelope envelope;
  auto* object = GMIME_OBJECT(parsed.get());
  forEachMailbox(g_mime_message_get_from(parsed.get()), headerText(object, "From"),
                 [&](InternetAddress*, const std::string& addr) {
                   if (envelope.from.empty()) envelope.from = addr;
                 });
  const std::pair<GMimeAddressType, const char*> recipientHeaders[] = {
      {GMIME_ADDRESS_TYPE_TO, "To"}, {GMIME_ADDRESS_TYPE_CC, "Cc"}, {GMIME_ADDRESS_TYPE_BCC, "Bcc"}};
  for (auto [type, name] : recipientHeaders)
    forEachMailbox(g_mime_message_get_addresses(parsed.get(), type), headerText(object, name),
                   [&](InternetAddress*, const std::string& addr) { envelope.recipients.push_back(addr); });
  return envelope;
}

}  // namespace tollgate::platform::store_common
