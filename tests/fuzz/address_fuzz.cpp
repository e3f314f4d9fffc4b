// The address utilities screening runs on every message: the header reader
// over any header block, address extraction and the address test over any
// text. None may fail or raise an error.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "addin/tollgate_main.h"
#include "core/mail_item.h"
#include "message/address_utils.h"
#include "platform/memory/fake_time.h"
#include "platform/memory/memory_store.h"
#include "platform/memory/scripted_ui.h"
#include "platform/text.h"

using namespace tollgate;
using namespace tollgate::platform;
using namespace tollgate::platform::memory;

namespace {

struct World {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeEventLoop> loop = std::make_shared<FakeEventLoop>(*clock);
  MemoryStore store{*loop};
  TollgateMain tg{Environment{.ui = std::make_shared<ScriptedUi>(), .clock = clock, .loop = loop}};
  std::unique_ptr<CMailItem> item;

  World() {
    tg.addressDelimiters = makeAddressDelimiters();
    item = std::make_unique<CMailItem>(store.addMessage(*store.defaultFolder(olFolderInbox), {.subject = "s"}));
  }
  // The one message's header block, changed in place so that the store
  // does not grow with every input.
  void setHeaders(std::string headers) {
    store.node(olFolderInbox).items.front()->current.transportHeaders = std::move(headers);
  }
};

bool isAddressText(const std::string& address) {
  for (char c : address)
    if (c == ' ' || c == '<' || c == '>' || c == ';' || c == '\r' || c == '\n' || c == '\'') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto& tg = world.tg;

  auto address = tg.extractAddress(text);
  if (!address.empty() && (address.find('@') == std::string::npos || !isAddressText(address))) std::abort();
  if (tg.IsEMailAddress(text) && text.find('@') == std::string::npos) std::abort();

  world.setHeaders(text);
  for (const char* name : {"Return-Path", "X-Failed-Recipients", "Reply-To", "From"}) {
    auto value = tg.getHeader(*world.item, name);
    if (value.find('\r') != std::string::npos) std::abort();
  }
  auto replaced = platform::strReplaceAll(text, "'", "''");
  if (replaced.size() < text.size()) std::abort();
  auto escaped = platform::escapeFilterValue(text);
  if (escaped.size() != text.size() || escaped.find_first_of("'\"") != std::string::npos) std::abort();
  return 0;
}
