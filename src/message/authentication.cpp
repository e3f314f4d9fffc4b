/*
 * Reads the sender's authentication from Authentication-Results header values. Each value is
 * stripped of comments and split at ";". The first part's first word is the authserv-id, and each
 * later part becomes a `MethodResult` with an upper-cased method and result. Only the first value
 * whose id equals the trusted one is used. Its DMARC, DKIM and SPF results are then combined,
 * using domain alignment, into `authenticated` and `forged`.
 */
#include "message/authentication.h"

#include <optional>
#include <vector>

#include "core/header_fields.h"
#include "platform/text.h"

namespace tollgate {

using platform::equalsIgnoreCase;

namespace {

// One method's result: "dkim=pass header.d=example.org" becomes
// {dkim, pass, {header.d: example.org}}.
struct MethodResult {
  std::string method;
  std::string result;
  // Property names and values keep their case as written; `property` matches names ignoring case
  // and gives "" when the name is absent.
  std::vector<std::pair<std::string, std::string>> properties;

  std::string property(std::string_view name) const {
    for (auto& [key, value] : properties)
      if (equalsIgnoreCase(key, name)) return value;
    return "";
  }
};

// Comments in parentheses say nothing the verdict needs; quoted strings
// keep their text without the quotes.
std::string withoutComments(std::string_view text) {
  std::string out;
  // Parentheses nest, so "(a (b) c)" is dropped whole. A ")" with no open "(" is kept.
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (depth == 0 && c != '"') out += c;
  }
  return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty pieces are kept and the result always holds at least one part, so `parts.front()` in
  // `parseResults` is never out of range.
  for (std::size_t at = 0; at <= text.size(); ++at)
    if (at == text.size() || text[at] == separator) {
      parts.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  return parts;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// The authserv-id of a header value and its results; nothing for a value
// that is not one.
std::optional<std::pair<std::string, std::vector<MethodResult>>> parseResults(std::string_view value) {
  auto parts = split(withoutComments(value), ';');
  auto idWords = words(parts.front());
  if (idWords.empty()) return std::nullopt;
  std::vector<MethodResult> results;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    auto tokens = words(parts[i]);
    if (tokens.empty()) continue;
    auto equals = tokens.front().find('=');
    // A part whose first token has no "=", such as "none" in "mx.example; none", adds no result.
    if (equals == std::string::npos) continue;
    MethodResult one{platform::toUpperAscii(tokens.front().substr(0, equals)),
                     platform::toUpperAscii(tokens.front().substr(equals + 1)), {}};
    // "dkim/1=pass": the method's version does not matter here.
    one.method = one.method.substr(0, one.method.find('/'));
    for (std::size_t t = 1; t < tokens.size(); ++t) {
      auto eq = tokens[t].find('=');
      if (eq != std::string::npos) one.properties.emplace_back(tokens[t].substr(0, eq), tokens[t].substr(eq + 1));
    }
    results.push_back(std::move(one));
  }
  // The authserv-id is the first word of the part before the first ";".
  return std::make_pair(idWords.front(), std::move(results));
}

std::string domainPart(std::string_view address) {
  auto at = address.rfind('@');
  return std::string(at == std::string_view::npos ? address : address.substr(at + 1));
}

bool underDomain(std::string_view sub, std::string_view domain) {
  // The character before the common tail must be a dot, so mail.example.org lies under
  // example.org, but badexample.org does not.
  return sub.size() > domain.size() && sub[sub.size() - domain.size() - 1] == '.' &&
         equalsIgnoreCase(sub.substr(sub.size() - domain.size()), domain);
}

bool aligned(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return equalsIgnoreCase(a, b) || underDomain(a, b) || underDomain(b, a);
}

}  // namespace

AuthVerdict authenticationVerdict(const HeaderFields& headers, std::string_view trustedServId,
                                  std::string_view fromDomain) {
  AuthVerdict verdict;
  // With no trusted server named, every field stays false and `reason` stays empty.
  if (trustedServId.empty()) return verdict;
  std::optional<std::vector<MethodResult>> trusted;
  for (auto& value : headers.values("Authentication-Results")) {
    auto parsed = parseResults(value);
    if (parsed && equalsIgnoreCase(parsed->first, trustedServId)) {
      trusted = std::move(parsed->second);
      // Only the first header from the trusted server counts; any later header with the same id is
      // ignored.
      break;
    }
  }
  if (!trusted) return verdict;
  verdict.found = true;

  bool dmarcPass = false, dmarcFail = false, dkimPass = false, alignedDkim = false, alignedSpf = false,
       spfFail = false;
  for (auto& result : *trusted) {
    if (result.method == "DMARC") {
      dmarcPass = dmarcPass || result.result == "PASS";
      dmarcFail = dmarcFail || result.result == "FAIL";
    } else if (result.method == "DKIM" && result.result == "PASS") {
      dkimPass = true;
      auto signer = result.property("header.d");
      // When there is no header.d, the signer falls back to the domain of header.i. A header.i
      // without "@" is taken whole as the domain.
      if (signer.empty()) signer = domainPart(result.property("header.i"));
      alignedDkim = alignedDkim || aligned(signer, fromDomain);
    } else if (result.method == "SPF") {
      spfFail = spfFail || result.result == "FAIL";
      // Only the envelope sender counts: a passing HELO says nothing about From.
      auto mailFrom = result.property("smtp.mailfrom");
      alignedSpf = alignedSpf || (result.result == "PASS" && aligned(domainPart(mailFrom), fromDomain));
    }
  }
  verdict.authenticated = dmarcPass || alignedDkim || alignedSpf;
  // A DMARC fail marks the mail forged unless some other check authenticated it. An SPF fail marks
  // it forged only when no DKIM signature passed at all, aligned or not.
  if (dmarcFail && !verdict.authenticated) {
    verdict.forged = true;
    verdict.reason = "dmarc=fail";
  } else if (spfFail && !dkimPass && !verdict.authenticated) {
    verdict.forged = true;
    verdict.reason = "spf=fail";
  }
  return verdict;
}

}  // namespace tollgate
