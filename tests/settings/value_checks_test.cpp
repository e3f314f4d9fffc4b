// What a setting may hold: each row's type and range, and the form of the
// Transport and Store URLs.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"

namespace tollgate {
namespace {

TEST(SettingValueProblem, RefusesWhatTheSettingCannotHoldWithTheReason) {
  struct Case {
    const char* setting;
    std::string value;
    const char* problem;  // nullptr: stored as it is; else found in the reason
  } cases[] = {
      {"AutoApprove", "1", nullptr},
      {"AutoApprove", "0", nullptr},
      {"AutoApprove", "2", "the setting AutoApprove is 0 or 1: \"2\" is not"},
      {"TGateOn", "5", "0 or 1"},
      {"AutoApprove", "", "0 or 1"},
      {"AutoApprove", " 1", "0 or 1"},
      {"AutoChallenge", "3", nullptr},
      {"AutoChallenge", "32768", "at most 32767"},
      {"ChallengeIntervalHours", "48", nullptr},
      {"ChallengeIntervalHours", "-1", "ChallengeIntervalHours"},
      {"ChallengeIntervalHours", "2147483648", "at most 2147483647"},
      {"QuarantineExpIN", "3", nullptr},
      {"QuarantineExpIN", "3 days", "\"3 days\" is not"},
      {"QuarantineExpIN", "0", "1 or more"},
      {"QuarantineExpIN", "256", "at most 255"},
      {"MaxAddrLen", "21", nullptr},
      {"MaxAddrLen", "5", "21 or more"},
      {"NoSignature", "1", nullptr},
      {"NoSignature", "2", "0 or 1"},
      {"Codeword", "anything at all", nullptr},
      {"Transport", "", nullptr},
      {"Transport", "smtp://mail.example.org:587", nullptr},
      {"Transport", "smtps://mail.example.org", nullptr},
      {"Transport", "/usr/sbin/sendmail", nullptr},
      {"Transport", "sendmail", "neither an smtp:// or smtps:// URL nor the absolute path"},
      {"Transport", "smtp://", "names no host"},
      {"Transport", "smtp://:25", "names no host"},
      {"Transport", "smtp://ann@mail.example.org", "put it in TransportUser"},
      {"Store", "", nullptr},
      {"Store", "maildir:/home/ann/Mail", nullptr},
      {"Store", "imaps://ann@mail.example.org", nullptr},
      {"Store", "imap://ann@127.0.0.1:1143/", nullptr},
      {"Store", "maildir:", "names no folder"},
      {"Store", "imaps://mail.example.org", "names no user"},
      {"Store", "imaps://ann:secret@mail.example.org", "holds a password"},
      {"Store", "imaps://ann@", "names no host"},
      {"Store", "imaps://ann@mail.example.org:0", "port"},
      {"Store", "imaps://ann@mail.example.org:imap", "port"},
      {"Store", "/home/ann/Maildir", "neither maildir:DIR nor an imaps:// or imap:// URL"},
  };
  for (const auto& c : cases) {
    const SettingRow* row = findSetting(c.setting);
    ASSERT_NE(row, nullptr) << c.setting;
    auto got = settingValueProblem(*row, c.value);
    if (!c.problem) {
      EXPECT_FALSE(got) << c.setting << " \"" << c.value << "\": " << got.value_or("");
    } else {
      ASSERT_TRUE(got) << c.setting << " \"" << c.value << "\" was taken";
      EXPECT_NE(got->find(c.problem), std::string::npos) << c.setting << " \"" << c.value << "\": got " << *got;
    }
  }
}

}  // namespace
}  // namespace tollgate
