# Velora's layers, lowest first. Each folder of src-shell/src is one library that names its layer;
# a library may link only libraries of earlier layers, so a lower layer that reaches up (media
# calling into commands, platform into storage) is a configure error rather than a quiet cycle.
# Layers on one line of the list do not link each other.
set(VELORA_LAYERS
  "misc text"
  "json"
  "error"
  "sync"
  "logging"
  "platform"
  "storage diskutil"
  "media"
  "presets settings history support updater"
  "bridge"
  "commands"
  "host shell cli")
# Libraries that only the window shell may link.
set(VELORA_GUI_LIBRARIES PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::LIBNOTIFY)

# The position of `layer` in VELORA_LAYERS, in `out`; a layer not in the list is an error.
function(velora_layer_rank layer out)
  set(rank 0)
  foreach(line IN LISTS VELORA_LAYERS)
    string(REPLACE " " ";" names "${line}")
    if(layer IN_LIST names)
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  message(FATAL_ERROR "Unknown layer '${layer}': add it to VELORA_LAYERS in cmake/layers.cmake")
endfunction()

# Marks `target` as the library (or program) of `layer`.
function(velora_set_layer target layer)
  velora_layer_rank(${layer} rank)
  set_property(TARGET ${target} PROPERTY VELORA_LAYER ${layer})
  set_property(GLOBAL APPEND PROPERTY VELORA_LAYERED_TARGETS ${target})
endfunction()

# velora_layer_library(<name> <layer> [SOURCES files...] [LINKS targets...])
# A static library velora_<name> of `layer` (an interface library when it has no sources) that
# sees the source tree and the generated headers and links LINKS publicly.
function(velora_layer_library name layer)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LINKS")
  set(target velora_${name})
  if(arg_SOURCES)
    add_library(${target} STATIC ${arg_SOURCES})
    target_include_directories(${target} PUBLIC ${VELORA_SRC} ${CMAKE_BINARY_DIR}/generated)
    # Every library is built as threaded code, as the shared precompiled header is.
    target_link_libraries(${target} PUBLIC ${arg_LINKS} Threads::Threads)
    if(TARGET velora_pch)
      target_precompile_headers(${target} REUSE_FROM velora_pch)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${VELORA_SRC})
    target_link_libraries(${target} INTERFACE ${arg_LINKS})
  endif()
  velora_set_layer(${target} ${layer})
endfunction()

# Checks every layered target's links, direct ones and those of its interface, once all targets
# are defined: each must be a library of an earlier layer (or no Velora library at all), and only
# the shell links the GUI toolkit.
function(velora_check_layers)
  get_property(targets GLOBAL PROPERTY VELORA_LAYERED_TARGETS)
  set(problems "")
  foreach(target IN LISTS targets)
    get_target_property(layer ${target} VELORA_LAYER)
    velora_layer_rank(${layer} rank)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    list(REMOVE_DUPLICATES links)
    foreach(link IN LISTS links)
      # A private link of a static library shows in its interface as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST VELORA_GUI_LIBRARIES AND NOT layer STREQUAL "shell")
        string(APPEND problems "\n  ${target} (${layer}) links ${link}, which only the shell may")
      endif()
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(link_layer ${link} VELORA_LAYER)
      if(NOT link_layer)
        continue()
      endif()
      velora_layer_rank(${link_layer} link_rank)
      if(NOT link_rank LESS rank)
        string(APPEND problems
               "\n  ${target} (${layer}) links ${link} (${link_layer}), a layer not below its own")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Layer violation:${problems}\nThe layers, lowest first, are in cmake/layers.cmake.")
  endif()
endfunction()
