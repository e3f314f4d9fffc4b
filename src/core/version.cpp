// The add-in's name and version texts, and the probe of the mail client's
// version.
#include <cstdlib>

#include "core/core_layer.h"
#include "core/product.h"

namespace tollgate {

namespace {

std::string olVersionName(double version) {
  if (version < 8.5) return "97";
  if (version < 9) return "98";
  if (version < 10) return "2000";
  return "2002";
}

}  // namespace

std::string CoreLayer::getVersionString() const {
  std::string text = product::kReleaseText;
  if (std::atoi(product::kPatchLevel) > 0) text += std::string(" - patch: ") + product::kPatchLevel;
  return text;
}

std::string CoreLayer::getName() const { return product::kAddinName; }

// The platform's items carry no version of their own: the item is made,
// stored and dropped as the mail client's version probe does, and the
// version is the one of the object model the platform reproduces.
platform::Variant CoreLayer::CheckOLVersion() {
  // Asked for by name, the mail client is the one already running.
  auto application = oApp ? oApp.object : (env().mailClient ? env().mailClient() : nullptr);
  if (!application) throw platform::Error(platform::errors::kCannotCreateObject, "ActiveX component can't create object");
  auto probe = application->CreateItem(platform::olMailItem);
  probe->Save();
  double version = product::kObjectModelVersion;
  probe->Delete();
  return olVersionName(version);
}

}  // namespace tollgate
