// The benchmarks' sample Maildir: 10,000 messages of about 5 KB (plain and
// multipart/alternative, with the header block a delivered message has),
// a third of them read. Made once per program and removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/mail.h"
#include "platform/maildir/maildir_files.h"
#include "sample_text.h"

namespace bench {

inline constexpr int kMessages = 10000;

// The parse-only read: body, sender and subject of every message in
// `items`, each parsed once from its store (the body first: a store that
// read the header fields alone first would parse the message twice). It is
// the limit screening is measured against; returns the characters read, so
// none of it is left out.
inline std::size_t readSenderSubjectBody(tollgate::platform::ItemCollection& items) {
  std::size_t characters = 0;
  for (int i = 1, n = items.Count(); i <= n; ++i) {
    auto item = tollgate::platform::asMail(items.At(i));
    characters += item->Body().size();
    characters += item->SenderEmailAddress().size() + item->Subject().size();
  }
  return characters;
}

inline std::string messageText(int n, std::mt19937& random) {
  std::string headers =
      "Return-Path: <sender" + std::to_string(n) + "@example.org>\n"
      "Received: from mx" + std::to_string(n % 7) + ".example.org (mx.example.org [192.0.2.7])\n"
      "\tby mail.example.net (Postfix) with ESMTPS id 4SVx1h2" + std::to_string(n) + "\n"
      "\tfor <bob@example.net>; Tue, 14 Nov 2023 22:13:20 +0000 (UTC)\n"
      "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\n"
      "To: Bob Stone <bob@example.net>\n"
      "Subject: =?UTF-8?Q?Quarterly_report_n=C2=BA_" + std::to_string(n) + "?=\n"
      "Date: Tue, 14 Nov 2023 22:13:20 +0000\n"
      "Message-ID: <" + std::to_string(n) + "@example.org>\n"
      "MIME-Version: 1.0\n";
  auto body = words(random, 3800);
  if (n % 2 == 0) return headers + "Content-Type: text/plain; charset=utf-8\n\n" + body;
  return headers + "Content-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
                   "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
         body.substr(0, 2000) + "\n--b\nContent-Type: text/html; charset=utf-8\n\n<p>" + body.substr(0, 1000) +
         "</p>\n--b--\n";
}

class BenchMaildir {
 public:
  BenchMaildir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgate-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    tollgate::platform::maildir::createMaildir(root_);
    std::mt19937 random(1);
    for (int n = 0; n < kMessages; ++n) {
      auto unique = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.bench";
      auto path = n % 3 == 0 ? root_ / "cur" / (unique + ":2,S") : root_ / "new" / unique;
      std::ofstream(path, std::ios::binary) << messageText(n, random);
    }
  }
  ~BenchMaildir() { std::filesystem::remove_all(root_); }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace bench
