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
# clean-up of threads runs from DllMain). Every DLL carries its own copy of the
# compiler runtime, so it needs nothing but the system's DLLs.

# name:source-package:needs (comma-separated); "-" for none.
libraries=(
  zlib:zlib:-
  libpng:libpng1.6:zlib
  libjpeg:libjpeg-turbo:-
  sqlite3:sqlite3:-
  onetbb:onetbb:-
  googletest:googletest:-
  headers:-:-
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
# Debian packages (the same ones the Linux build uses); their versions are
# part of the key.
headers_packages=(libfmt-dev libtomlplusplus-dev libqoi-dev)
recipe_headers() {
  mkdir -p "$prefix/include"
  cp -R /usr/include/fmt /usr/include/toml++ /usr/include/qoi.h "$prefix/include/"
}
