// The services a host hands to the system besides the mail client itself.
// Each is an interface of this folder; hosts choose the implementations
// (memory and scripted ones in tests, real ones in the programs).
#pragma once

#include <functional>
#include <memory>

namespace tollgate::platform {

class Ui;
class Clock;
class EventLoop;
class RegistryApi;         // platform/registry_api.h: the settings hive
class DatabaseProvider;    // platform/database.h: opens the contacts database
class HttpClient;          // platform/http.h
class Shell;               // platform/shell.h: opens web links
class Connection;          // platform/database.h: a database connection
class Form;                // platform/ui.h
class Application;         // platform/mail.h

struct Environment {
  std::shared_ptr<Ui> ui;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<EventLoop> loop;
  std::shared_ptr<RegistryApi> registry;
  std::shared_ptr<DatabaseProvider> database;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<Shell> shell;
  // The mail client as asking for it by name gives it: the one running (the
  // client runs once per user). Unset or empty: no mail client to be had.
  std::function<std::shared_ptr<Application>()> mailClient{};
};

}  // namespace tollgate::platform
