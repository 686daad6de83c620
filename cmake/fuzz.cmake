# libFuzzer targets for the parsers that read outside input. Configure a separate build with Clang
# and -DVELORA_FUZZ=ON; the whole build then carries the fuzzer's coverage instrumentation and
# AddressSanitizer with UndefinedBehaviorSanitizer. scripts/fuzz runs the targets.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELORA_FUZZ needs Clang (for example CXX=clang++-14)")
endif()

set(VELORA_FUZZ_DIR ${CMAKE_SOURCE_DIR}/src-shell/fuzz)

# velora_fuzz_target(<name> <libraries>...): fuzz_<name> from src-shell/fuzz/<name>_fuzz.cpp,
# linked with the libraries whose parsers it feeds, its seeds in src-shell/fuzz/corpus/<name>/.
function(velora_fuzz_target name)
  if(NOT IS_DIRECTORY ${VELORA_FUZZ_DIR}/corpus/${name})
    message(FATAL_ERROR "fuzz_${name} has no seed folder src-shell/fuzz/corpus/${name}")
  endif()
  add_executable(fuzz_${name} ${VELORA_FUZZ_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
  target_precompile_headers(fuzz_${name} REUSE_FROM velora_pch)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VELORA_FUZZ_TARGETS ${name})
endfunction()

# The fuzz targets: the one list that the build, `make build-fuzz` (target fuzz_targets) and
# scripts/fuzz (build folder's fuzz_targets.txt) follow.
velora_fuzz_target(request velora_bridge velora_media)
velora_fuzz_target(ffprobe_report velora_media)
velora_fuzz_target(ffmpeg_output velora_media)
velora_fuzz_target(disk velora_platform velora_diskutil)
velora_fuzz_target(stored_documents velora_presets velora_settings)
velora_fuzz_target(semver velora_updater)
velora_fuzz_target(update_feed velora_updater)
velora_fuzz_target(minisign velora_updater)

get_property(velora_fuzz_names GLOBAL PROPERTY VELORA_FUZZ_TARGETS)
# Every seed folder belongs to a target.
file(GLOB velora_corpus_dirs LIST_DIRECTORIES true RELATIVE ${VELORA_FUZZ_DIR}/corpus
     ${VELORA_FUZZ_DIR}/corpus/*)
foreach(dir IN LISTS velora_corpus_dirs)
  if(NOT dir IN_LIST velora_fuzz_names)
    message(FATAL_ERROR "src-shell/fuzz/corpus/${dir} belongs to no fuzz target in cmake/fuzz.cmake")
  endif()
endforeach()
list(TRANSFORM velora_fuzz_names PREPEND fuzz_ OUTPUT_VARIABLE velora_fuzz_executables)
add_custom_target(fuzz_targets DEPENDS ${velora_fuzz_executables})
list(JOIN velora_fuzz_names "\n" velora_fuzz_lines)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${velora_fuzz_lines}\n")
