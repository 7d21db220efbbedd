# Helpers that turn a folder into a target: sources are globbed, so adding a file needs no edit here.

function(qx_warnings target)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
    # GCC 12's flow-based warnings misfire at -O2/-O3 on std::variant/std::expected moves and on
    # string concatenation (GCC bugs 105329, 105651); the sanitizer build still checks bounds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT QX_SANITIZE)
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict
        -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
  endif()
endfunction()

# qx_library(NAME DIR <folder under src> [EXCLUDE files...] DEPS libs...)
function(qx_library name)
  cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;DEPS" ${ARGN})
  set(root ${PROJECT_SOURCE_DIR}/src/${ARG_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${root}/${ex})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    qx_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# qx_flatbuffers(<target> <schema.fbs> <subdir>): generates the C++ accessors of a flatbuffer
# schema with flatc at build time into <build>/generated/<subdir>/; <target> and its users include
# them as "<subdir>/<name>_generated.h". The generated code is treated as a system header.
function(qx_flatbuffers target schema subdir)
  get_filename_component(stem ${schema} NAME_WE)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/${subdir})
  set(header ${out_dir}/${stem}_generated.h)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${QX_FLATC} --cpp -o ${out_dir} ${schema}
    DEPENDS ${schema}
    COMMENT "flatc ${stem}.fbs"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/generated)
endfunction()
