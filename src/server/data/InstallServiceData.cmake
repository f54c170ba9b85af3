# Installs the systemd unit, the D-Bus activation file, the tmpfiles.d entry
# and the example configuration. It runs when the install runs, so the
# prefix in force then (the configured one, or cmake --install ... --prefix
# DIR) chooses their places and the binary path written into the unit and
# the activation file:
#
#   prefix /usr      systemd's unit and tmpfiles.d directories and
#                    /etc/korvane/ko210, the places the system reads
#   any other prefix under the prefix: lib/systemd/system, lib/tmpfiles.d
#                    and etc/korvane/ko210, so nothing outside it is written
#
# A directory chosen when configuring (KO_SYSTEMD_UNIT_DIR, KO_TMPFILES_DIR,
# KO_EXAMPLE_CONFIG_DIR) wins: relative, it is taken under the prefix.
# DESTDIR is honoured as for every other file. Nothing is written into the
# build tree.
#
# Set by the build tree before this script: ko_data_source_dir, ko_sbin_dir,
# ko_doc_dir, ko_activation_dir, ko_unit_dir, ko_tmpfiles_dir,
# ko_example_dir (the settings; the last three empty when not chosen) and
# ko_system_unit_dir, ko_system_tmpfiles_dir (systemd's own directories).

string(REGEX REPLACE "/+$" "" ko_prefix "${CMAKE_INSTALL_PREFIX}")

# The directory to install into: the setting when one was chosen, else the
# system's directory for the prefix /usr and UNDER_PREFIX under any other.
function(ko_data_dir setting under_prefix system out)
  if(setting)
    set(dir "${setting}")
  elseif(ko_prefix STREQUAL "/usr")
    set(dir "${system}")
  else()
    set(dir "${under_prefix}")
  endif()
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${ko_prefix}/${dir}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# As CMake's own rules do for an absolute destination: listed for packagers,
# who may have asked for a warning or an error.
macro(ko_check_destination dir name)
  string(FIND "${dir}/" "${ko_prefix}/" ko_at)
  if(NOT ko_at EQUAL 0)
    list(APPEND CMAKE_ABSOLUTE_DESTINATION_FILES "${dir}/${name}")
    if(CMAKE_WARN_ON_ABSOLUTE_INSTALL_DESTINATION)
      message(WARNING "ABSOLUTE path INSTALL DESTINATION : ${dir}/${name}")
    endif()
    if(CMAKE_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION)
      message(FATAL_ERROR "ABSOLUTE path INSTALL DESTINATION forbidden (by caller): ${dir}/${name}")
    endif()
  endif()
endmacro()

macro(ko_install_data_file dir name)
  ko_check_destination("${dir}" "${name}")
  file(INSTALL DESTINATION "${dir}" TYPE FILE ${ARGN})
endmacro()

# Installs NAME into DIR with the text of TEMPLATE, its @VARIABLES@ filled in
# for this install. The text is written straight where the install puts the
# file (below DESTDIR), never into the build tree: an install as another
# user (root, through sudo) leaves nothing there that the tree's owner could
# not replace. As file(INSTALL) does, it reports the file, rewrites it only
# when its text changed, gives it mode 0644 and lists it in the install
# manifest.
macro(ko_install_configured_file dir name template)
  ko_check_destination("${dir}" "${name}")
  if(NOT IS_ABSOLUTE "${dir}" AND NOT "$ENV{DESTDIR}" STREQUAL "")
    message(FATAL_ERROR "Cannot install ${name} into the relative directory ${dir} with DESTDIR set")
  endif()
  file(READ "${template}" ko_text)
  string(CONFIGURE "${ko_text}" ko_text @ONLY)
  set(ko_target "$ENV{DESTDIR}${dir}/${name}")
  set(ko_same FALSE)
  if(EXISTS "${ko_target}" AND NOT IS_SYMLINK "${ko_target}" AND NOT IS_DIRECTORY "${ko_target}")
    file(READ "${ko_target}" ko_old)
    if(ko_old STREQUAL ko_text)
      set(ko_same TRUE)
    endif()
  endif()
  if(ko_same)
    if(NOT CMAKE_INSTALL_MESSAGE MATCHES "^(LAZY|NEVER)$")
      message(STATUS "Up-to-date: ${ko_target}")
    endif()
  else()
    if(NOT CMAKE_INSTALL_MESSAGE STREQUAL "NEVER")
      message(STATUS "Installing: ${ko_target}")
    endif()
    # Not written through a link left there, nor into a read-only file.
    file(REMOVE "${ko_target}")
    file(WRITE "${ko_target}" "${ko_text}")
  endif()
  file(CHMOD "${ko_target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${dir}/${name}")
endmacro()

function(ko_full_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${ko_prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The unit and the activation file name the binary where this install puts it.
ko_full_dir("${ko_sbin_dir}" ko_sbin)
ko_full_dir("${ko_doc_dir}" ko_doc)
set(KO_SERVICE_BINARY "${ko_sbin}/ko210-service")
set(KO_DOC_README "${ko_doc}/README.md")

ko_data_dir("${ko_activation_dir}" share/dbus-1/system-services share/dbus-1/system-services ko_dir)
ko_install_configured_file("${ko_dir}" com.korvane.ko210.service "${ko_data_source_dir}/com.korvane.ko210.service.in")
ko_data_dir("${ko_unit_dir}" lib/systemd/system "${ko_system_unit_dir}" ko_dir)
ko_install_configured_file("${ko_dir}" ko210.service "${ko_data_source_dir}/ko210.service.in")
ko_data_dir("${ko_tmpfiles_dir}" lib/tmpfiles.d "${ko_system_tmpfiles_dir}" ko_dir)
ko_install_data_file("${ko_dir}" ko210.conf RENAME ko210.conf FILES "${ko_data_source_dir}/ko210-tmpfiles.conf")
ko_data_dir("${ko_example_dir}" etc/korvane/ko210 /etc/korvane/ko210 ko_dir)
ko_install_data_file("${ko_dir}" com.korvane.ko210.devconf.example
                     FILES "${ko_data_source_dir}/com.korvane.ko210.devconf.example")
