# Builds the release archive: a gzip-compressed tar whose single top folder, velora/, is the
# application folder of a plain install (programs, sidecar copies, resources).
#   cmake -DBUILD_DIR=<build folder> -DOUT_FILE=<archive.tar.gz> -P cmake/release_archive.cmake
foreach(var BUILD_DIR OUT_FILE)
  if(NOT ${var})
    message(FATAL_ERROR "release_archive.cmake needs -D${var}=...")
  endif()
endforeach()
get_filename_component(out_dir "${OUT_FILE}" DIRECTORY)
set(stage "${out_dir}/.velora-archive-stage")
file(REMOVE_RECURSE "${stage}")
foreach(component velora sidecars)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stage}"
                          --component ${component}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${stage}")
    message(FATAL_ERROR "installing ${component} into ${stage} failed")
  endif()
endforeach()
execute_process(COMMAND tar --create --gzip --file "${OUT_FILE}.partial" --directory "${stage}/lib"
                            --owner=0 --group=0 --numeric-owner --sort=name velora
                RESULT_VARIABLE status)
file(REMOVE_RECURSE "${stage}")
if(NOT status EQUAL 0)
  file(REMOVE "${OUT_FILE}.partial")
  message(FATAL_ERROR "writing ${OUT_FILE} failed")
endif()
file(RENAME "${OUT_FILE}.partial" "${OUT_FILE}")
message(STATUS "Release archive: ${OUT_FILE}")
