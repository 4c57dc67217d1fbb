# Compiler flags of the fuzzing build: every library of ours gets libFuzzer's coverage
# instrumentation and the address and undefined-behaviour sanitizers, so that the targets of
# this folder see into the engines they drive.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VANTREL_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
