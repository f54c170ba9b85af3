# Checks where an install puts its files. Run with cmake -P:
#
#   -DMODE=prefix -DBUILD_DIR=<built tree> -DWORK_DIR=<scratch>
#       installs the built tree with --prefix <scratch>/prefix; every file of
#       install_manifest.txt must lie under that prefix, the service's data
#       files among them.
#   -DMODE=usr -DSOURCE_DIR=<project> -DBLST_DIR=<blst> -DWORK_DIR=<scratch>
#       configures the project with the prefix /usr (nothing is built) and
#       installs its data files with DESTDIR=<scratch>/dest: the paths must be
#       the system's own.
cmake_minimum_required(VERSION 3.20)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  if(NOT rc EQUAL 0)
    fail("command failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

function(read_manifest file out)
  if(NOT EXISTS "${file}")
    fail("no install manifest at ${file}")
  endif()
  file(STRINGS "${file}" lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

if(MODE STREQUAL "prefix")
  set(prefix "${WORK_DIR}/prefix")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
  read_manifest("${BUILD_DIR}/install_manifest.txt" files)
  foreach(f IN LISTS files)
    string(FIND "${f}" "${prefix}/" at)
    if(NOT at EQUAL 0)
      fail("installed outside the prefix ${prefix}: ${f}")
    endif()
  endforeach()
  foreach(want IN ITEMS
          share/dbus-1/system.d/com.korvane.ko210.conf
          share/dbus-1/system-services/com.korvane.ko210.service
          lib/systemd/system/ko210.service
          etc/korvane/ko210/com.korvane.ko210.devconf.example
          lib/tmpfiles.d/ko210.conf
          sbin/ko210-service)
    if(NOT "${prefix}/${want}" IN_LIST files)
      fail("${want} was not installed under the prefix; installed:\n${files}")
    endif()
  endforeach()
  # The match-on-host stores: made at boot, writable by the hardened unit.
  file(STRINGS "${prefix}/lib/tmpfiles.d/ko210.conf" entries REGEX "^d ")
  if(NOT entries STREQUAL "d /etc/kofingers 0700 root root -;d /etc/kofingeralg 0700 root root -")
    fail("tmpfiles.d entries: ${entries}")
  endif()
  file(STRINGS "${prefix}/lib/systemd/system/ko210.service" writable REGEX "^ReadWritePaths=")
  if(NOT writable STREQUAL "ReadWritePaths=/etc/korvane/ko210 -/etc/kofingers -/etc/kofingeralg")
    fail("unit: ${writable}")
  endif()
elseif(MODE STREQUAL "usr")
  set(tree "${WORK_DIR}/build")
  set(dest "${WORK_DIR}/dest")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${tree}" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr
      -DKO_BLST_DIR=${BLST_DIR} -DKO_BUILD_TESTS=OFF -DKO_BUILD_BENCH=OFF)
  set(ENV{DESTDIR} "${dest}")
  run(${CMAKE_COMMAND} --install "${tree}" --component service-data)
  unset(ENV{DESTDIR})
  read_manifest("${tree}/install_manifest_service-data.txt" files)

  # systemd's own unit directory when it says one, else the usual one.
  set(unit_dir "/usr/lib/systemd/system")
  find_program(pkg_config pkg-config)
  if(pkg_config)
    execute_process(COMMAND ${pkg_config} --variable=systemdsystemunitdir systemd
                    RESULT_VARIABLE rc OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND said)
      set(unit_dir "${said}")
    endif()
  endif()
  set(tmpfiles_dir "/usr/lib/tmpfiles.d")
  if(pkg_config)
    execute_process(COMMAND ${pkg_config} --variable=tmpfilesdir systemd
                    RESULT_VARIABLE rc OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND said)
      set(tmpfiles_dir "${said}")
    endif()
  endif()
  file(STRINGS "${tree}/CMakeCache.txt" project_line REGEX "^CMAKE_PROJECT_NAME:")
  string(REGEX REPLACE "^[^=]*=" "" project "${project_line}")
  set(expected
      "/usr/share/dbus-1/system.d/com.korvane.ko210.conf"
      "/usr/share/dbus-1/system-services/com.korvane.ko210.service"
      "${unit_dir}/ko210.service"
      "${tmpfiles_dir}/ko210.conf"
      "/etc/korvane/ko210/com.korvane.ko210.devconf.example"
      "/usr/share/doc/${project}/README.md")
  list(SORT expected)
  list(SORT files)
  # The manifest names the paths without DESTDIR; the files themselves, and
  # nothing else, are under DESTDIR.
  file(GLOB_RECURSE written LIST_DIRECTORIES false RELATIVE "${dest}" "${dest}/*")
  list(TRANSFORM written PREPEND "/")
  list(SORT written)
  foreach(got IN ITEMS files written)
    if(NOT ${got} STREQUAL expected)
      string(REPLACE ";" "\n  " seen "${${got}}")
      string(REPLACE ";" "\n  " want "${expected}")
      fail("${got}:\n  ${seen}\nexpected:\n  ${want}")
    endif()
  endforeach()
else()
  fail("MODE must be prefix or usr")
endif()
