# Compiler settings shared by every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Warnings for the project's own code. Generated code (the D-Bus glue) is
# compiled without them: see src/interface.
set(KO_WARNINGS -Wall -Wextra -Wformat=2 -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KO_WARNINGS -Wshadow=local)
endif()
if(KO_WERROR)
  list(APPEND KO_WARNINGS -Werror)
endif()
# GCC 12 at -O3 (the Release configuration) reports copies inside the standard
# library's vector and string code as out of bounds, overflowing or
# overlapping where they are not (known false positives of that compiler: a
# range insert into a vector after a few push_backs, a string assigned from a
# literal). Those four checks
# are left out of that configuration with that compiler only; every other
# build, CI's sanitizer build among them, keeps them as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(check array-bounds restrict stringop-overread stringop-overflow)
    list(APPEND KO_WARNINGS "$<$<CONFIG:Release>:-Wno-${check}>")
  endforeach()
endif()

# Log lines name their source file by its path within the source tree
# ("src/server/devices/deviceConfig.cpp"), whoever built it and wherever:
# __FILE__ loses the source directory's prefix. The compiler sees that prefix
# in one of two forms: absolute, as the generator names the sources, or
# relative to the directory it compiles in, where ccache with a base_dir
# rewrites the paths so that builds in other places share their objects
# (ccache leaves the maps out of its hash, so they share them still). Ninja
# compiles in the top of the build tree, the Makefile generators in each
# target's own directory.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
if(CMAKE_GENERATOR MATCHES "Ninja")
  file(RELATIVE_PATH ko_source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  string(REGEX REPLACE "/+$" "" ko_source_from_build "${ko_source_from_build}")
  if(NOT ko_source_from_build STREQUAL "")
    add_compile_options("-fmacro-prefix-map=${ko_source_from_build}/=")
  endif()
else()
  add_compile_options(
    "$<$<BOOL:$<PATH:RELATIVE_PATH,${PROJECT_SOURCE_DIR},$<TARGET_PROPERTY:BINARY_DIR>>>:-fmacro-prefix-map=$<PATH:RELATIVE_PATH,${PROJECT_SOURCE_DIR},$<TARGET_PROPERTY:BINARY_DIR>>/=>")
endif()

if(KO_SANITIZE AND KO_TSAN)
  message(FATAL_ERROR "KO_SANITIZE and KO_TSAN cannot be combined")
endif()
if(KO_FUZZ AND (KO_SANITIZE OR KO_TSAN))
  message(FATAL_ERROR "KO_FUZZ brings its own sanitizers: leave KO_SANITIZE and KO_TSAN off")
endif()
if(KO_FUZZ)
  # Coverage for libFuzzer in every object; the harnesses link its main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# ko_project_target(target): applies the project's warning set.
function(ko_project_target target)
  target_compile_options(${target} PRIVATE ${KO_WARNINGS})
endfunction()
