/*
 * Speaks IMAP to one account through libetpan, over a guarded stream that enforces time and size
 * limits per command, and uses GnuTLS to check the server's certificate. The constructor connects,
 * starts TLS (at once for imaps, or by STARTTLS when offered), verifies the peer, logs in and
 * reads capabilities. After that every command calls begin, which fails at once on a broken
 * connection and sets that command's limits, and then check, which turns a libetpan error into an
 * Error through fail. fail marks the connection broken after errors that spoil the stream; a
 * broken connection sends nothing more, not even LOGOUT. selected_ and idling_ remember the
 * selected mailbox and an open IDLE.
 */
#include "platform/imap/imap_connection.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "platform/error.h"
#include "platform/server_access.h"
#include "platform/store_common/utf8.h"
#include "platform/text.h"

namespace tollgate::platform::imap {

namespace {

// Lets unique_ptr free libetpan objects with their own free functions, skipping null.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using SetPtr = std::unique_ptr<mailimap_set, Freer<mailimap_set, mailimap_set_free>>;
using FetchTypePtr = std::unique_ptr<mailimap_fetch_type, Freer<mailimap_fetch_type, mailimap_fetch_type_free>>;
using SearchKeyPtr = std::unique_ptr<mailimap_search_key, Freer<mailimap_search_key, mailimap_search_key_free>>;
using StoreAttPtr =
    std::unique_ptr<mailimap_store_att_flags, Freer<mailimap_store_att_flags, mailimap_store_att_flags_free>>;
using FlagListPtr = std::unique_ptr<mailimap_flag_list, Freer<mailimap_flag_list, mailimap_flag_list_free>>;
// Owns a result list that a libetpan call fills through &list. The list is freed with the matching
// function even when check throws right after the call.
struct ClistResult {
  clist* list = nullptr;
  void (*free)(clist*);
  explicit ClistResult(void (*f)(clist*)) : free(f) {}
  ~ClistResult() {
    if (list) free(list);
  }
};

// The UIDs as ranges ("3:7,9"), so that a long run of UIDs stays a short command.
SetPtr uidSet(std::vector<std::uint32_t> uids) {
  std::sort(uids.begin(), uids.end());
  SetPtr set(mailimap_set_new_empty());
  // Consecutive UIDs merge into one interval: {9, 3, 4, 5, 6, 7} sorts to 3,4,5,6,7,9 and gives
  // 3:7 and 9:9. The <= in the inner loop also folds duplicates into the run.
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] <= uids[j] + 1) ++j;
    mailimap_set_add_interval(set.get(), uids[i], uids[j]);
    i = j + 1;
  }
  return set;
}

// Reads the first UID of a set the server returned (the destination set of a UIDPLUS copy or
// move). It gives 0 when there is none, as when UIDPLUS was not used.
std::uint32_t firstOf(mailimap_set* set) {
  if (!set || !set->set_list || clist_isempty(set->set_list)) return 0;
  auto* item = static_cast<mailimap_set_item*>(clist_content(clist_begin(set->set_list)));
  return item ? item->set_first : 0;
}

// The UIDs of a SEARCH answer in ascending order; a null result gives an empty vector.
std::vector<std::uint32_t> uidsOf(clist* result) {
  std::vector<std::uint32_t> out;
  for (clistiter* it = result ? clist_begin(result) : nullptr; it; it = clist_next(it))
    out.push_back(*static_cast<std::uint32_t*>(clist_content(it)));
  std::sort(out.begin(), out.end());
  return out;
}

// Builds the wall-clock time as if it were UTC with timegm, then subtracts the zone's offset.
TimePoint timeOf(const mailimap_date_time* date) {
  std::tm tm{};
  // Clamping the year keeps tm_year in a range timegm can take.
  tm.tm_year = std::clamp(date->dt_year, 1900, 9999) - 1900;
  tm.tm_mon = date->dt_month - 1;
  tm.tm_mday = date->dt_day;
  tm.tm_hour = date->dt_hour;
  tm.tm_min = date->dt_min;
  tm.tm_sec = date->dt_sec;
  auto utc = ::timegm(&tm);
  // +0130 arrives as 130. The parser takes any number of digits, so a
  // zone beyond a day's offset is no zone at all: read it as UTC.
  std::int64_t zone = date->dt_zone;
  if (zone <= -2400 || zone >= 2400) zone = 0;
  // Turns ±HHMM into minutes: +0130 arrives as 130 and gives 1*60+30 = 90. -0530 gives -5*60 + -30
  // = -330, because C++ division and % keep the sign.
  std::int64_t offsetMinutes = (zone / 100) * 60 + zone % 100;
  // A server may say any year up to 9999; the clock's nanoseconds end in
  // 2262. Arrival times outside 1970..2200 are no real ones anyway.
  constexpr std::int64_t kLatest = 7258118400;  // 2200-01-01
  // A 10:00 +0130 arrival becomes 08:30 UTC: 90 minutes, or 5400 s, are subtracted. Results before
  // 1970 become the epoch, and results past 2200 become kLatest.
  auto seconds = std::clamp<std::int64_t>(static_cast<std::int64_t>(utc) - offsetMinutes * 60, 0, kLatest);
  return TimePoint(std::chrono::seconds(seconds));
}

// Words for the error message; a code not listed gives its number.
std::string codeText(int code) {
  switch (code) {
    case MAILIMAP_ERROR_STREAM: return "the connection was lost";
    case MAILIMAP_ERROR_CONNECTION_REFUSED: return "the connection was refused";
    case MAILIMAP_ERROR_LOGIN: return "the login was refused";
    case MAILIMAP_ERROR_SSL: return "TLS failed";
    case MAILIMAP_ERROR_PARSE: return "the server's answer could not be read";
    case MAILIMAP_ERROR_MEMORY: return "out of memory";
    case MAILIMAP_ERROR_FATAL: return "the server ended the session";
    default: return "error " + std::to_string(code);
  }
}

// Errors after which the connection cannot be used again (FATAL: the
// server said BYE).
bool breaksConnection(int code) {
  // fail also breaks the connection when the guard saw a stream failure, whatever the code.
  return code == MAILIMAP_ERROR_STREAM || code == MAILIMAP_ERROR_PARSE || code == MAILIMAP_ERROR_SSL ||
         code == MAILIMAP_ERROR_CONNECTION_REFUSED || code == MAILIMAP_ERROR_MEMORY || code == MAILIMAP_ERROR_FATAL;
}

}  // namespace

// user@host:port, the account's name in every message.
std::string ImapAccount::name() const { return user + "@" + host + ":" + std::to_string(port); }

// Owns the libetpan session. imap is null only when mailimap_new fails, which the constructor
// checks.
struct ImapConnection::Session {
  mailimap* imap = mailimap_new(0, nullptr);
  ~Session() {
    if (!imap) return;
    // The farewell (LOGOUT) is the connection's to say when it is in a
    // state to; a stream still open here is closed without one, where
    // mailimap_free would say it and wait for the answer.
    if (imap->imap_stream) mailstream_close(imap->imap_stream);
    imap->imap_stream = nullptr;
    mailimap_free(imap);
  }
};

namespace {

// A message's bytes, when fetched, may take this much longer than another
// command: the slowest link we still wait for.
constexpr std::size_t kSlowestBytesPerSecond = 64 * 1024;
// What a fetch answer may hold besides the literals asked for (flags, dates, UIDs).
constexpr std::size_t kFetchOverheadPerMessage = 4096;

}  // namespace

// -1 means no socket is given, so a new connection to the account's host is opened.
ImapConnection::ImapConnection(const ImapAccount& account, StopCheck stop) : ImapConnection(account, std::move(stop), -1) {}

// Builds a connection over a socket that is already connected. Security is set to Plain, so no TLS
// is started first and a server without STARTTLS is accepted.
std::unique_ptr<ImapConnection> ImapConnection::TEST_overSocket(int fd, const ImapAccount& account) {
  ImapAccount plain = account;
  plain.security = ImapAccount::Security::Plain;
  return std::unique_ptr<ImapConnection>(new ImapConnection(plain, {}, fd));
}

// timeout_ is at least one second; a configured 0 or a negative value becomes 1 s.
ImapConnection::ImapConnection(const ImapAccount& account, StopCheck stop, int connectedFd)
    : name_(account.name()),
      timeout_(std::chrono::seconds(std::max(account.timeoutSeconds, 1))),
      session_(std::make_unique<Session>()) {
  if (!session_->imap) throw Error(errors::kOutOfMemory, "Out of memory");
  mailstream* stream = nullptr;
  try {
    // Either way the stream comes back wrapped by the guard, with the command limits and the stop
    // check. A failure is reworded to name the account.
    stream = connectedFd >= 0 ? TEST_guardedStreamOver(connectedFd, commandLimits(), std::move(stop))
                              : openGuardedStream(account.host, account.port, commandLimits(), std::move(stop));
  } catch (const Error& e) {
    throw Error(errors::kMailStore, "Connecting failed on " + name_ + ": " + e.description());
  }
  guard_ = guardOf(stream);
  // For imaps, TLS starts on the raw stream before the greeting is read.
  if (account.security == ImapAccount::Security::Tls) {
    try {
      guard_->startTls(account.host);
    } catch (const Error& e) {
      // The session does not own the stream yet, so it is closed here.
      mailstream_close(stream);
      throw Error(errors::kMailStore, "Connecting failed on " + name_ + ": " + e.description());
    }
  }
  // The session owns the stream from here, even when the greeting fails.
  int code = mailimap_connect(session_->imap, stream);
  // The greeting may be a plain OK, PREAUTH or a ready answer; any other code ends construction
  // through fail.
  if (code != MAILIMAP_NO_ERROR && code != MAILIMAP_NO_ERROR_AUTHENTICATED && code != MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
    fail(code, "Connecting");
  bool tls = account.security == ImapAccount::Security::Tls;
  // Without imaps, STARTTLS is used whenever the server offers it, whatever security was asked
  // for. StartTls only makes its absence fatal.
  if (!tls) {
    askCapabilities();
    if (has("STARTTLS")) {
      begin("STARTTLS");
      // The STARTTLS command and its OK travel in plain text; only then does the guard start TLS
      // on the same stream.
      check(mailimap_starttls(session_->imap), "STARTTLS");
      try {
        guard_->startTls(account.host);
      } catch (const Error& e) {
        // A half-done handshake leaves the stream unusable, so the destructor sends no LOGOUT.
        broken_ = true;
        throw Error(errors::kMailStore, "STARTTLS failed on " + name_ + ": " + e.description());
      }
      tls = true;
    } else if (account.security == ImapAccount::Security::StartTls) {
      throw Error(errors::kMailStore, "The IMAP server " + name_ +
                                          " does not offer STARTTLS; use imaps:// (only a server on this machine may "
                                          "be reached without TLS)");
    }
  }
  // Every TLS connection is verified before any credentials go out. A plain connection to a server
  // without STARTTLS has no certificate to check.
  if (tls) verifyPeer(account);
  login(account);
  // Asked again because the list a server gives may differ after login.
  askCapabilities();
}

void ImapConnection::askCapabilities() {
  begin("CAPABILITY");
  // As a command of no special kind: libetpan 1.9.4's mailimap_capability
  // copies the list it holds and crashes when the server listed none, or an
  // empty one. The answer is stored as that of any other command.
  check(mailimap_custom_command(session_->imap, "CAPABILITY"), "CAPABILITY");
}

// Sends LOGOUT only while the connection is whole. An open IDLE is ended with DONE first. The
// results of both calls are not checked, so the destructor never throws.
ImapConnection::~ImapConnection() {
  if (!broken_) {
    // A short farewell: a server that stopped answering must not hold us up.
    auto farewell = commandLimits();
    farewell.time = farewell.quiet = std::chrono::seconds(2);
    guard_->setLimits(farewell);
    if (idling_) mailimap_idle_done(session_->imap);
    mailimap_logout(session_->imap);
  }
}

// Each ordinary command may take timeout_ in all and may stay silent for as long.
StreamLimits ImapConnection::commandLimits() const { return StreamLimits{.time = timeout_, .quiet = timeout_}; }

// Called before every command. On a broken connection it fails at once with the stream error and
// sends nothing; otherwise the limits apply to the coming command.
void ImapConnection::begin(const std::string& what, StreamLimits limits) {
  if (broken_) fail(MAILIMAP_ERROR_STREAM, what);
  guard_->setLimits(limits);
}

void ImapConnection::fail(int code, const std::string& what) {
  // The stream's own reason (a limit, end of file, a time-out) says more
  // than libetpan's code for it.
  bool streamFailed = guard_ && !guard_->failure().empty();
  std::string why = streamFailed ? guard_->failure() : codeText(code);
  // Either a code known to spoil the stream or a failure the guard saw marks the connection
  // broken; later commands then fail in begin.
  if (breaksConnection(code) || streamFailed) broken_ = true;
  // The server's words belong to a refusal; after a broken answer they are
  // an earlier command's.
  std::string said = !broken_ && session_->imap->imap_response ? store_common::toValidUtf8(session_->imap->imap_response) : "";
  throw Error(errors::kMailStore, what + " failed on " + name_ + ": " + why + (said.empty() ? "" : " (" + said + ")") +
                                      (broken_ ? "; the connection is made anew" : ""));
}

void ImapConnection::check(int code, const std::string& what) {
  // Only MAILIMAP_NO_ERROR passes here; the greeting's other success codes are accepted in the
  // constructor.
  if (code != MAILIMAP_NO_ERROR) fail(code, what);
}

// Converts the DER chain libetpan kept from the handshake into GnuTLS certificates. It verifies
// them against the system roots, plus caFile when set, for the account's host name, and throws on
// any failure.
void ImapConnection::verifyPeer(const ImapAccount& account) {
  carray* chain = mailstream_get_certificate_chain(session_->imap->imap_stream);
  std::vector<gnutls_x509_crt_t> certificates;
  auto release = [&] {
    for (auto certificate : certificates) gnutls_x509_crt_deinit(certificate);
  };
  for (unsigned i = 0; chain && i < carray_count(chain); ++i) {
    auto* der = static_cast<MMAPString*>(carray_get(chain, i));
    gnutls_x509_crt_t certificate = nullptr;
    gnutls_datum_t data{reinterpret_cast<unsigned char*>(der->str), static_cast<unsigned>(der->len)};
    // A certificate that cannot be read is left out; the rest of the chain is still verified.
    if (gnutls_x509_crt_init(&certificate) < 0) continue;
    if (gnutls_x509_crt_import(certificate, &data, GNUTLS_X509_FMT_DER) < 0) {
      gnutls_x509_crt_deinit(certificate);
      continue;
    }
    certificates.push_back(certificate);
  }
  if (chain) mailstream_certificate_chain_free(chain);
  // While any throw below is possible, broken_ stays set, so the destructor sends nothing over an
  // unverified link.
  broken_ = true;  // until the peer is trusted, nothing more is said on this connection
  if (certificates.empty()) throw Error(errors::kMailStore, "The IMAP server " + name_ + " showed no certificate");

  gnutls_x509_trust_list_t trust = nullptr;
  gnutls_x509_trust_list_init(&trust, 0);
  gnutls_x509_trust_list_add_system_trust(trust, 0, 0);
  // <= 0 means a caFile that yields no certificate at all is an error, not an empty addition.
  if (!account.caFile.empty() &&
      gnutls_x509_trust_list_add_trust_file(trust, account.caFile.c_str(), nullptr, GNUTLS_X509_FMT_PEM, 0, 0) <= 0) {
    gnutls_x509_trust_list_deinit(trust, 1);
    release();
    throw Error(errors::kMailStore, "No certificate could be read from " + account.caFile);
  }
  // The host name to match, given as a C string with size 0.
  gnutls_typed_vdata_st host{GNUTLS_DT_DNS_HOSTNAME,
                             reinterpret_cast<unsigned char*>(const_cast<char*>(account.host.c_str())), 0};
  unsigned status = 0;
  int code = gnutls_x509_trust_list_verify_crt2(trust, certificates.data(), static_cast<unsigned>(certificates.size()),
                                                &host, 1, 0, &status, nullptr);
  gnutls_x509_trust_list_deinit(trust, 1);
  release();
  // A call failure (code < 0) or any status bit set rejects the peer. The status is put into words
  // when GnuTLS can print it.
  if (code < 0 || status != 0) {
    std::string reason = code < 0 ? gnutls_strerror(code) : "untrusted";
    gnutls_datum_t text{};
    if (code >= 0 && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) >= 0) {
      reason = reinterpret_cast<char*>(text.data);
      gnutls_free(text.data);
    }
    throw Error(errors::kMailStore, "The certificate of the IMAP server " + name_ + " is not trusted: " + reason);
  }
  // Only a trusted peer clears broken_ and lets commands through.
  broken_ = false;
}

void ImapConnection::login(const ImapAccount& account) {
  // Checked before any secret is read or anything is sent.
  if (account.user.empty()) throw Error(errors::kInvalidProcedureCall, "No IMAP user name is set for " + name_);
  // A token command takes precedence over the password settings: XOAUTH2 is used with the token it
  // yields, and readSecret is given no file for it.
  if (!account.tokenCommand.empty()) {
    Secret token(readSecret("", account.tokenCommand, account.timeoutSeconds));
    begin("XOAUTH2 login");
    check(mailimap_oauth2_authenticate(session_->imap, account.user.c_str(), token.value.c_str()), "XOAUTH2 login");
    return;
  }
  Secret password(readSecret(account.passwordFile, account.passwordCommand, account.timeoutSeconds));
  // An empty password is refused before LOGIN is sent.
  if (password.value.empty())
    throw Error(errors::kInvalidProcedureCall, "No IMAP password is set for " + name_ +
                                                   " (StorePasswordFile or StorePasswordCommand)");
  begin("LOGIN");
  check(mailimap_login(session_->imap, account.user.c_str(), password.value.c_str()), "LOGIN");
}

bool ImapConnection::has(const std::string& capability) const {
  // An empty CAPABILITY answer is stored without a list, which libetpan's
  // own lookup would follow.
  auto* info = session_->imap->imap_connection_info;
  // With no capability list, every capability counts as absent.
  if (!info || !info->imap_capability || !info->imap_capability->cap_list) return false;
  return mailimap_has_extension(session_->imap, const_cast<char*>(capability.c_str())) != 0;
}

// Turns each LIST line into a name, a delimiter and flags. Of the single flags only \Noselect is
// kept; extension flags are kept with a backslash in front.
std::vector<MailboxInfo> ImapConnection::list(const std::string& reference, const std::string& pattern) {
  begin("LIST");
  ClistResult result(mailimap_list_result_free);
  check(mailimap_list(session_->imap, reference.c_str(), pattern.c_str(), &result.list), "LIST " + pattern);
  std::vector<MailboxInfo> out;
  for (clistiter* it = clist_begin(result.list); it; it = clist_next(it)) {
    auto* mailbox = static_cast<mailimap_mailbox_list*>(clist_content(it));
    // A null name becomes an empty string.
    MailboxInfo info{mailbox->mb_name ? mailbox->mb_name : "", mailbox->mb_delimiter, {}};
    if (auto* flags = mailbox->mb_flag) {
      if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG && flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
        info.flags.push_back("\\Noselect");
      for (clistiter* f = flags->mbf_oflags ? clist_begin(flags->mbf_oflags) : nullptr; f; f = clist_next(f)) {
        auto* flag = static_cast<mailimap_mbx_list_oflag*>(clist_content(f));
        if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && flag->of_flag_ext)
          info.flags.push_back(std::string("\\") + flag->of_flag_ext);
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

void ImapConnection::create(const std::string& mailbox) {
  begin("CREATE");
  check(mailimap_create(session_->imap, mailbox.c_str()), "CREATE " + mailbox);
}

void ImapConnection::remove(const std::string& mailbox) {
  begin("DELETE");
  // Forgotten before the DELETE is sent, so even a failed DELETE makes the next select send SELECT
  // again.
  if (selected_ == mailbox) selected_.reset();
  check(mailimap_delete(session_->imap, mailbox.c_str()), "DELETE " + mailbox);
}

// SELECT is sent only when a different mailbox, or none, is recorded. UIDVALIDITY is read from
// libetpan's selection info, and is 0 if there is none.
std::uint32_t ImapConnection::select(const std::string& mailbox) {
  begin("SELECT");
  if (selected_ != mailbox) {
    // Cleared first, so a failed SELECT leaves no mailbox recorded.
    selected_.reset();
    check(mailimap_select(session_->imap, mailbox.c_str()), "SELECT " + mailbox);
    selected_ = mailbox;
  }
  auto* info = session_->imap->imap_selection_info;
  return info ? info->sel_uidvalidity : 0;
}

std::vector<std::uint32_t> ImapConnection::search(Search what) {
  begin("SEARCH");
  // Search::All asks for ALL; any other value asks for UNSEEN.
  SearchKeyPtr key(what == Search::All
                       ? mailimap_search_key_new_all()
                       : mailimap_search_key_new(MAILIMAP_SEARCH_KEY_UNSEEN, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                 nullptr, nullptr, nullptr));
  ClistResult result(mailimap_search_result_free);
  check(mailimap_uid_search(session_->imap, nullptr, key.get(), &result.list), "UID SEARCH");
  return uidsOf(result.list);
}

std::vector<std::uint32_t> ImapConnection::searchFrom(std::uint32_t firstUid) {
  begin("SEARCH");
  // An interval ending at 0 is written firstUid:*, per the comments here and in lastUid.
  SearchKeyPtr key(mailimap_search_key_new_uid(mailimap_set_new_interval(firstUid, 0)));
  ClistResult result(mailimap_search_result_free);
  check(mailimap_uid_search(session_->imap, nullptr, key.get(), &result.list), "UID SEARCH");
  auto uids = uidsOf(result.list);
  // "N:*" always names the last message, even when its UID is below N.
  std::erase_if(uids, [&](std::uint32_t uid) { return uid < firstUid; });
  return uids;
}

std::uint32_t ImapConnection::lastUid() {
  begin("SEARCH");
  // "UID SEARCH UID *": the last message alone.
  SearchKeyPtr key(mailimap_search_key_new_uid(mailimap_set_new_single(0)));
  ClistResult result(mailimap_search_result_free);
  check(mailimap_uid_search(session_->imap, nullptr, key.get(), &result.list), "UID SEARCH");
  auto uids = uidsOf(result.list);
  // An empty mailbox gives 0.
  return uids.empty() ? 0 : uids.back();
}

std::vector<std::uint32_t> ImapConnection::searchHeader(const std::string& name, const std::string& value) {
  begin("SEARCH");
  // The strdup copies are handed to the key, which SearchKeyPtr frees along with them.
  SearchKeyPtr key(mailimap_search_key_new_header(strdup(name.c_str()), strdup(value.c_str())));
  ClistResult result(mailimap_search_result_free);
  check(mailimap_uid_search(session_->imap, nullptr, key.get(), &result.list), "UID SEARCH HEADER");
  return uidsOf(result.list);
}

namespace {

// What one FETCH answer says of a message.
FetchedMessage fetchedOf(const mailimap_msg_att* message) {
  // Collects the UID, \Seen, arrival time, size and body bytes from one FETCH answer. Fields the
  // answer lacks keep their initial values.
  FetchedMessage fetched;
  for (clistiter* a = clist_begin(message->att_list); a; a = clist_next(a)) {
    auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
      auto* flags = item->att_data.att_dyn->att_list;
      for (clistiter* f = flags ? clist_begin(flags) : nullptr; f; f = clist_next(f)) {
        auto* flag = static_cast<mailimap_flag_fetch*>(clist_content(f));
        // Only the standard \Seen flag is looked at; all others are skipped.
        if (flag->fl_type == MAILIMAP_FLAG_FETCH_OTHER && flag->fl_flag->fl_type == MAILIMAP_FLAG_SEEN)
          fetched.seen = true;
      }
      continue;
    }
    auto* value = item->att_data.att_static;
    switch (value->att_type) {
      case MAILIMAP_MSG_ATT_UID: fetched.uid = value->att_data.att_uid; break;
      case MAILIMAP_MSG_ATT_INTERNALDATE: fetched.arrival = timeOf(value->att_data.att_internal_date); break;
      case MAILIMAP_MSG_ATT_RFC822_SIZE: fetched.size = value->att_data.att_rfc822_size; break;
      case MAILIMAP_MSG_ATT_BODY_SECTION:
        if (auto* section = value->att_data.att_body_section; section->sec_body_part)
          fetched.bytes.assign(section->sec_body_part, section->sec_length);
        break;
      default: break;
    }
  }
  return fetched;
}

// Context for onArrival: the sorted UIDs asked for, and the vector each accepted message goes
// into.
struct Arrivals {
  const std::vector<std::uint32_t>& asked;  // sorted
  std::vector<FetchedMessage>& into;
};

void onArrival(mailimap_msg_att* message, void* context) {
  auto& arrivals = *static_cast<Arrivals*>(context);
  auto fetched = fetchedOf(message);
  // Unsolicited FETCH answers (another client's flag change) carry no UID asked for.
  if (fetched.uid && std::binary_search(arrivals.asked.begin(), arrivals.asked.end(), fetched.uid))
    arrivals.into.push_back(std::move(fetched));
}

// Does nothing. It is set only so that libetpan takes the per-message path (see fetch).
void noProgress(size_t, size_t, void*) {}

// Gives a*b, or SIZE_MAX when that would overflow: 3 * 4096 = 12288, and b of 0 gives 0.
std::size_t saturatingProduct(std::size_t a, std::size_t b) {
  return b && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}

}  // namespace

// Same as the overload below, into a fresh vector; a throw loses what had arrived.
std::vector<FetchedMessage> ImapConnection::fetch(const std::vector<std::uint32_t>& uids, std::size_t limit) {
  std::vector<FetchedMessage> out;
  fetch(uids, limit, out);
  return out;
}

void ImapConnection::fetch(const std::vector<std::uint32_t>& uids, std::size_t limit, std::vector<FetchedMessage>& into) {
  auto limits = commandLimits();
  // A limit of 0 fetches only UID, flags, date and RFC822.SIZE. Above 0, the first limit bytes of
  // each message are fetched with BODY.PEEK, which leaves \Seen unchanged.
  if (limit > 0) {
    // Room for what may be asked, and time to receive it over a slow link.
    auto bytes = std::max(limit, kLargestFetch);
    limits.maxLiteral = limit;
    // If limit is the larger of the two, 1 MiB with 10 UIDs gives budget = 1048576 + 40960, and
    // the time limit grows by 1048576 / 65536 = 16 s.
    limits.budget = bytes + saturatingProduct(uids.size(), kFetchOverheadPerMessage);
    limits.time += std::chrono::seconds(bytes / kSlowestBytesPerSecond);
  }
  // begin runs even for an empty list, so a broken connection still fails here.
  begin("FETCH", limits);
  if (uids.empty()) return;
  std::vector<std::uint32_t> asked(uids);
  // Sorted for the binary search in onArrival.
  std::sort(asked.begin(), asked.end());
  auto set = uidSet(asked);
  FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
  mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_flags());
  mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_internaldate());
  if (limit > 0)
    mailimap_fetch_type_new_fetch_att_list_add(
        type.get(), mailimap_fetch_att_new_body_peek_section_partial(mailimap_section_new(nullptr), 0,
                                                                     static_cast<std::uint32_t>(limit)));
  else
    mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_rfc822_size());
  // Each message is taken as soon as it is parsed (libetpan uses that parser
  // only with a progress function set): what came before a failure is kept,
  // and libetpan's copy of each message is freed at once.
  Arrivals arrivals{asked, into};
  mailimap_set_progress_callback(session_->imap, nullptr, noProgress, nullptr);
  mailimap_set_msg_att_handler(session_->imap, onArrival, &arrivals);
  ClistResult result(mailimap_fetch_list_free);
  int code = mailimap_uid_fetch(session_->imap, set.get(), type.get(), &result.list);
  // The handlers are removed before check can throw, so no later command can call onArrival with
  // this frame's Arrivals gone.
  mailimap_set_msg_att_handler(session_->imap, nullptr, nullptr);
  mailimap_set_progress_callback(session_->imap, nullptr, nullptr, nullptr);
  // Messages already appended to into stay there when this throws.
  check(code, "UID FETCH");
}

// Fetches only the Message-ID header field of each message and returns (uid, value) pairs. A
// message lacking a UID or a header line is left out.
std::vector<std::pair<std::uint32_t, std::string>> ImapConnection::fetchMessageIds(const std::vector<std::uint32_t>& uids) {
  begin("FETCH");
  std::vector<std::pair<std::uint32_t, std::string>> out;
  if (uids.empty()) return out;
  auto set = uidSet(uids);
  // The list and its string are handed on to the header list, and so to type, which frees them.
  clist* names = clist_new();
  clist_append(names, strdup("Message-ID"));
  FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
  mailimap_fetch_type_new_fetch_att_list_add(type.get(), mailimap_fetch_att_new_uid());
  mailimap_fetch_type_new_fetch_att_list_add(
      type.get(), mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header_fields(mailimap_header_list_new(names))));
  ClistResult result(mailimap_fetch_list_free);
  check(mailimap_uid_fetch(session_->imap, set.get(), type.get(), &result.list), "UID FETCH");
  for (clistiter* it = clist_begin(result.list); it; it = clist_next(it)) {
    auto* message = static_cast<mailimap_msg_att*>(clist_content(it));
    std::uint32_t uid = 0;
    std::string header;
    for (clistiter* a = clist_begin(message->att_list); a; a = clist_next(a)) {
      auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
      auto* value = item->att_data.att_static;
      if (value->att_type == MAILIMAP_MSG_ATT_UID) uid = value->att_data.att_uid;
      if (value->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && value->att_data.att_body_section->sec_body_part)
        header.assign(value->att_data.att_body_section->sec_body_part, value->att_data.att_body_section->sec_length);
    }
    auto colon = header.find(':');
    // No colon means no Message-ID line came back, so the message is skipped.
    if (!uid || colon == std::string::npos) continue;
    // The value, unfolded, without the line ends around it.
    std::string value;
    // Unfolds the value: CR and LF are dropped and tabs become spaces.
    // "Message-ID:\r\n\t<a@b>\r\n" gives " <a@b>" before trimSpaces.
    for (char c : header.substr(colon + 1))
      if (c != '\r' && c != '\n') value += c == '\t' ? ' ' : c;
    out.emplace_back(uid, trimSpaces(value));
  }
  return out;
}

namespace {

// Wraps one flag in a new list, which takes it over.
FlagListPtr flagList(struct mailimap_flag* flag) {
  FlagListPtr list(mailimap_flag_list_new_empty());
  mailimap_flag_list_add(list.get(), flag);
  return list;
}

}  // namespace

// Uses a silent STORE (+FLAGS.SILENT or -FLAGS.SILENT) so the server sends no FETCH back. release
// hands the flag list to the store attribute.
void ImapConnection::setSeen(std::uint32_t uid, bool seen) {
  begin("STORE");
  SetPtr set(mailimap_set_new_single(uid));
  auto flags = flagList(mailimap_flag_new_seen());
  StoreAttPtr store(seen ? mailimap_store_att_flags_new_add_flags_silent(flags.release())
                         : mailimap_store_att_flags_new_remove_flags_silent(flags.release()));
  check(mailimap_uid_store(session_->imap, set.get(), store.get()), "UID STORE");
}

// Uses one UID MOVE when the server has MOVE, or UID COPY and then expunge of the original
// otherwise. With UIDPLUS the destination's UIDVALIDITY and first new UID come back; without it
// both are 0.
Placed ImapConnection::move(std::uint32_t uid, const std::string& target) {
  begin("MOVE");
  SetPtr set(mailimap_set_new_single(uid));
  std::uint32_t validity = 0;
  mailimap_set* source = nullptr;
  mailimap_set* destination = nullptr;
  // Reads the new place and frees the sets libetpan allocated. It runs before check, so they are
  // freed even when check throws.
  auto newUid = [&] {
    Placed found{validity, firstOf(destination)};
    if (source) mailimap_set_free(source);
    if (destination) mailimap_set_free(destination);
    return found;
  };
  bool uidplus = has("UIDPLUS");
  if (has("MOVE")) {
    int code = uidplus ? mailimap_uidplus_uid_move(session_->imap, set.get(), target.c_str(), &validity, &source, &destination)
                       : mailimap_uid_move(session_->imap, set.get(), target.c_str());
    auto found = newUid();
    check(code, "UID MOVE to " + target);
    return found;
  }
  int code = uidplus ? mailimap_uidplus_uid_copy(session_->imap, set.get(), target.c_str(), &validity, &source, &destination)
                     : mailimap_uid_copy(session_->imap, set.get(), target.c_str());
  auto found = newUid();
  check(code, "UID COPY to " + target);
  // The copy exists now: only then may the original go.
  expunge(uid);
  return found;
}

void ImapConnection::expunge(std::uint32_t uid) {
  begin("EXPUNGE");
  SetPtr set(mailimap_set_new_single(uid));
  // \Deleted is set first; UID EXPUNGE then removes only this UID.
  StoreAttPtr store(mailimap_store_att_flags_new_add_flags_silent(flagList(mailimap_flag_new_deleted()).release()));
  check(mailimap_uid_store(session_->imap, set.get(), store.get()), "UID STORE");
  // Without UIDPLUS an EXPUNGE would also remove what the person marked
  // deleted elsewhere in the folder: the message stays marked instead.
  if (has("UIDPLUS")) check(mailimap_uid_expunge(session_->imap, set.get()), "UID EXPUNGE");
}

Placed ImapConnection::append(const std::string& mailbox, const std::string& bytes, bool seen) {
  begin("APPEND");
  // The size sent is that of the converted text, not of bytes.
  auto text = store_common::withCrlf(bytes);
  FlagListPtr flags(mailimap_flag_list_new_empty());
  if (seen) mailimap_flag_list_add(flags.get(), mailimap_flag_new_seen());
  std::uint32_t validity = 0, uid = 0;
  // With UIDPLUS the server's answer gives the new message's UIDVALIDITY and UID. Without it an
  // empty Placed is returned.
  if (has("UIDPLUS")) {
    check(mailimap_uidplus_append(session_->imap, mailbox.c_str(), flags.get(), nullptr, text.data(), text.size(),
                                  &validity, &uid),
          "APPEND to " + mailbox);
    return {validity, uid};
  }
  check(mailimap_append(session_->imap, mailbox.c_str(), flags.get(), nullptr, text.data(), text.size()),
        "APPEND to " + mailbox);
  return {};
}

void ImapConnection::noop() {
  begin("NOOP");
  check(mailimap_noop(session_->imap), "NOOP");
}

void ImapConnection::startIdle() {
  // idling_ is set only after the server accepted IDLE. From then on the destructor sends DONE
  // before LOGOUT.
  begin("IDLE");
  check(mailimap_idle(session_->imap), "IDLE");
  idling_ = true;
}

// The socket to wait on while idling.
int ImapConnection::idleDescriptor() const { return mailimap_idle_get_fd(session_->imap); }

// Returns true when an EXISTS line came, and also when the connection ended (BYE or end of
// stream). In that case the connection is marked broken and idling_ is cleared.
bool ImapConnection::readIdle() {
  bool changed = false;
  mailstream* stream = session_->imap->imap_stream;
  // Readable: a line is there, or end of file, which the stream reports.
  guard_->setLimits(commandLimits());
  // The stream reads ahead: lines already in its buffer (or in TLS's) wake
  // no poll, so everything buffered is taken now.
  do {
    char* line = mailstream_read_line_remove_eol(stream, session_->imap->imap_stream_buffer);
    if (!line) {
      broken_ = true;
      idling_ = false;
      return true;
    }
    // Upper-cased so that "exists" and "* bye" match too.
    std::string text = toUpperAscii(line);
    // Any line holding EXISTS counts, e.g. "* 12 EXISTS"; other lines are read and passed over.
    if (text.find("EXISTS") != std::string::npos) changed = true;
    if (text.rfind("* BYE", 0) == 0) {
      broken_ = true;
      idling_ = false;
      return true;
    }
  } while (stream->read_buffer_len > 0 || guard_->pending());
  return changed;
}

void ImapConnection::stopIdle() {
  // Does nothing unless an IDLE is open on a whole connection.
  if (!idling_ || broken_) return;
  // Cleared before DONE is sent, so a failed DONE is not sent again by the destructor.
  idling_ = false;
  // DONE is a command of its own: IDLE's deadline passed long ago.
  begin("DONE");
  check(mailimap_idle_done(session_->imap), "DONE");
}

}  // namespace tollgate::platform::imap
