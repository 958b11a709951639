#pragma once
// Part of the stand-in's declarations (included by win32/api.h only):
// processes and tokens, version resources, the performance counter, named
// mutexes and the registry.
//
// Processes are a table that tests fill (win32/testctl.h); the calling
// process is always in it, with the path of its own executable. Handles of
// processes, tokens and mutexes live in one table and are closed with
// CloseHandle; a test can count the live ones.
//
// Named mutexes are real across processes: each handle holds an
// open-file-description lock on a file of the session folder, shared while
// the handle is open, so the system releases it when the process ends, also
// when it is killed. Only creation and existence are simulated (no waiting
// or ownership). Names are case-sensitive; "Local\" and an unprefixed name
// are the same session namespace.
//
// The registry is real across processes too: a file in the session folder,
// read and rewritten whole under a lock by every call. Key paths and value
// names compare ignoring ASCII case; a handle keeps the access it was
// opened with, and a call that needs another access fails with
// ERROR_ACCESS_DENIED. Only HKEY_CURRENT_USER exists.

// kernel32: processes and handles
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;

HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
HANDLE WINAPI GetCurrentProcess();
BOOL WINAPI CloseHandle(HANDLE handle);
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size);

// advapi32: tokens
inline constexpr DWORD TOKEN_QUERY = 0x0008;

enum TOKEN_INFORMATION_CLASS { TokenElevation = 20 };

struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};
static_assert(sizeof(TOKEN_ELEVATION) == 4);

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token);
BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD length,
                                PDWORD return_length);

// version: the VS_VERSIONINFO block of an executable. VerQueryValueW parses
// the block's nodes within their declared lengths and returns a value's
// pointer and its declared length as the real call does: a malformed block
// can declare a value longer than what is left of the block, so callers
// clamp what they read.
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR filename, LPDWORD handle);
BOOL WINAPI GetFileVersionInfoW(LPCWSTR filename, DWORD handle, DWORD length, LPVOID data);
BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, PUINT length);

// kernel32: named mutexes
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);

// kernel32: the performance counter (10 MHz unless a test sets another
// frequency)
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// advapi32: the registry
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001)))))

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

inline constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result);
LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name, DWORD options,
                               REGSAM desired, const LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                               LPDWORD disposition);
LSTATUS WINAPI RegCloseKey(HKEY key);
LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD data_bytes);
LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD data_bytes);
LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR value_name);
LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value_name, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD data_bytes);
