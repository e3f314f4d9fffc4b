#include "addin/dsn_tollgate.h"

#include <atomic>

namespace tollgate {

using platform::skipOnError;

namespace {
std::atomic<int> designerCount{0};
}

int liveDesigners() { return designerCount.load(); }

dsnTollgate::dsnTollgate(platform::Environment env) : env_(std::move(env)) { ++designerCount; }

dsnTollgate::~dsnTollgate() { --designerCount; }

void dsnTollgate::OnConnection(std::shared_ptr<platform::Application> Application, ConnectMode,
                               const AddInInstance& AddInInst, std::vector<platform::Variant>&) {
  connect(std::move(Application), AddInInst.ProgId);
}

void dsnTollgate::OnDisconnection(DisconnectMode, std::vector<platform::Variant>&) { disconnect(); }

void dsnTollgate::OnAddInsUpdate(std::vector<platform::Variant>&) {}
void dsnTollgate::OnStartupComplete(std::vector<platform::Variant>&) {}
void dsnTollgate::OnBeginShutdown(std::vector<platform::Variant>&) {}

void dsnTollgate::connect(std::shared_ptr<platform::Application> application, const std::string& progId) {
  // A designer connected again shuts that connection down again too.
  closed_ = false;
  oTollgate = std::make_shared<TollgateMain>(env_);
  skipOnError([&] { oTollgate->InitHandler(application, progId); });
  moApp = application;
  // The name space is only touched to make sure the session is logged on.
  if (moApp) skipOnError([&] { moApp->GetNamespace("MAPI"); });
  if (moApp) skipOnError([&] {
    moActiveExplorer.reset();
    moActiveExplorer.object = moApp->ActiveExplorer();
    if (moActiveExplorer)
      moActiveExplorer.subscriptions.push_back(moActiveExplorer->Close().subscribe([this] { moActiveExplorer_Close(); }));
  });
  progId_ = progId;
}

void dsnTollgate::disconnect() {
  if (!closed_) {
    skipOnError([&] {
      if (oTollgate) oTollgate->Tollgate_Close();
    });
    closed_ = true;
  }
  moActiveExplorer.reset();
  oTollgate.reset();
  moApp.reset();
}

// A count that cannot be read stays 0: the closing window is taken for the
// last one, so the add-in shuts down rather than outlive its windows.
void dsnTollgate::moActiveExplorer_Close() {
  int explorers = 0;
  if (moApp) skipOnError([&] { explorers = moApp->ExplorersCount(); });
  if (explorers < 2) disconnect();
}

}  // namespace tollgate
