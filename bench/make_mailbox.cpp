// Writes the screening benchmarks' mailbox for the scripts beside them
// (side-by-side.sh, growth.sh):
//
//   bench_make_mailbox MAILDIR COUNT LISTDIR
//
// MAILDIR gets COUNT unread messages of the mix (screening_mix.h); LISTDIR
// gets approved.txt (one address a line, the approved domain as "@domain")
// and banned-address-words.txt (the words banned in a sender's address).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "screening_mix.h"

namespace {

constexpr int kBannedAddressWords = 250;

void writeLists(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream approved(dir / "approved.txt");
  for (int n = 0; n < bench::kApprovedAddresses - 1; ++n) approved << bench::approvedAddress(n) << '\n';
  approved << bench::kApprovedDomain << '\n';
  std::ofstream banned(dir / "banned-address-words.txt");
  for (const auto& word : bench::otherBannedWords(kBannedAddressWords - 1)) banned << word << '\n';
  banned << bench::kBannedAddressWord << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: %s MAILDIR COUNT LISTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path maildir = argv[1];
  std::filesystem::create_directories(maildir.parent_path());
  bench::writeScreeningMaildir(maildir, std::atoi(argv[2]));
  writeLists(argv[3]);
  return 0;
}
