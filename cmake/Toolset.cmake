# Compile options shared by every target of the toolset. They are applied per
# target, never as global flags, so that a module can add its own.

function(toolset_options target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wconversion -Wshadow -Wno-sign-conversion
    # Results must not depend on the target's FMA units or on fast-math.
    -ffp-contract=off)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 at -O2 and above sees an overlapping memcpy inside std::string's
    # own insert and assign (GCC bug 105329, mended in 13), where there is none.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TOOLSET_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TOOLSET_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Programs start once per file of a batch; static runtime libraries halve
# their start-up time.
function(toolset_program target)
  toolset_options(${target})
  if(NOT TOOLSET_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# A module: a static library with an alias, its public headers under include/.
function(toolset_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(toolset::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
  toolset_options(${name})
endfunction()
