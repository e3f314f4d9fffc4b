/*
 * Builds the main object, passing the environment down to its update layer.
 */
#include "addin/tollgate_main.h"

namespace tollgate {

TollgateMain::TollgateMain(platform::Environment env) : UpdateLayer(std::move(env)) {}

TollgateMain::~TollgateMain() = default;

}  // namespace tollgate
