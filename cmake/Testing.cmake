# Test helpers. Every test carries a time-out so that a hung device or bus
# fails the run instead of stalling it.

include(GoogleTest)

# Bounds are far above a test's time on an idle machine: a loaded one (the
# whole suite at once on a few cores, the sanitizers) is several times slower.
set(KO_TEST_TIMEOUT 300 CACHE STRING "Default per-test time-out in seconds")

# CTest's slots are half cores: scripts/test.sh runs `ctest -j` with twice
# the cores, and a test takes two slots (a core) unless it says it spends
# most of its time waiting for a simulated module and the bus (one slot).
# A plain `ctest` without -j runs one test at a time either way.
set(KO_TEST_SLOTS 2)

# ko_add_gtest(NAME name SOURCES ... [LIBS ...] [UMOCKDEV] [TIMEOUT s] [COST c] [SLOTS n]
#              [RESOURCES groups] [LABELS ...])
#   Builds a GoogleTest executable and registers its cases with CTest.
#   UMOCKDEV runs the binary (and its test discovery) under umockdev-wrapper.
#   COST: CTest starts costlier tests first when it runs tests side by side.
#   SLOTS: the CTest slots a case takes (default KO_TEST_SLOTS).
#   RESOURCES: the CTest resource groups a case needs ("type:slots"); they
#   count only when CTest is given a resource file, as scripts/test.sh does.
function(ko_add_gtest)
  cmake_parse_arguments(T "UMOCKDEV" "NAME;TIMEOUT;COST;SLOTS;RESOURCES" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_SLOTS)
    set(T_SLOTS ${KO_TEST_SLOTS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${KO_TEST_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  ko_project_target(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ko_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  set(props TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_SLOTS})
  if(T_UMOCKDEV)
    if(NOT UMOCKDEV_WRAPPER OR NOT UMOCKDEV_FOUND)
      message(FATAL_ERROR "${T_NAME} needs umockdev (packages umockdev, libumockdev-dev)")
    endif()
    target_link_libraries(${T_NAME} PRIVATE PkgConfig::UMOCKDEV)
    # The preload library comes before the sanitizer runtime: tell ASan so,
    # also for the test discovery that runs at build time.
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
      "env;ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;${UMOCKDEV_WRAPPER}")
    list(APPEND props ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  if(T_RESOURCES)
    list(APPEND props RESOURCE_GROUPS "${T_RESOURCES}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
