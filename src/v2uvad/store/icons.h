#pragma once
// The store's application icons: one PNG per executable file name, kept in
// `app_icons` under the name's full Unicode lower case, so any casing of a
// name finds its icon. The store also keeps the set of names that have a row
// (`icon_names`), filled at open and grown by every save; no icon is ever
// deleted, so the set never names an icon the table lacks.
//
// Threads: the ClipStore methods (store.h) from any thread: a save under the
// writer mutex then the icon-name mutex, a lookup under the icon-name mutex
// only, a load on a pooled read connection. `icon_key` is pure.

#include <string>
#include <string_view>

namespace v2uvad {

// The full Unicode lower case of `exe_name`. Bytes that are not well-formed
// UTF-8 are kept as they are.
std::string icon_key(std::string_view exe_name);

}  // namespace v2uvad
