# Checks where an install puts its files. Run with cmake -P:
#
#   -DMODE=prefix -DBUILD_DIR=<built tree> -DWORK_DIR=<scratch> -DINTERFACE_XML=<file>
#       installs the built tree with --prefix <scratch>/prefix; every file of
#       install_manifest.txt must lie under that prefix, the service's data
#       files among them, and the installed interface description must be
#       INTERFACE_XML, the one the service is built from. The installed unit
#       and tmpfiles.d entry must make the match-on-host stores and the
#       unit's writable paths agree with them (expect_stores), and
#       systemd-analyze verify, where it is found, must pass the unit.
#   -DMODE=configure-usr -DSOURCE_DIR=<project> -DBLST_DIR=<blst> -DTREE=<dir>
#       configures the project into TREE with the prefix /usr (nothing is
#       built), for the two modes below.
#   -DMODE=usr -DTREE=<dir> -DWORK_DIR=<scratch>
#       installs TREE's data files with DESTDIR=<scratch>/dest: the paths must
#       be the system's own.
#   -DMODE=usr-prefix -DTREE=<dir> -DWORK_DIR=<scratch>
#       installs TREE's data files with --prefix <scratch>/prefix: every file
#       must land under that prefix, and the unit and the activation file
#       must name the service binary there. DESTDIR=<scratch>/catch catches
#       whatever a faulty install writes elsewhere, so that the real system
#       is never written to.
#   -DMODE=uninstall -DBUILD_DIR=<built tree> -DWORK_DIR=<scratch>
#       installs the built tree with --prefix <scratch>/prefix, puts what an
#       administrator and the service make beside the installed files (the
#       configuration, a finger record, the keys, a program of another
#       package), and runs the target "uninstall": exactly the listed files
#       must go. Then the same for an install with DESTDIR=<scratch>/stage,
#       when none of the listed paths exists on the real system.
#   -DMODE=two-owners -DSOURCE_DIR=<project> -DBLST_DIR=<blst> -DWORK_DIR=<scratch>
#       configures a fresh tree as configure-usr does, installs its data files
#       as another user first, then as the tree's owner, with --prefix and
#       with DESTDIR: every install must succeed and write where it was told.
#       Run as root, the tree is given to an unprivileged user (uid 65534)
#       and the first install is root's; afterwards nothing in the tree may
#       be anyone else's. Run as another user, who cannot change owners,
#       whatever the first install wrote into the tree is made read-only
#       before the second.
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

# The files below DIR, as absolute paths with DIR cut off ("/usr/...").
function(files_below dir out)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(TRANSFORM found PREPEND "/")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(expect_same what got expected)
  list(SORT got)
  list(SORT expected)
  if(NOT got STREQUAL expected)
    string(REPLACE ";" "\n  " seen "${got}")
    string(REPLACE ";" "\n  " want "${expected}")
    fail("${what}:\n  ${seen}\nexpected:\n  ${want}")
  endif()
endfunction()

# The line of FILE that starts with KEY=, without the key.
function(value_of file key out)
  file(STRINGS "${file}" lines REGEX "^${key}=")
  string(REGEX REPLACE "^${key}=" "" lines "${lines}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The unit or the activation file FILE names, under KEY, the service binary
# of the prefix PREFIX.
function(expect_binary file key prefix)
  value_of("${file}" ${key} exec)
  if(NOT exec STREQUAL "${prefix}/sbin/ko210-service")
    fail("${file}: ${key}=${exec}, the binary is ${prefix}/sbin/ko210-service")
  endif()
endfunction()

# The match-on-host stores, made at boot by the tmpfiles.d entry TMPFILES and
# at every start by the unit UNIT (as its configuration directories, before
# systemd sets up the service's view of the file system), both private to
# root. The unit's writable paths are its configuration directory and those
# stores, each one that must exist: a path missing when the unit starts
# would stay read-only for the service until it restarts.
set(stores /etc/kofingers /etc/kofingeralg)
function(expect_stores tmpfiles unit)
  file(STRINGS "${tmpfiles}" entries REGEX "^d ")
  set(made "")
  foreach(store IN LISTS stores)
    list(APPEND made "d ${store} 0700 root root -")
  endforeach()
  expect_same("tmpfiles.d entries" "${entries}" "${made}")
  value_of("${unit}" ConfigurationDirectory made)
  separate_arguments(made UNIX_COMMAND "${made}")
  list(TRANSFORM made PREPEND "/etc/")
  expect_same("stores the unit makes (ConfigurationDirectory=)" "${made}" "${stores}")
  value_of("${unit}" ConfigurationDirectoryMode mode)
  if(NOT mode STREQUAL "0700")
    fail("unit: ConfigurationDirectoryMode=${mode}, the stores are 0700")
  endif()
  value_of("${unit}" ReadWritePaths writable)
  separate_arguments(writable UNIX_COMMAND "${writable}")
  expect_same("unit: ReadWritePaths=" "${writable}" "/etc/korvane/ko210;${stores}")
endfunction()

# systemd's own check of the unit FILE, where systemd-analyze is found: no
# warning about it, and the binary it names is there.
function(verify_unit file)
  find_program(analyze systemd-analyze)
  if(NOT analyze)
    message("systemd-analyze verify left out: no systemd-analyze here")
    return()
  endif()
  execute_process(COMMAND ${analyze} verify "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  get_filename_component(name "${file}" NAME)
  if(NOT rc EQUAL 0 OR "${out}${err}" MATCHES "${name}")
    fail("systemd-analyze verify ${file} (${rc}):\n${out}${err}")
  endif()
endfunction()

# The service's data files, relative to the prefix when it is not /usr.
set(data_files
    share/dbus-1/system.d/com.korvane.ko210.conf
    share/dbus-1/interfaces/com.korvane.ko210.fprint.xml
    share/dbus-1/system-services/com.korvane.ko210.service
    lib/systemd/system/ko210.service
    lib/tmpfiles.d/ko210.conf
    etc/korvane/ko210/com.korvane.ko210.devconf.example)

function(configure_usr_tree tree)
  file(REMOVE_RECURSE "${tree}")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${tree}" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr
      -DKO_BLST_DIR=${BLST_DIR} -DKO_BUILD_TESTS=OFF -DKO_BUILD_BENCH=OFF)
endfunction()

if(MODE STREQUAL "configure-usr")
  configure_usr_tree("${TREE}")
  return()
endif()

# A run cut short may have left read-only entries behind.
if(EXISTS "${WORK_DIR}")
  execute_process(COMMAND chmod -R u+w "${WORK_DIR}")
endif()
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
  foreach(want IN LISTS data_files ITEMS sbin/ko210-service)
    if(NOT "${prefix}/${want}" IN_LIST files)
      fail("${want} was not installed under the prefix; installed:\n${files}")
    endif()
  endforeach()
  expect_stores("${prefix}/lib/tmpfiles.d/ko210.conf" "${prefix}/lib/systemd/system/ko210.service")
  expect_binary("${prefix}/lib/systemd/system/ko210.service" ExecStart "${prefix}")
  verify_unit("${prefix}/lib/systemd/system/ko210.service")
  file(READ "${INTERFACE_XML}" built)
  file(READ "${prefix}/share/dbus-1/interfaces/com.korvane.ko210.fprint.xml" installed)
  if(NOT installed STREQUAL built)
    fail("the installed interface description is not ${INTERFACE_XML}")
  endif()
elseif(MODE STREQUAL "usr")
  set(dest "${WORK_DIR}/dest")
  set(ENV{DESTDIR} "${dest}")
  run(${CMAKE_COMMAND} --install "${TREE}" --component service-data)
  unset(ENV{DESTDIR})
  read_manifest("${TREE}/install_manifest_service-data.txt" files)

  # systemd's own directories when it says them, else the usual ones.
  set(unit_dir "/usr/lib/systemd/system")
  set(tmpfiles_dir "/usr/lib/tmpfiles.d")
  find_program(pkg_config pkg-config)
  if(pkg_config)
    foreach(pair IN ITEMS "unit_dir=systemdsystemunitdir" "tmpfiles_dir=tmpfilesdir")
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 var)
      list(GET pair 1 name)
      execute_process(COMMAND ${pkg_config} --variable=${name} systemd
                      RESULT_VARIABLE rc OUTPUT_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0 AND said)
        set(${var} "${said}")
      endif()
    endforeach()
  endif()
  file(STRINGS "${TREE}/CMakeCache.txt" project_line REGEX "^CMAKE_PROJECT_NAME:")
  string(REGEX REPLACE "^[^=]*=" "" project "${project_line}")
  set(expected
      "/usr/share/dbus-1/system.d/com.korvane.ko210.conf"
      "/usr/share/dbus-1/interfaces/com.korvane.ko210.fprint.xml"
      "/usr/share/dbus-1/system-services/com.korvane.ko210.service"
      "${unit_dir}/ko210.service"
      "${tmpfiles_dir}/ko210.conf"
      "/etc/korvane/ko210/com.korvane.ko210.devconf.example"
      "/usr/share/doc/${project}/README.md")
  # The manifest names the paths without DESTDIR; the files themselves, and
  # nothing else, are under DESTDIR.
  expect_same("manifest" "${files}" "${expected}")
  files_below("${dest}" written)
  expect_same("written below DESTDIR" "${written}" "${expected}")
  expect_binary("${dest}${unit_dir}/ko210.service" ExecStart /usr)
elseif(MODE STREQUAL "usr-prefix")
  set(prefix "${WORK_DIR}/prefix")
  set(catch "${WORK_DIR}/catch")
  set(ENV{DESTDIR} "${catch}")
  run(${CMAKE_COMMAND} --install "${TREE}" --component service-data --prefix "${prefix}")
  unset(ENV{DESTDIR})
  read_manifest("${TREE}/install_manifest_service-data.txt" files)
  file(STRINGS "${TREE}/CMakeCache.txt" project_line REGEX "^CMAKE_PROJECT_NAME:")
  string(REGEX REPLACE "^[^=]*=" "" project "${project_line}")
  set(expected ${data_files} "share/doc/${project}/README.md")
  list(TRANSFORM expected PREPEND "${prefix}/")
  expect_same("manifest of an install with --prefix ${prefix}" "${files}" "${expected}")
  files_below("${catch}" written)
  expect_same("written" "${written}" "${expected}")
  expect_binary("${catch}${prefix}/lib/systemd/system/ko210.service" ExecStart "${prefix}")
  expect_binary("${catch}${prefix}/share/dbus-1/system-services/com.korvane.ko210.service" Exec "${prefix}")
elseif(MODE STREQUAL "uninstall")
  # What the install does not own, beside what it put down: the
  # administrator's configuration and keys, the service's records, and a
  # file of another package in a directory the install writes to.
  function(plant dir out)
    set(made "")
    foreach(name IN ITEMS com.korvane.ko210.devconf templatestore.key device-secrets storage/alice/0)
      file(WRITE "${dir}/${name}" "kept\n")
      list(APPEND made "${dir}/${name}")
    endforeach()
    set(${out} "${made}" PARENT_SCOPE)
  endfunction()
  # The directory of the installed example configuration, from the manifest.
  function(example_dir files out)
    list(FILTER files INCLUDE REGEX "/com\\.korvane\\.ko210\\.devconf\\.example$")
    list(LENGTH files n)
    if(NOT n EQUAL 1)
      fail("the install lists ${n} example configurations: ${files}")
    endif()
    get_filename_component(dir "${files}" DIRECTORY)
    set(${out} "${dir}" PARENT_SCOPE)
  endfunction()
  # PATHS below DIR as files_below gives them: DIR cut off.
  function(strip_dir dir paths out)
    string(LENGTH "${dir}" n)
    set(cut "")
    foreach(p IN LISTS paths)
      string(SUBSTRING "${p}" ${n} -1 p)
      list(APPEND cut "${p}")
    endforeach()
    set(${out} "${cut}" PARENT_SCOPE)
  endfunction()
  set(uninstall ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target uninstall)

  set(prefix "${WORK_DIR}/prefix")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
  read_manifest("${BUILD_DIR}/install_manifest.txt" files)
  # The library's links are listed too, and must go with the library.
  if(NOT "${prefix}/sbin/ko210-service" IN_LIST files OR NOT "${files};" MATCHES "/libCOSAPI\\.so;")
    fail("the install does not list the service and the library's link: ${files}")
  endif()
  example_dir("${files}" config_dir)
  plant("${config_dir}" kept)
  file(WRITE "${prefix}/sbin/another-program" "kept\n")
  list(APPEND kept "${prefix}/sbin/another-program")
  strip_dir("${prefix}" "${kept}" kept)
  foreach(round IN ITEMS first second)
    run(${uninstall})
    files_below("${prefix}" left)
    expect_same("left under the prefix after the ${round} uninstall" "${left}" "${kept}")
  endforeach()

  # With DESTDIR the manifest lists the system's paths; the uninstall must
  # take them below DESTDIR. Left out when any of them exists on this
  # machine: a faulty uninstall would remove it.
  set(stage "${WORK_DIR}/stage")
  set(ENV{DESTDIR} "${stage}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}")
  unset(ENV{DESTDIR})
  read_manifest("${BUILD_DIR}/install_manifest.txt" files)
  set(present "")
  foreach(f IN LISTS files)
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
      list(APPEND present "${f}")
    endif()
  endforeach()
  if(present)
    message("uninstall with DESTDIR left out: installed on this machine: ${present}")
    return()
  endif()
  example_dir("${files}" config_dir)
  plant("${stage}${config_dir}" kept)
  strip_dir("${stage}" "${kept}" kept)
  set(ENV{DESTDIR} "${stage}")
  run(${uninstall})
  unset(ENV{DESTDIR})
  files_below("${stage}" left)
  expect_same("left below DESTDIR after the uninstall" "${left}" "${kept}")
elseif(MODE STREQUAL "two-owners")
  # A fresh tree: what an earlier install left in it would hide the fault.
  set(TREE "${WORK_DIR}/tree")
  configure_usr_tree("${TREE}")
  set(second "${WORK_DIR}/second")
  file(MAKE_DIRECTORY "${second}")
  set(install_data ${CMAKE_COMMAND} --install "${TREE}" --component service-data)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    # The owner may read everything on the way (the sources, a build tree
    # under /root), but writes only as that user.
    set(owner 65534)
    find_program(setpriv setpriv)
    set(as_owner ${setpriv} --reuid=${owner} --regid=${owner} --clear-groups
        --inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
    if(setpriv)
      execute_process(COMMAND ${as_owner} true RESULT_VARIABLE rc)
    endif()
    if(NOT setpriv OR NOT rc EQUAL 0)
      message("two-owners skipped: setpriv cannot run a command as uid ${owner} here")
      return()
    endif()
    run(chown -R ${owner}:${owner} "${TREE}" "${second}")
    run(${install_data} --prefix "${WORK_DIR}/first")
  else()
    set(as_owner "")
    set(stamp "${WORK_DIR}/before-first")
    file(TOUCH "${stamp}")
    run(${install_data} --prefix "${WORK_DIR}/first")
    execute_process(COMMAND find "${TREE}" -newer "${stamp}" OUTPUT_VARIABLE written OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" written "${written}")
    if(written)
      run(chmod a-w ${written})
    endif()
  endif()

  # The owner's installs; a tree made read-only is made writable again
  # before any verdict, so that it can be removed.
  set(failures "")
  execute_process(COMMAND ${as_owner} ${install_data} --prefix "${second}/prefix"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  if(NOT rc EQUAL 0)
    string(APPEND failures "install with --prefix by the tree's owner failed (${rc}):\n${out}\n${err}\n")
  endif()
  set(ENV{DESTDIR} "${second}/stage")
  execute_process(COMMAND ${as_owner} ${install_data}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
  unset(ENV{DESTDIR})
  if(NOT rc EQUAL 0)
    string(APPEND failures "install with DESTDIR by the tree's owner failed (${rc}):\n${out}\n${err}\n")
  endif()
  if(uid STREQUAL "0")
    execute_process(COMMAND find "${TREE}" ! -user ${owner} OUTPUT_VARIABLE foreign OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(foreign)
      string(APPEND failures "left in the tree by the other user's install:\n${foreign}\n")
    endif()
  elseif(written)
    run(chmod u+w ${written})
  endif()
  if(failures)
    fail("${failures}")
  endif()

  expect_binary("${second}/prefix/lib/systemd/system/ko210.service" ExecStart "${second}/prefix")
  expect_binary("${second}/prefix/share/dbus-1/system-services/com.korvane.ko210.service" Exec "${second}/prefix")
  expect_binary("${second}/stage/usr/share/dbus-1/system-services/com.korvane.ko210.service" Exec /usr)
else()
  fail("MODE must be prefix, configure-usr, usr, usr-prefix, uninstall or two-owners")
endif()
