# rt_subsystem(NAME DEPS...): a static library of every .cpp in src/NAME.
# The shared library and the tests are made of these, so a test links only
# the subsystems it exercises.
function(rt_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(rt_${name} STATIC ${srcs})
  target_include_directories(rt_${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/codecs/include)
  target_compile_definitions(rt_${name} PUBLIC RT_BUILDING_LIBRARY)
  target_link_libraries(rt_${name} PUBLIC ${ARGN})
endfunction()

# rt_plugin(NAME LIBS...): a codec plug-in NAME.so of every .cpp in codecs/NAME.
function(rt_plugin name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/codecs/${name}/*.cpp)
  add_library(${name} SHARED ${srcs})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/codecs/include ${CMAKE_SOURCE_DIR}/codecs/${name})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  # Installed into the plug-in directory below librecordtransfer.so, which
  # the loader searches before the library's own directory.
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${RT_PLUGIN_SUBDIR} COMPONENT runtime)
endfunction()

# rt_test(NAME LIBS...): one test program of every *_test.cpp in tests/NAME.
function(rt_test name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(tests_${name} ${srcs})
  target_include_directories(tests_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tests_${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(tests_${name} PRIVATE
    RT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" RT_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  # Tests load the codec plug-ins at run time: build them first.
  foreach(p zqcodec zqimg zqaudcodec zqaudprocv2 HwCodecWrapper rectool)
    if(TARGET ${p})
      add_dependencies(tests_${name} ${p})
    endif()
  endforeach()
  gtest_discover_tests(tests_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS ${name})
endfunction()
