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

# roziv_windows_runtime(target): copies the DLLs a program needs (oneTBB's,
# Qt's and the compiler runtime's that Qt's need) beside it after every link,
# so it runs from its build folder; Qt's plugins and QML modules it finds
# through the folder's qt.conf (roziv_windows_qt_conf).
function(roziv_windows_runtime target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> ${ROZIV_QT_RUNTIME_DLLS}
            $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS)
endfunction()

# The build's programs run here under Wine, whose drive Z: is this machine's
# root: a path into the source or build tree that they are given starts with
# it, or Windows takes it relative to the current drive.
set(ROZIV_WINE_ROOT Z:)

# roziv_windows_qt_conf(): a qt.conf in this build folder that points Qt at
# the plugins and QML modules of the Qt prefixes.
function(roziv_windows_qt_conf)
  if(ROZIV_BUILD_UI)
    set(prefix ${ROZIV_WINE_ROOT}${ROZIV_WINDOWS_DEPS}/prefix)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/qt.conf CONTENT
      "[Paths]\nPrefix = ${prefix}/qtbase\nQmlImports = ${prefix}/qtdeclarative/qml\n")
  endif()
endfunction()

# Qt for the history window: qtbase and qtdeclarative, each a prefix of its
# own under ROZIV_WINDOWS_DEPS/prefix. Their build-time tools (moc, rcc,
# qmlcachegen, qsb) run on this machine: Debian's of the same version.
if(ROZIV_BUILD_UI)
  set(ROZIV_QT_PREFIXES ${ROZIV_WINDOWS_DEPS}/prefix/qtbase ${ROZIV_WINDOWS_DEPS}/prefix/qtdeclarative)
  foreach(qt_prefix IN LISTS ROZIV_QT_PREFIXES)
    if(NOT EXISTS ${qt_prefix}/lib/cmake)
      message(FATAL_ERROR "Qt for Windows is not built in ${qt_prefix}: run scripts/windows-deps")
    endif()
  endforeach()
  list(APPEND CMAKE_PREFIX_PATH ${ROZIV_QT_PREFIXES})
  # Qt finds its modules beside Qt6Config.cmake only, unless told of more
  # prefixes: qtdeclarative's are in a prefix of their own.
  set(QT_ADDITIONAL_PACKAGES_PREFIX_PATH ${ROZIV_QT_PREFIXES})
  # Beside the programs, besides the DLLs they link: the compiler runtime's
  # that Qt's DLLs need, and the one of a QML module's plugin that nothing
  # links.
  set(ROZIV_QT_RUNTIME_DLLS ${ROZIV_WINDOWS_DEPS}/prefix/qtbase/bin/libgcc_s_seh-1.dll
      ${ROZIV_WINDOWS_DEPS}/prefix/qtbase/bin/libstdc++-6.dll ${ROZIV_WINDOWS_DEPS}/prefix/qtbase/bin/libwinpthread-1.dll
      ${ROZIV_WINDOWS_DEPS}/prefix/qtdeclarative/bin/Qt6QmlWorkerScript.dll)
  set(QT_HOST_PATH /usr CACHE PATH "Where Qt's build tools for this machine are installed")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake CACHE PATH
      "The CMake packages of Qt's build tools for this machine")
endif()
