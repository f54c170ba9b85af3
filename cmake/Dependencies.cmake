# External libraries. Everything comes from Debian packages except blst,
# which scripts/setup-deps.sh builds from its published sources into
# KO_BLST_DIR (a directory holding include/blst.h and lib/libblst.a).

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GLIB2 REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto>=3.0)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)

find_path(B2_INCLUDE_DIR blake2.h REQUIRED)
find_library(B2_LIBRARY NAMES b2 REQUIRED)
add_library(ko::b2 UNKNOWN IMPORTED)
set_target_properties(ko::b2 PROPERTIES IMPORTED_LOCATION "${B2_LIBRARY}"
                                        INTERFACE_INCLUDE_DIRECTORIES "${B2_INCLUDE_DIR}")

set(KO_BLST_DIR "${CMAKE_BINARY_DIR}/_deps/blst" CACHE PATH "Directory of the blst build (include/, lib/)")
find_path(BLST_INCLUDE_DIR blst.h PATHS "${KO_BLST_DIR}/include" NO_DEFAULT_PATH)
find_library(BLST_LIBRARY NAMES blst PATHS "${KO_BLST_DIR}/lib" NO_DEFAULT_PATH)
if(NOT BLST_INCLUDE_DIR OR NOT BLST_LIBRARY)
  message(FATAL_ERROR "blst not found under ${KO_BLST_DIR}: run scripts/setup-deps.sh first "
                      "or pass -DKO_BLST_DIR=<dir>")
endif()
add_library(ko::blst STATIC IMPORTED)
set_target_properties(ko::blst PROPERTIES IMPORTED_LOCATION "${BLST_LIBRARY}"
                                          INTERFACE_INCLUDE_DIRECTORIES "${BLST_INCLUDE_DIR}")

find_program(GDBUS_CODEGEN gdbus-codegen REQUIRED)

if(KO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
  find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
  find_program(DBUS_DAEMON dbus-daemon)
endif()
if(KO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # The accuracy benchmark reads real prints from PNG files.
  find_package(PNG REQUIRED)
endif()
