#pragma once
// The one header through which the Windows layer reaches Win32. On Windows it
// is the system's own headers; elsewhere it is the in-process stand-in of
// win32/api.h, which declares the same names with the same types, so code
// written against it compiles unchanged for Windows.
//
// Rules for code that includes it: wide strings are `WCHAR` buffers built by
// `d2idu::to_wide` (never L"" literals), and every constant or structure used
// must exist under the same name in the real headers.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#else
#include "win32/api.h"
#endif
