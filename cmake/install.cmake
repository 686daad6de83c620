# Installing Velora. `cmake --install` lays out one self-contained application folder and the
# desktop integration around it:
#   <prefix>/lib/velora/            velora, velora-host, velora-cli, the ffmpeg and ffprobe
#                                   sidecars, resources/icons (the window's icon)
#   <prefix>/bin/velora             a relative symbolic link to lib/velora/velora
#   <prefix>/bin/velora-cli         a relative symbolic link to lib/velora/velora-cli
#   <prefix>/share/man/man1/velora-cli.1
#   <prefix>/share/bash-completion/completions/velora-cli
#   <prefix>/share/applications/com.velora.desktop.desktop
#   <prefix>/share/metainfo/com.velora.desktop.metainfo.xml
#   <prefix>/share/icons/hicolor/{16..512}x{..}/apps and scalable/apps: com.velora.desktop.*
# Velora finds its sidecars and resources beside its own executable, so the folder works wherever
# it lies; the release archive is that folder alone.
#
# Install components:
#   velora           everything except the sidecars
#   sidecars         copies of VELORA_FFMPEG_SOURCE and VELORA_FFPROBE_SOURCE
#   system_sidecars  symbolic links to them instead (the Debian package); only when asked for
#
# The `dist` target builds both packages into dist/: velora_<version>_<arch>.deb (CPack) and
# velora-<version>-linux-<arch>.tar.gz (cmake/release_archive.cmake).

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(VELORA_APP_DIR lib/velora)
set(VELORA_ICON_SOURCE ${CMAKE_SOURCE_DIR}/src-shell/icons/velora.svg)
set(VELORA_ICON_SIZES 16 32 48 64 128 256 512)
set(VELORA_LINUX_DIR ${CMAKE_SOURCE_DIR}/src-shell/linux)
set(VELORA_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)

# The icons, drawn from the one source image at every size. They lie in resources/icons beside
# the executables of the build folder as they do in the application folder.
set(VELORA_ICON_DIR ${CMAKE_BINARY_DIR}/resources/icons)
set(velora_icon_files)
foreach(size IN LISTS VELORA_ICON_SIZES)
  set(png ${VELORA_ICON_DIR}/velora-${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELORA_ICON_DIR}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${VELORA_ICON_SOURCE}
    DEPENDS ${VELORA_ICON_SOURCE} VERBATIM)
  list(APPEND velora_icon_files ${png})
endforeach()
add_custom_command(OUTPUT ${VELORA_ICON_DIR}/velora.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${VELORA_ICON_SOURCE} ${VELORA_ICON_DIR}/velora.svg
  DEPENDS ${VELORA_ICON_SOURCE} VERBATIM)
add_custom_target(velora_icons ALL DEPENDS ${velora_icon_files} ${VELORA_ICON_DIR}/velora.svg)

# The application folder.
set(velora_programs velora-host velora-cli)
if(TARGET velora)
  list(PREPEND velora_programs velora)
  add_dependencies(velora velora_icons)
endif()
install(TARGETS ${velora_programs} RUNTIME DESTINATION ${VELORA_APP_DIR} COMPONENT velora)
install(FILES ${velora_icon_files} ${VELORA_ICON_DIR}/velora.svg
        DESTINATION ${VELORA_APP_DIR}/resources/icons COMPONENT velora)
install(PROGRAMS ${VELORA_FFMPEG_SOURCE} DESTINATION ${VELORA_APP_DIR} RENAME ffmpeg
        COMPONENT sidecars)
install(PROGRAMS ${VELORA_FFPROBE_SOURCE} DESTINATION ${VELORA_APP_DIR} RENAME ffprobe
        COMPONENT sidecars)
install(CODE "
  set(app_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VELORA_APP_DIR}\")
  file(MAKE_DIRECTORY \"\${app_dir}\")
  message(STATUS \"Linking: \${app_dir}/ffmpeg -> ${VELORA_FFMPEG_SOURCE}\")
  file(CREATE_LINK \"${VELORA_FFMPEG_SOURCE}\" \"\${app_dir}/ffmpeg\" SYMBOLIC)
  message(STATUS \"Linking: \${app_dir}/ffprobe -> ${VELORA_FFPROBE_SOURCE}\")
  file(CREATE_LINK \"${VELORA_FFPROBE_SOURCE}\" \"\${app_dir}/ffprobe\" SYMBOLIC)"
  COMPONENT system_sidecars EXCLUDE_FROM_ALL)

# The command line, its manual page and its bash completion.
install(CODE "
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin_dir}\")
  message(STATUS \"Linking: \${bin_dir}/velora-cli -> ../${VELORA_APP_DIR}/velora-cli\")
  file(CREATE_LINK \"../${VELORA_APP_DIR}/velora-cli\" \"\${bin_dir}/velora-cli\" SYMBOLIC)"
  COMPONENT velora)
install(FILES ${VELORA_LINUX_DIR}/velora-cli.1 DESTINATION share/man/man1 COMPONENT velora)
install(FILES ${VELORA_LINUX_DIR}/velora-cli.bash DESTINATION share/bash-completion/completions
        RENAME velora-cli COMPONENT velora)

# The command, the desktop entry, the metainfo and the themed icons.
if(TARGET velora)
  install(CODE "
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    message(STATUS \"Linking: \${bin_dir}/velora -> ../${VELORA_APP_DIR}/velora\")
    file(CREATE_LINK \"../${VELORA_APP_DIR}/velora\" \"\${bin_dir}/velora\" SYMBOLIC)"
    COMPONENT velora)
  install(FILES ${VELORA_LINUX_DIR}/com.velora.desktop.desktop DESTINATION share/applications
          COMPONENT velora)
  install(FILES ${VELORA_LINUX_DIR}/com.velora.desktop.metainfo.xml DESTINATION share/metainfo
          COMPONENT velora)
  foreach(size IN LISTS VELORA_ICON_SIZES)
    install(FILES ${VELORA_ICON_DIR}/velora-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME com.velora.desktop.png
            COMPONENT velora)
  endforeach()
  install(FILES ${VELORA_ICON_SOURCE} DESTINATION share/icons/hicolor/scalable/apps
          RENAME com.velora.desktop.svg COMPONENT velora)
endif()

# The Debian package: under /usr, the sidecars pointing at Debian's FFmpeg programs.
find_program(DPKG dpkg)
if(DPKG)
  execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE VELORA_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(VELORA_DEB_ARCH ${VELORA_ARCH})
endif()
set(VELORA_DEB_FILE velora_${PROJECT_VERSION}_${VELORA_DEB_ARCH}.deb)
set(VELORA_ARCHIVE_FILE velora-${PROJECT_VERSION}-${VELORA_OS}-${VELORA_ARCH}.tar.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velora)
set(CPACK_PACKAGE_CONTACT "Velora <${VELORA_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Change the playback speed of video clips")
set(CPACK_PACKAGE_DESCRIPTION
    "Velora re-times MP4, M4V, MOV, MKV, WebM and AVI videos on your own machine, from 0.1x to \
100x, keeping the audio's pitch, letting it follow the speed or removing it. Every clip is \
re-encoded with FFmpeg into a new file; nothing is overwritten and nothing leaves the machine.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL velora system_sidecars)
set(CPACK_DEBIAN_FILE_NAME ${VELORA_DEB_FILE})
set(CPACK_DEBIAN_PACKAGE_NAME velora)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELORA_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velora.app)
# The libraries the programs link (WebKit2GTK 4.1, GTK 3, libsoup 3, libzip...) come from
# dpkg-shlibdeps; the FFmpeg programs and the GStreamer plug-ins for the page's previews are
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, gstreamer1.0-libav, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
include(CPack)

if(TARGET velora)
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELORA_DIST_DIR}
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/packages/${VELORA_DEB_FILE}
            ${VELORA_DIST_DIR}/${VELORA_DEB_FILE}
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT_FILE=${VELORA_DIST_DIR}/${VELORA_ARCHIVE_FILE}
            -P ${CMAKE_SOURCE_DIR}/cmake/release_archive.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building ${VELORA_DEB_FILE} and ${VELORA_ARCHIVE_FILE} in dist/"
    VERBATIM)
  add_dependencies(dist velora velora-host velora-cli velora_icons velora_sidecars)
endif()
