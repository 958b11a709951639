# The Windows build (preset `windows`, toolchain cmake/mingw-w64.cmake): the
# libraries that scripts/windows-deps built from Debian's sources, and the
# header-only ones that stand in for the Linux build's packages.

if(NOT ROZIV_WINDOWS_DEPS)
  message(FATAL_ERROR "the Windows build needs ROZIV_WINDOWS_DEPS (use the `windows` preset)")
endif()
set(ROZIV_WINDOWS_HEADERS ${ROZIV_WINDOWS_DEPS}/prefix/headers/include)
if(NOT EXISTS ${ROZIV_WINDOWS_HEADERS}/fmt/format.h)
  message(FATAL_ERROR "the Windows libraries are not built in ${ROZIV_WINDOWS_DEPS}: run scripts/windows-deps")
endif()

# What /usr/include is to the Linux build: fmt, toml++ and the QOI header.
include_directories(SYSTEM ${ROZIV_WINDOWS_HEADERS})

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)

# roziv_windows_runtime(target): copies the DLLs a program needs (oneTBB's)
# beside it after every link, so it runs from its build folder.
function(roziv_windows_runtime target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS)
endfunction()
