# The fuzzing build (ORV_FUZZ, clang only; the "fuzz" preset): every library carries libFuzzer's
# coverage hooks and ASan/UBSan, and only the targets in fuzz/ link libFuzzer's own main. It is a
# build of its own (build/fuzz): the native tests keep GCC.
if(NOT ORV_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ORV_FUZZ needs clang: cmake --preset fuzz")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g -O1)
add_link_options(-fsanitize=address,undefined)
