// GMime's objects and strings, owned, for the files of this adapter that
// speak GMime. Getters such as get_from or get_subject lend what they
// return; only what a call creates goes into these holders.
#pragma once

#include <gmime/gmime.h>

#include <memory>

namespace tollgate::platform::store_common {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObj = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFree>;

struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

inline bool isType(GMimeObject* part, const char* type, const char* subtype) {
  auto* contentType = g_mime_object_get_content_type(part);
  return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

}  // namespace tollgate::platform::store_common
