# Removes what the last whole install of a build tree put down: every file
# that the tree's install manifest (install_manifest.txt) lists, below
# DESTDIR when it is set, as it was for the install. Run by the target
# "uninstall" (cmake --build <tree> --target uninstall) with
# -DKO_MANIFEST=<tree>/install_manifest.txt.
#
# Only the listed paths are touched: no directory is removed, and nothing
# the service or an administrator made (the configuration, the finger stores,
# the keys under /etc) is ever in the manifest. A listed file that is not
# there any more is named and passed over, so a second run changes nothing.
# The manifest stays in the tree.
cmake_minimum_required(VERSION 3.20)

if(NOT KO_MANIFEST)
  message(FATAL_ERROR "Uninstall.cmake: KO_MANIFEST (the install manifest to undo) is not set")
endif()
if(NOT EXISTS "${KO_MANIFEST}")
  message(FATAL_ERROR "No install manifest at ${KO_MANIFEST}: nothing was installed from this tree with "
                      "cmake --install (a component install lists its files in install_manifest_<component>.txt)")
endif()

file(STRINGS "${KO_MANIFEST}" ko_listed)
set(ko_failed "")
foreach(ko_path IN LISTS ko_listed)
  if(ko_path STREQUAL "")
    continue()
  endif()
  set(ko_target "$ENV{DESTDIR}${ko_path}")
  if(IS_SYMLINK "${ko_target}" OR (EXISTS "${ko_target}" AND NOT IS_DIRECTORY "${ko_target}"))
    message(STATUS "Removing: ${ko_target}")
    file(REMOVE "${ko_target}")
    if(IS_SYMLINK "${ko_target}" OR EXISTS "${ko_target}")
      list(APPEND ko_failed "${ko_target}")
    endif()
  elseif(IS_DIRECTORY "${ko_target}")
    message(STATUS "Left alone (a directory): ${ko_target}")
  else()
    message(STATUS "Not there: ${ko_target}")
  endif()
endforeach()

if(ko_failed)
  string(REPLACE ";" "\n  " ko_failed "${ko_failed}")
  message(FATAL_ERROR "Could not remove:\n  ${ko_failed}")
endif()
