// The screening benchmarks' mailbox: unread messages of about 4 KB with the
// header block a delivered message has, from senders in a fixed mix, and the
// lists that sort them. The mix, by message number: 45% approved senders
// (stay in the Inbox), 5% an approved domain, 40% unknown senders
// (quarantined), 10% banned by the word "bulk" in their address (deleted).
// The same numbers give the same mail and lists on every run.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/maildir/maildir_files.h"
#include "sample_text.h"

namespace bench {

inline constexpr int kApprovedAddresses = 10000;
inline constexpr const char* kApprovedDomain = "@partner.example";
inline constexpr const char* kBannedAddressWord = "bulk";

inline std::string approvedAddress(int n) { return "friend" + std::to_string(n) + "@example.org"; }

// The sender of message n, following the mix above.
inline std::string senderOf(int n) {
  switch (n % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
      return approvedAddress(n % kApprovedAddresses);
    case 9: return "someone" + std::to_string(n) + "@partner.example";  // approved domain
    case 10: case 11: return "offers" + std::to_string(n) + "@bulk.example";  // banned word "bulk"
    default: return "stranger" + std::to_string(n) + "@unknown.example";
  }
}

inline std::string screeningMessageText(int n, std::mt19937& random) {
  const std::string sender = senderOf(n);
  return "Return-Path: <" + sender + ">\n"
         "Received: from mx" + std::to_string(n % 7) + ".example.org (mx.example.org [192.0.2.7])\n"
         "\tby mail.example.net (Postfix) with ESMTPS id 4SVx1h2" + std::to_string(n) + "\n"
         "\tfor <bob@example.net>; Tue, 14 Nov 2023 22:13:20 +0000 (UTC)\n"
         "From: Sender " + std::to_string(n) + " <" + sender + ">\n"
         "To: Bob Stone <bob@example.net>\n"
         "Subject: Quarterly report " + std::to_string(n) + "\n"
         "Date: Tue, 14 Nov 2023 22:13:20 +0000\n"
         "Message-ID: <" + std::to_string(n) + "@example.org>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: text/plain; charset=utf-8\n\n" + words(random, 3800);
}

// Writes `count` unread messages of the mix into the Maildir at `root`
// (made when missing), as a delivery agent leaves them in new/.
inline void writeScreeningMaildir(const std::filesystem::path& root, int count) {
  tollgate::platform::maildir::createMaildir(root);
  std::mt19937 random(1);
  for (int n = 0; n < count; ++n) {
    auto unique = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.bench";
    std::ofstream(root / "new" / unique, std::ios::binary) << screeningMessageText(n, random);
  }
}

// Random banned words (8 to 12 letters) that the mix's mail never holds.
inline std::vector<std::string> otherBannedWords(int count) {
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::string word(8 + random() % 5, ' ');
    for (auto& c : word) c = static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  return words;
}

}  // namespace bench
