# GoogleTest: Debian's packaged library for native builds; for a cross build,
# compiled from Debian's sources (googletest package) with the cross compiler.
if(CMAKE_CROSSCOMPILING)
  set(QM_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
  if(NOT EXISTS "${QM_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${QM_GOOGLETEST_SOURCE}")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${QM_GOOGLETEST_SOURCE}/googletest" "${CMAKE_BINARY_DIR}/googletest"
                   EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Listing a test program's tests may take longer than the five seconds that
# discovery waits by default: on a busy or small machine (a sanitized program's
# start), and in a cross build, where the programs are listed through the
# emulator, whose first start (Wine making its prefix, its server starting)
# takes a while.
function(gtest_discover_tests)
  _gtest_discover_tests(${ARGV} DISCOVERY_TIMEOUT 120)
endfunction()
