# The fuzz targets and what they link, shared by the libFuzzer programs
# (tests/fuzz/CMakeLists.txt) and the replay program tests_fuzz.
file(GLOB RT_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
# rectool's inspect command runs on the record file target's inputs.
set(RT_FUZZ_SUPPORT_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/rectool/commands/RecordFileReport.cpp
  ${CMAKE_SOURCE_DIR}/tools/rectool/session/TransferRunner.cpp
  ${CMAKE_SOURCE_DIR}/tools/rectool/session/TransferOptions.cpp
  ${CMAKE_SOURCE_DIR}/tools/rectool/session/ParticipantNames.cpp
  ${CMAKE_SOURCE_DIR}/tools/rectool/session/SessionRecorder.cpp
  ${CMAKE_SOURCE_DIR}/tools/rectool/commands/CommandHelp.cpp
  ${CMAKE_SOURCE_DIR}/tools/rectool/commands/JsonText.cpp)
set(RT_FUZZ_LIBS rt_control rt_transfer rt_video rt_audio rt_mp4 rt_record rt_base Threads::Threads)
