// The crash points of the program people run: nothing. Weak, and alone in
// its file, so that the crash-test build's definition replaces it at link
// time and no adapter needs building twice.
#include "platform/crash_points.h"

namespace tollgate::platform {

__attribute__((weak)) void crashPoint(const char*) {}

}  // namespace tollgate::platform
