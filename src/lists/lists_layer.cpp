#include "lists/lists_layer.h"

#include "platform/text.h"

namespace tollgate {

// The lists' hooks call up through the virtual members: they run only
// after construction, when the whole main object exists.
ListsLayer::ListsLayer(platform::Environment env)
    : SettingsLayer(std::move(env)),
      lists_({this->env().database, this->env().ui, [this] { return isQuarantineView(); },
              [this](const std::string& address) { return isOwnAddress(address); },
              [this] { return this->env().clock ? platform::formatDate(this->env().clock->today()) : std::string(); }}) {}

}  // namespace tollgate
