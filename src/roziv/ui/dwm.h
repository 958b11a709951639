#pragma once
// The Desktop Window Manager attributes and the monitor DPI call the strip
// uses. The attributes go by number: MinGW-w64's headers, like older SDKs,
// do not name them.

#include "win32/windows.h"

#ifdef _WIN32
#include <shellscalingapi.h>
#endif

namespace roziv::ui::dwm {

inline constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr DWORD WINDOW_CORNER_PREFERENCE = 33;
inline constexpr DWORD SYSTEMBACKDROP_TYPE = 38;
inline constexpr DWORD CORNER_ROUND = 2;               // DWMWCP_ROUND
inline constexpr DWORD BACKDROP_TRANSIENT_WINDOW = 3;  // DWMSBT_TRANSIENTWINDOW, the acrylic backdrop

}  // namespace roziv::ui::dwm
