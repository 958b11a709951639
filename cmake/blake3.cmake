# The reference BLAKE3 C implementation, compiled from the sources that the
# Debian package librust-blake3-dev installs. Its dispatcher picks the SIMD
# code at run time, so every x86-64 variant is built in.
file(GLOB BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_DIRS ORDER DESCENDING)
list(GET BLAKE3_DIRS 0 BLAKE3_DIR)
if(NOT EXISTS ${BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found; install librust-blake3-dev")
endif()

if(WIN32)
  set(BLAKE3_ASM_SUFFIX x86-64_windows_gnu.S)
else()
  set(BLAKE3_ASM_SUFFIX x86-64_unix.S)
endif()

add_library(blake3 STATIC
  ${BLAKE3_DIR}/blake3.c
  ${BLAKE3_DIR}/blake3_dispatch.c
  ${BLAKE3_DIR}/blake3_portable.c
  ${BLAKE3_DIR}/blake3_sse2_${BLAKE3_ASM_SUFFIX}
  ${BLAKE3_DIR}/blake3_sse41_${BLAKE3_ASM_SUFFIX}
  ${BLAKE3_DIR}/blake3_avx2_${BLAKE3_ASM_SUFFIX}
  ${BLAKE3_DIR}/blake3_avx512_${BLAKE3_ASM_SUFFIX})
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
