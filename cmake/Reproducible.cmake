# Byte-identical Windows executables: two builds of one commit give the same bytes, wherever and
# whenever they are made. The PE time stamp is the commit's time: GNU ld writes SOURCE_DATE_EPOCH
# there instead of the clock's time (and computes the PE checksum over the final bytes), and the
# link runs through cmake/commit-time.sh, which sets it from the commit being built. No folder of
# the build is recorded: file names reach the objects relative to the source and build folders.
if(NOT QLX_WINDOWS)
  return()
endif()

# The build folder is usually inside the source folder; GCC takes the last matching map first.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
                    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")

set(CMAKE_C_LINKER_LAUNCHER sh "${CMAKE_SOURCE_DIR}/cmake/commit-time.sh" "${CMAKE_SOURCE_DIR}")
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
