# The firmware image the updater carries: QLX_FIRMWARE, checked when the build is configured.
#
# The check is tools/firmware_check, the updater's own FirmwareImage built for this machine (also
# when the product is cross-compiled). An image the updater could not send whole stops the
# configuration with the check's one line (message, byte offset, rule), so nothing is built from
# it. A good image's version goes into the version block; firmware/qlx_firmware.h in the build
# folder tells res/app.rc which file to carry and what to call it.
#
# Included from the top-level CMakeLists.txt, after project().
set(QLX_FIRMWARE "${CMAKE_SOURCE_DIR}/res/firmware.syx" CACHE FILEPATH
    "The firmware image the updater carries")

# A relative path given with -D is taken from the current folder by CMake itself; any other from
# the source folder.
get_filename_component(QLX_FIRMWARE_IMAGE "${QLX_FIRMWARE}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
if(NOT EXISTS "${QLX_FIRMWARE_IMAGE}" OR IS_DIRECTORY "${QLX_FIRMWARE_IMAGE}")
  message(FATAL_ERROR "QLX_FIRMWARE: no image file at ${QLX_FIRMWARE_IMAGE}")
endif()
# The resource script names the file in a string; keep that string plain.
if(QLX_FIRMWARE_IMAGE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "QLX_FIRMWARE: the path may not hold a quote or a backslash: ${QLX_FIRMWARE_IMAGE}")
endif()

# The check, built with the compiler of this machine.
set(QLX_FIRMWARE_DIR "${CMAKE_BINARY_DIR}/firmware")
set(check_build "${QLX_FIRMWARE_DIR}/check")
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # One compiler for every preset's check: the machine's own g++.
  find_program(QLX_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(check_cxx "${QLX_HOST_CXX}")
else()
  set(check_cxx "${CMAKE_CXX_COMPILER}")
endif()
set(check_sources
    "${CMAKE_SOURCE_DIR}/tools/firmware_check/CMakeLists.txt" "${CMAKE_SOURCE_DIR}/tools/firmware_check/main.cpp"
    "${CMAKE_SOURCE_DIR}/update/firmware_image.cpp" "${CMAKE_SOURCE_DIR}/update/firmware_image.h")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${check_sources} "${QLX_FIRMWARE_IMAGE}")
if(NOT EXISTS "${check_build}/CMakeCache.txt")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_SOURCE_DIR}/tools/firmware_check" -B "${check_build}"
            -G "${CMAKE_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
            "-DCMAKE_CXX_COMPILER=${check_cxx}" -DCMAKE_BUILD_TYPE=Release
    OUTPUT_VARIABLE check_log ERROR_VARIABLE check_log RESULT_VARIABLE check_failed)
  if(check_failed)
    file(REMOVE_RECURSE "${check_build}")
    message(FATAL_ERROR "cannot configure the firmware image check:\n${check_log}")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${check_build}"
                OUTPUT_VARIABLE check_log ERROR_VARIABLE check_log RESULT_VARIABLE check_failed)
if(check_failed)
  message(FATAL_ERROR "cannot build the firmware image check:\n${check_log}")
endif()

execute_process(COMMAND "${check_build}/firmware_check" "${QLX_FIRMWARE_IMAGE}"
                OUTPUT_VARIABLE verdict OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE refused)
if(refused)
  if(verdict STREQUAL "")
    set(verdict "the firmware image check failed on ${QLX_FIRMWARE_IMAGE}: ${refused}")
  endif()
  # The check's own line as it is (an error message would be wrapped), then the stop.
  message(NOTICE "${verdict}")
  message(FATAL_ERROR "The firmware image (QLX_FIRMWARE) is refused; nothing is built from it.")
endif()
if(NOT verdict MATCHES ": version ([0-9A-F]+), ")
  message(FATAL_ERROR "the firmware image check said: ${verdict}")
endif()
set(QLX_FIRMWARE_VERSION "${CMAKE_MATCH_1}")
message(STATUS "Firmware image: ${verdict}")

file(MAKE_DIRECTORY "${QLX_FIRMWARE_DIR}")
file(WRITE "${QLX_FIRMWARE_DIR}/qlx_firmware.h.new"
     "// Written by cmake/Firmware.cmake: the image the updater carries.\n"
     "#pragma once\n"
     "#define QLX_FIRMWARE_FILE \"${QLX_FIRMWARE_IMAGE}\"\n"
     "#define QLX_FIRMWARE_VERSION \"${QLX_FIRMWARE_VERSION}\"\n"
     "#define QLX_FILE_DESCRIPTION \"Quadrilux Pro Update (firmware ${QLX_FIRMWARE_VERSION})\"\n")
file(COPY_FILE "${QLX_FIRMWARE_DIR}/qlx_firmware.h.new" "${QLX_FIRMWARE_DIR}/qlx_firmware.h" ONLY_IF_DIFFERENT)
file(REMOVE "${QLX_FIRMWARE_DIR}/qlx_firmware.h.new")
include_directories("${QLX_FIRMWARE_DIR}")

# What must be compiled again when the image changes: the resource script depends on the header
# and on the image file itself. Call after the targets exist.
function(qlx_firmware_depends)
  if(TARGET QuadriluxProUpdate)
    set_property(SOURCE "${CMAKE_SOURCE_DIR}/res/app.rc" DIRECTORY "${CMAKE_SOURCE_DIR}/app" APPEND
                 PROPERTY OBJECT_DEPENDS "${QLX_FIRMWARE_IMAGE}" "${QLX_FIRMWARE_DIR}/qlx_firmware.h")
  endif()
endfunction()
