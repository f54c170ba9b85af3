# Checks that each routine and table the detection library shares with the
# algorithm's image toolbox is defined exactly once, in the toolbox's archive.
#   cmake -DNM=nm -DTOOLBOX=libg3algo.a -DLIBRARY=libimagedetect.a -P one_definition.cmake
set(SHARED
  get_threshold_value_Otsu get_entropy100 resample_image otsu_info_all medium_filter
  G3MaxMinNorImage G3SmoothImage count_dark_percentage_bias get_wet_percentage
  count_percentage_bsd_opt2 ml_vgg_sample_blocks VGG_WEIGHT VGG_WEIGHT_RU613_VDM WGT_VDM_528)

function(defined_symbols archive out)
  execute_process(COMMAND ${NM} --defined-only -P ${archive}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${archive}")
  endif()
  string(REGEX MATCHALL "(^|\n)[A-Za-z_][A-Za-z0-9_]* [TDRBV] " names "${text}")
  set(list "")
  foreach(n IN LISTS names)
    string(REGEX REPLACE "^\n?([A-Za-z0-9_]+) .*" "\\1" n "${n}")
    list(APPEND list ${n})
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

defined_symbols(${TOOLBOX} toolbox)
defined_symbols(${LIBRARY} library)
set(failed FALSE)
# Fails unless the pattern matches exactly one toolbox symbol and no library one.
function(check_once label pattern)
  set(t ${toolbox})
  set(l ${library})
  list(FILTER t INCLUDE REGEX "${pattern}")
  list(FILTER l INCLUDE REGEX "${pattern}")
  list(LENGTH t tn)
  list(LENGTH l ln)
  if(NOT tn EQUAL 1 OR NOT ln EQUAL 0)
    message(SEND_ERROR "${label}: ${tn} definition(s) in the toolbox, ${ln} in the detection library")
    set(failed TRUE PARENT_SCOPE)
  endif()
endfunction()

foreach(name IN LISTS SHARED)
  check_once(${name} "^${name}$")
endforeach()
# The shared coverage core is a C++ symbol.
check_once("coverage core" "g3_bsd_coverage")
if(failed)
  message(FATAL_ERROR "shared routines are not defined exactly once")
endif()
message(STATUS "each shared routine is defined once, in the toolbox")
