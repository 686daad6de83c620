# libFuzzer targets for the parsers that read outside input. Configure a separate build with Clang
# and -DVELORA_FUZZ=ON; the whole build then carries the fuzzer's coverage instrumentation and
# AddressSanitizer with UndefinedBehaviorSanitizer. scripts/fuzz runs the targets.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELORA_FUZZ needs Clang (for example CXX=clang++-14)")
endif()

set(VELORA_FUZZ_DIR ${CMAKE_SOURCE_DIR}/src-shell/fuzz)
# Only the parts of the core the parsers live in and lean on, so a fuzz build stays small.
add_library(velora_fuzz_lib STATIC
  ${VELORA_SRC}/error.cpp
  ${VELORA_SRC}/json/json.cpp
  ${VELORA_SRC}/logging/log.cpp
  ${VELORA_SRC}/media/ffmpeg_progress.cpp
  ${VELORA_SRC}/media/ffprobe.cpp
  ${VELORA_SRC}/media/formats.cpp
  ${VELORA_SRC}/media/hardware.cpp
  ${VELORA_SRC}/media/metadata.cpp
  ${VELORA_SRC}/media/options.cpp
  ${VELORA_SRC}/media/output.cpp
  ${VELORA_SRC}/media/tools.cpp
  ${VELORA_SRC}/presets/model.cpp
  ${VELORA_SRC}/presets/store.cpp
  ${VELORA_SRC}/settings/model.cpp
  ${VELORA_SRC}/settings/store.cpp
  ${VELORA_SRC}/storage/json_file.cpp
  ${VELORA_SRC}/text/ascii.cpp
  ${VELORA_SRC}/text/number.cpp
  ${VELORA_SRC}/text/os_error.cpp
  ${VELORA_SRC}/text/unicode.cpp
  ${VELORA_SRC}/platform/disk_tools.cpp
  ${VELORA_SRC}/platform/linux/hardware.cpp
  ${VELORA_SRC}/platform/linux/paths.cpp
  ${VELORA_SRC}/platform/linux/process.cpp
  ${VELORA_SRC}/updater/feed.cpp
  ${VELORA_SRC}/updater/minisign.cpp
  ${VELORA_SRC}/updater/semver.cpp)
target_include_directories(velora_fuzz_lib PUBLIC ${VELORA_SRC} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(velora_fuzz_lib PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads
                      PkgConfig::SODIUM)
target_precompile_headers(velora_fuzz_lib PRIVATE <nlohmann/json.hpp> <fmt/format.h> <string> <vector>
                          <filesystem> <functional> <optional>)
set(VELORA_FUZZ_TARGETS request ffprobe_report ffmpeg_output disk stored_documents semver
                        update_feed minisign)
foreach(target IN LISTS VELORA_FUZZ_TARGETS)
  add_executable(fuzz_${target} ${VELORA_FUZZ_DIR}/${target}_fuzz.cpp)
  target_link_libraries(fuzz_${target} PRIVATE velora_fuzz_lib)
  target_precompile_headers(fuzz_${target} REUSE_FROM velora_fuzz_lib)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
