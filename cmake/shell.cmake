# The window application `velora`: GTK 3 + WebKit2GTK 4.1, with the page's built assets (ui/dist)
# embedded as a GResource. Debug builds load the page from the Vite development server instead.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(VELORA_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist)
set(VELORA_SHELL_DIR ${VELORA_SRC}/shell)
set(VELORA_RESOURCES_DIR ${CMAKE_BINARY_DIR}/generated/resources)

# Every file of the built page (the names carry content hashes, hence the glob), under
# /com/velora/desktop/ui, and the transport script under /com/velora/desktop/shell.
file(GLOB_RECURSE VELORA_UI_FILES CONFIGURE_DEPENDS ${VELORA_UI_DIST}/*)
if(NOT EXISTS ${VELORA_UI_DIST}/index.html)
  message(WARNING "ui/dist has no index.html: build the page first (npm run build in ui/); "
                  "this build of velora will have no page.")
endif()

set(_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/velora/desktop\">\n")
foreach(_file IN LISTS VELORA_UI_FILES)
  file(RELATIVE_PATH _rel ${VELORA_UI_DIST} ${_file})
  foreach(_text _rel _file)
    string(REPLACE "&" "&amp;" ${_text} "${${_text}}")
    string(REPLACE "<" "&lt;" ${_text} "${${_text}}")
    string(REPLACE "\"" "&quot;" ${_text} "${${_text}}")
  endforeach()
  string(APPEND _xml "    <file alias=\"ui/${_rel}\">${_file}</file>\n")
endforeach()
string(APPEND _xml "    <file alias=\"shell/bridge.js\">${VELORA_SHELL_DIR}/bridge.js</file>\n")
string(APPEND _xml "  </gresource>\n</gresources>\n")
file(CONFIGURE OUTPUT ${VELORA_RESOURCES_DIR}/velora.gresource.xml CONTENT "${_xml}" @ONLY)

add_custom_command(
  OUTPUT ${VELORA_RESOURCES_DIR}/velora_resources.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name velora_resources
          --target=${VELORA_RESOURCES_DIR}/velora_resources.c
          ${VELORA_RESOURCES_DIR}/velora.gresource.xml
  DEPENDS ${VELORA_RESOURCES_DIR}/velora.gresource.xml ${VELORA_UI_FILES} ${VELORA_SHELL_DIR}/bridge.js
  COMMENT "Embedding the page's assets"
  VERBATIM)
set_source_files_properties(${VELORA_RESOURCES_DIR}/velora_resources.c PROPERTIES COMPILE_OPTIONS "-w"
                            SKIP_PRECOMPILE_HEADERS ON)

# The shell layer: the GTK window and its page, the only code that links GTK and WebKit.
velora_layer_library(shell shell
  SOURCES
    ${VELORA_SHELL_DIR}/assets.cpp
    ${VELORA_SHELL_DIR}/drop.cpp
    ${VELORA_SHELL_DIR}/events.cpp
    ${VELORA_SHELL_DIR}/main_thread.cpp
    ${VELORA_SHELL_DIR}/notifier.cpp
    ${VELORA_SHELL_DIR}/opener.cpp
    ${VELORA_SHELL_DIR}/page_ops.cpp
    ${VELORA_SHELL_DIR}/run.cpp
    ${VELORA_SHELL_DIR}/transport.cpp
    ${VELORA_SHELL_DIR}/window.cpp
  LINKS velora_commands PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::LIBNOTIFY)
target_compile_definitions(velora_shell PRIVATE
  $<$<CONFIG:Debug>:VELORA_DEV_SERVER_URL="http://localhost:1420/">)
if(VELORA_AUTOMATION)
  target_compile_definitions(velora_shell PRIVATE VELORA_AUTOMATION=1)
endif()
# The embedded page registers itself from a constructor that nothing refers to: it goes into the
# program itself, where the linker keeps it, not into a library it would leave out.
add_executable(velora ${VELORA_SRC}/main.cpp ${VELORA_RESOURCES_DIR}/velora_resources.c)
target_link_libraries(velora PRIVATE velora_shell)

# Test builds: a drag source the end-to-end tests drop files from.
if(VELORA_AUTOMATION)
  add_executable(velora-drag-source ${CMAKE_SOURCE_DIR}/src-shell/tests/e2e/drag_source.cpp)
  target_link_libraries(velora-drag-source PRIVATE PkgConfig::GTK3)
endif()
