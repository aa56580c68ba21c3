# Third-party libraries as one interface target, orv::thirdparty.
# Native builds use Debian's -dev packages; Windows builds use the static prefix made by
# deps/build-windows-deps.sh (passed as ORV_DEPS_PREFIX, also on CMAKE_PREFIX_PATH).
add_library(orv_thirdparty INTERFACE)
add_library(orv::thirdparty ALIAS orv_thirdparty)

if(WIN32)
  if(NOT ORV_DEPS_PREFIX)
    message(FATAL_ERROR "Set ORV_DEPS_PREFIX to the output of deps/build-windows-deps.sh")
  endif()
  set(p ${ORV_DEPS_PREFIX})
  target_include_directories(orv_thirdparty SYSTEM INTERFACE ${p}/include)
  target_compile_definitions(orv_thirdparty INTERFACE CURL_STATICLIB)
  target_link_libraries(orv_thirdparty INTERFACE
    ${p}/lib/libcurl.a ${p}/lib/libssl.a ${p}/lib/libcrypto.a ${p}/lib/libpugixml.a
    ${p}/lib/libpng16.a ${p}/lib/libbz2.a ${p}/lib/libzstd.a z
    ws2_32 crypt32 bcrypt gdi32 user32 advapi32 ole32 oleaut32 shell32 uuid comctl32 msimg32)
  list(APPEND CMAKE_PREFIX_PATH ${p})
  if(ORV_BUILD_TESTS)
    find_package(GTest REQUIRED CONFIG)
  endif()
  # Tests run under Wine through CTest's emulator hook.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(BZip2 REQUIRED)
  find_package(zstd REQUIRED CONFIG)
  find_package(PNG REQUIRED)
  find_package(pugixml REQUIRED)
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(orv_thirdparty INTERFACE
    CURL::libcurl OpenSSL::Crypto OpenSSL::SSL BZip2::BZip2 zstd::libzstd_shared PNG::PNG pugixml::pugixml Threads::Threads)
endif()

include(GoogleTest)

# orv_test(name SOURCES... LIBS ...): one GoogleTest executable registered with CTest.
function(orv_test name)
  if(NOT ORV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(WIN32)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  set(env "ORV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORV_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # One Wine process per executable: starting Wine per test case would cost a second each.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# orv_folder(LIB name SOURCES ... [TESTS ...] [DEPS ...] [TESTLIBS ...]): a static library and
# one test executable (<folder>_tests), built from exactly the files listed. foo_win32.cpp builds
# only for Windows, foo_posix.cpp only elsewhere, so a list may name both siblings.
function(orv_folder)
  cmake_parse_arguments(F "" "LIB" "DEPS;TESTLIBS;SOURCES;TESTS" ${ARGN})
  if(NOT F_SOURCES)
    message(FATAL_ERROR "orv_folder(${F_LIB}): list its SOURCES")
  endif()
  set(srcs "")
  set(tests "")
  foreach(f ${F_SOURCES} ${F_TESTS})
    get_filename_component(n ${f} NAME_WE)
    if(WIN32 AND n MATCHES "_posix$")
      continue()
    elseif(NOT WIN32 AND n MATCHES "_win32$")
      continue()
    endif()
    if(f IN_LIST F_TESTS)
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  add_library(${F_LIB} STATIC ${srcs})
  target_link_libraries(${F_LIB} PUBLIC ${F_DEPS} orv::thirdparty)
  if(tests)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    orv_test(${folder}_tests SOURCES ${tests} LIBS ${F_LIB} ${F_TESTLIBS})
  endif()
endfunction()
