// dsnTollgate: the add-in designer, the object the mail client creates by
// the ProgID "Tollgate.dsnTollgate" and tells when the add-in is connected
// and disconnected. It owns the one TollgateMain and watches the explorer
// window so that closing the last one shuts the add-in down.
//
//   auto designer = std::make_unique<dsnTollgate>(env);
//   designer->OnConnection(app, ext_cm_Startup, AddInInstance{"Tollgate.dsnTollgate"}, {});
//   ...                                   // events run the add-in
//   designer->OnDisconnection(ext_dm_HostShutdown, {});
//
// Tollgate_Close runs at most once per connection, whichever comes first:
// OnDisconnection or the closing of the last explorer window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "addin/tollgate_main.h"
#include "platform/environment.h"
#include "platform/mail.h"
#include "platform/variant.h"

namespace tollgate {

// How the mail client connected or disconnected the add-in (not read).
enum ConnectMode { ext_cm_AfterStartup = 0, ext_cm_Startup = 1, ext_cm_External = 2, ext_cm_CommandLine = 3 };
enum DisconnectMode { ext_dm_HostShutdown = 0, ext_dm_UserClosed = 1 };

// The mail client's description of the add-in being connected.
struct AddInInstance {
  std::string ProgId;
};

class dsnTollgate {
 public:
  // `env` is handed to the TollgateMain each connection creates.
  explicit dsnTollgate(platform::Environment env);
  ~dsnTollgate();
  dsnTollgate(const dsnTollgate&) = delete;
  dsnTollgate& operator=(const dsnTollgate&) = delete;

  // Creates TollgateMain and runs the whole start-up before returning, then
  // watches the active explorer's Close. Nothing fails out of it.
  void OnConnection(std::shared_ptr<platform::Application> Application, ConnectMode connectMode,
                    const AddInInstance& AddInInst, std::vector<platform::Variant>& custom);
  // Shuts the add-in down (unless that happened already) and lets go of it.
  void OnDisconnection(DisconnectMode removeMode, std::vector<platform::Variant>& custom);
  void OnAddInsUpdate(std::vector<platform::Variant>& custom);
  void OnStartupComplete(std::vector<platform::Variant>& custom);
  void OnBeginShutdown(std::vector<platform::Variant>& custom);

  // The explorer's Close: with no other explorer window left, disconnects.
  void moActiveExplorer_Close();

  // The main object while connected; null otherwise.
  std::shared_ptr<TollgateMain> oTollgate;

  bool closed() const { return closed_; }
  const std::string& progId() const { return progId_; }

 private:
  void connect(std::shared_ptr<platform::Application> application, const std::string& progId);
  void disconnect();

  platform::Environment env_;
  std::shared_ptr<platform::Application> moApp;
  EventMember<platform::Explorer> moActiveExplorer;
  bool closed_ = false;
  std::string progId_;
};

// Designers alive now, for DllCanUnloadNow.
int liveDesigners();

}  // namespace tollgate
