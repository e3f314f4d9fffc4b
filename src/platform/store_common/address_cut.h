// Address lists cut to a size a reader can afford, before the MIME parser
// sees them. Mail to tens of thousands costs its sender nothing; parsing
// every one of those addresses costs the reader far more than the few
// thousand it keeps, so the raw header text is cut first.
//
//   auto cut = cutAddressLists(headerBlock, 5000);
//   if (cut) parse(cut->block);            // else the block as it came
//   cut->cuts[0];                          // {"To", 60000}
//
// A cut falls on the separator after the last mailbox kept, never inside a
// quoted string, a comment, angle brackets or a domain literal, so no kept
// address is split; a group left open by the cut is closed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollgate::platform::store_common {

struct AddressListCut {
  std::string header;   // "To", as the reader names it
  std::size_t named{};  // the mailboxes all its occurrences name
};

struct CutHeaderBlock {
  std::string block;                 // the header block with its long lists cut
  std::vector<AddressListCut> cuts;  // the headers that were cut, in the order first met
};

// The header block (lines ending in LF or CR LF, no body) with each address
// header (From, Sender, Reply-To, To, Cc, Bcc) kept to its first `limit`
// mailboxes, counted over all occurrences of the header; occurrences past
// the limit keep no address. Nothing when no header names more than
// `limit`: the block is read as it is. Every other field is left untouched.
std::optional<CutHeaderBlock> cutAddressLists(std::string_view headerBlock, std::size_t limit);

}  // namespace tollgate::platform::store_common
