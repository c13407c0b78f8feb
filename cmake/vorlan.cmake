# Helpers shared by every subsystem. Sources are globbed so that adding a file needs no CMake edit.

# vorlan_library(<subsystem> [DEPS targets...])
# Builds the static library vorlan_<subsystem> from src/<subsystem>/*.cpp; while a subsystem
# has no sources yet it is an interface library, so the targets above it still link. Sources include
# relative to src/, and the headers CMake generates (vorlan_version.hpp) by their names.
function(vorlan_library subsystem)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(target vorlan_${subsystem})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()
