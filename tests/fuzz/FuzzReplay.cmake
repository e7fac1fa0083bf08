# tests_fuzz: every fuzz target replays its seed corpus (corpus/<name>/) and
# the inputs that once failed it (regress/<name>/) in the normal suite.
include(${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzSources.cmake)
rt_test(fuzz ${RT_FUZZ_LIBS})
if(TARGET tests_fuzz)
  target_sources(tests_fuzz PRIVATE ${RT_FUZZ_TARGET_SOURCES} ${RT_FUZZ_SUPPORT_SOURCES})
  target_include_directories(tests_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tools/rectool)
endif()
