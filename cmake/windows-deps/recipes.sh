# Recipes of the libraries the Windows build links, built from Debian's own
# source packages with MinGW-w64. Sourced by scripts/windows-deps, which
# fetches the sources and calls each recipe with:
#   $src     the unpacked source package (Debian's patches applied)
#   $work    an empty build folder
#   $prefix  an empty install folder; its lib/ and include/ are what the
#            Windows preset finds
#   $needs_root  a folder whose prefix/<library> are the libraries it needs
#   $jobs    parallel jobs
# A recipe's text is part of its cache key: editing it rebuilds that library
# and the libraries that need it.
#
# Static libraries, except oneTBB: it supports only a DLL on Windows (its
# clean-up of threads runs from DllMain), and Qt, whose LGPL asks that a user
# can replace its DLLs. oneTBB's DLL carries its own copy of the compiler
# runtime; Qt's DLLs share the runtime's DLLs, which qtbase installs beside
# them.

# name:source-package:needs (comma-separated); "-" for none.
libraries=(
  zlib:zlib:-
  libpng:libpng1.6:zlib
  libjpeg:libjpeg-turbo:-
  sqlite3:sqlite3:-
  onetbb:onetbb:-
  googletest:googletest:-
  headers:-:-
  qtbase:qt6-base:-
  qtdeclarative:qt6-declarative:qtbase
)
# Libraries whose build is long enough to want every job to itself.
large_libraries=(qtbase qtdeclarative)

# Debian packages of the build machine whose versions are part of a
# library's key: files are copied from them, or their tools run in the build.
declare -A host_packages=(
  [headers]="libfmt-dev libtomlplusplus-dev libqoi-dev"
  [qtbase]="qt6-base-dev qt6-base-dev-tools"
  [qtdeclarative]="qt6-declarative-dev qt6-declarative-dev-tools qt6-shader-baker qt6-shadertools-dev"
)

# Configures $src into $work for Windows; extra arguments are cache entries.
cmake_configure() {
  cmake -S "$src" -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DROZIV_WINDOWS_DEPS="$needs_root" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

cmake_build_install() {
  cmake --build "$work" -j "$jobs"
  cmake --install "$work"
}

recipe_zlib() {
  # Only the static library: the shared one needs resource files the
  # Debian source leaves out.
  cmake_configure
  cmake --build "$work" -j "$jobs" --target zlibstatic
  install -D -m 644 "$work/libzlibstatic.a" "$prefix/lib/libz.a"
  install -D -m 644 -t "$prefix/include" "$src/zlib.h" "$work/zconf.h"
}

recipe_libpng() {
  cmake_configure -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
  cmake_build_install
}

recipe_libjpeg() {
  # The 6.2 interface, as Debian's libjpeg62-turbo; SIMD through nasm.
  cmake_configure -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON
  cmake_build_install
}

recipe_sqlite3() {
  # The amalgamation is generated on the build machine (tclsh and host tools
  # such as lemon), then compiled for Windows.
  (cd "$work" && "$src/configure" --disable-tcl --disable-readline >configure.log && make -j "$jobs" sqlite3.c)
  src="$recipes_dir/sqlite3" work="$work/windows" cmake_configure -DAMALGAMATION_DIR="$work"
  work="$work/windows" cmake_build_install
}

recipe_onetbb() {
  cmake_configure -DBUILD_SHARED_LIBS=ON -DCMAKE_SHARED_LINKER_FLAGS=-static \
    -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF
  cmake_build_install
}

recipe_googletest() {
  cmake_configure -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  cmake_build_install
}

# Header-only libraries and the QOI header, from the build machine's own
# Debian packages (the same ones the Linux build uses).
recipe_headers() {
  mkdir -p "$prefix/include"
  cp -R /usr/include/fmt /usr/include/toml++ /usr/include/qoi.h "$prefix/include/"
}

# Qt 6 for the history window: Core and Gui with the windows platform plugin
# (and offscreen, for pictures without a display), shared, built with the
# host tools of Debian's Qt of the same version (QT_HOST_PATH). Only what the
# window needs; FreeType and HarfBuzz bundled (the offscreen plugin draws
# text through FreeType). Direct2D is left out: its platform plugin is not
# used, and without it the DirectWrite font database is not built, so the
# GDI one is used. Debian's source lacks the tablet library's header, so
# tablet support is compiled only when that header exists.
recipe_qtbase() {
  local win=$src/src/plugins/platforms/windows
  sed -i 's|^qt_internal_extend_target(QWindowsIntegrationPlugin CONDITION QT_FEATURE_tabletevent$|qt_internal_extend_target(QWindowsIntegrationPlugin CONDITION QT_FEATURE_tabletevent AND EXISTS ${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h\n    DEFINES QT_WINDOWS_WINTAB|' \
    "$win/CMakeLists.txt"
  grep -q QT_WINDOWS_WINTAB "$win/CMakeLists.txt"
  sed -i 's/QT_CONFIG(tabletevent)/(QT_CONFIG(tabletevent) \&\& defined(QT_WINDOWS_WINTAB))/' \
    "$win"/qwindowscontext.cpp "$win"/qwindowspointerhandler.cpp "$win"/qwindowspointerhandler.h
  cmake_configure -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_testlib=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
    -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_harfbuzz=ON -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_zstd=OFF
  cmake_build_install
  # Qt's DLLs need the compiler's runtime DLLs beside them.
  install -m 644 -t "$prefix/bin" \
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll \
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
  mkdir -p "$prefix/licenses/qtbase" "$prefix/licenses/mingw-w64-runtime"
  cp "$src"/LICENSES/*.txt "$prefix/licenses/qtbase/"
  cp "$src/debian/copyright" "$prefix/licenses/qtbase/debian-copyright"
  cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$prefix/licenses/mingw-w64-runtime/gcc-runtime-copyright"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$prefix/licenses/mingw-w64-runtime/mingw-w64-copyright"
}

# Where Debian's qtdeclarative tarballs are not served, the same version's
# upstream source, kept beside the project, once its checksum matches.
qtdeclarative_archive_sha256=45649d84c85df3e6ea6c4943c9551f518c1c62e2120a4a37c62627a594071179
fallback_source_qtdeclarative() {
  local dir=$1 archive=${ROZIV_QTDECLARATIVE_ARCHIVE:-} up=$root
  # shared/deps beside the clone, or beside a folder above it (worktrees).
  while [ -z "$archive" ] && [ "$up" != / ]; do
    up=$(dirname "$up")
    [ -f "$up/shared/deps/qtdeclarative-everywhere-src-6.4.2-notests.tar.xz" ] &&
      archive=$up/shared/deps/qtdeclarative-everywhere-src-6.4.2-notests.tar.xz
  done
  [ -n "$archive" ] && [ -f "$archive" ] || { echo "no qtdeclarative archive (ROZIV_QTDECLARATIVE_ARCHIVE)"; return 1; }
  echo "$qtdeclarative_archive_sha256  $archive" | sha256sum -c --quiet - || return 1
  tar -xJf "$archive" -C "$dir"
  echo "6.4.2 (upstream archive)" >"$dir/.version"
}

# Qt Quick and what it needs (Qml, QmlModels, WorkerScript), without the
# modules the window does not import (controls, dialogs, layouts, shapes,
# particles, labs) and without tools: the host's qmlcachegen,
# qmltyperegistrar and qsb (Debian's qt6-shader-baker) come through
# QT_HOST_PATH. The shader tools' CMake package must be found too, or Quick is
# silently left out, so its absence fails the build.
recipe_qtdeclarative() {
  sed -i -E '/^[[:space:]]*add_subdirectory\((quicklayouts|quicktemplates2|quickcontrols2impl|quickcontrols2|quickdialogs2|quicknativestyle|quickshapes|labs)\)/d' \
    "$src/src/CMakeLists.txt"
  cmake -S "$src" -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$needs_root/prefix/qtbase/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" -DROZIV_WINDOWS_DEPS="$needs_root" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_qml_devtools=OFF -DFEATURE_qml_network=OFF -DFEATURE_qml_debug=OFF \
    -DFEATURE_quick_particles=OFF
  grep -q '^QT_FEATURE_qml_animation:INTERNAL=ON' "$work/CMakeCache.txt"
  cmake_build_install
  [ -f "$prefix/lib/cmake/Qt6Quick/Qt6QuickConfig.cmake" ] || { echo "Qt Quick was not built" >&2; return 1; }
  mkdir -p "$prefix/licenses/qtdeclarative"
  cp "$src"/LICENSES/*.txt "$prefix/licenses/qtdeclarative/"
}
