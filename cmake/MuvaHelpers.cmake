# muva_folder_library(<target> [DEPS <targets...>])
# One static library from every .cpp/.c in the calling folder; headers are
# included from the repository root ("platform/IniFile.h").
function(muva_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(_srcs)
    add_library(${target} STATIC ${_srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# muva_test_folder(<name> [OPTIMISED] [PLAYER_PORTS] DEPS <targets...>)
# One GoogleTest executable from every .cpp in the calling folder, its tests
# labelled <name>, each process in a network of its own where the machine
# allows it (tests/common/network/). OPTIMISED adds the label "optimised": scripts/test runs
# those tests in the optimised tree too. PLAYER_PORTS: its tests may start
# players, whose ports are fixed: where no test has a network of its own,
# ctest runs none of them beside another that may (MUVA_PLAYER_PORTS_LOCK).
function(muva_test_folder name)
  cmake_parse_arguments(ARG "OPTIMISED;PLAYER_PORTS" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${name} ${_srcs})
  set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} test_own_network GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    MUVA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    MUVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(_lock)
  if(ARG_PLAYER_PORTS)
    set(_lock ${MUVA_PLAYER_PORTS_LOCK})
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${name} ${_lock})
  if(ARG_OPTIMISED)
    # A second label cannot pass through gtest_discover_tests (its list
    # splits); the folder's label reaches every test found in it.
    set_property(DIRECTORY APPEND PROPERTY LABELS optimised)
  endif()
endfunction()

# muva_strict_folders(<folders...>)
# With MUVA_WERROR, warnings are errors in every target built in these folders
# and below them.
function(muva_strict_folders)
  if(NOT MUVA_WERROR)
    return()
  endif()
  foreach(_dir ${ARGN})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_targets})
      get_target_property(_type ${_t} TYPE)
      if(_type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        target_compile_options(${_t} PRIVATE -Werror)
      endif()
    endforeach()
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    if(_subdirs)
      muva_strict_folders(${_subdirs})
    endif()
  endforeach()
endfunction()
