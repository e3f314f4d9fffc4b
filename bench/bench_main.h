// The main object as start-up leaves it over a Maildir, for the benchmarks
// that screen real files: folders found, caches made, settings as
// installed with learn mode on.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "addin/tollgate_main.h"
#include "platform/event_loop.h"
#include "platform/maildir/maildir_store.h"
#include "platform/memory/memory_registry.h"
#include "platform/memory/scripted_ui.h"
#include "platform/sqlite/sqlite_database.h"
#include "support/wired_main.h"

namespace bench {

struct BenchMain {
  explicit BenchMain(const std::filesystem::path& root)
      : store(loop, {.root = root, .senderAddress = "Bob Stone <bob@example.net>", .log = [](const std::string&) {}}),
        tg(tollgate::platform::Environment{
            .ui = std::make_shared<tollgate::platform::memory::ScriptedUi>(),
            .clock = std::make_shared<tollgate::platform::SystemClock>(),
            .loop = std::shared_ptr<tollgate::platform::EventLoop>(&loop, [](tollgate::platform::EventLoop*) {}),
            .registry = std::make_shared<tollgate::platform::memory::MemoryRegistry>(),
            .database = std::make_shared<tollgate::platform::sqlite::SqliteDatabaseProvider>(),
            .http = {},
            .shell = {},
            .mailClient = {}}) {
    tollgate::testing::wireToStore(tg, store.application());
    // As the start-up connects it: the scan batches its saves through it.
    tg.oMAPIUtils = tg.oApp->CreateMailUtilities();
    tg.prop_TollgateOn = 1;
    tg.prop_LearnMode = 1;
    tg.prop_Codeword = "PUMPKIN";
    tg.prop_QuarantineExpiresInDays = 3;
    tg.prop_DeleteIfToOrFromEmpty = 1;
    tg.prop_DeleteIfToAndFromEqual = 1;
    tg.prop_delLonger = 1;
    tg.prop_delLongerThen = 50;
    tg.prop_LastRun = "2026-01-01";
  }

  tollgate::platform::PollEventLoop loop;
  tollgate::platform::maildir::MaildirStore store;
  tollgate::TollgateMain tg;
};

}  // namespace bench
