# Erlang cross-check support for tests.
#
#   include(${PROJECT_SOURCE_DIR}/tests/common/erlang/MuvaErlang.cmake)
#   muva_erlang_available(HAVE_ERLANG)   # TRUE when erlc and escript exist
#   muva_test_folder(mytests DEPS ... erlang_harness)
#
# MUVA_ERLANG_FOUND is set in the including folder as well. The library
# `erlang_harness` (ErlangHarness.h) builds either way; without Erlang its
# tests skip themselves. With Erlang the build compiles protocol/asn1/*.asn
# once into erlang-asn1/ for ProtocolModules(); a failure there does not
# stop the build (the tests compile again and report it).

find_program(MUVA_ERLC erlc)
find_program(MUVA_ESCRIPT escript)
if(MUVA_ERLC AND MUVA_ESCRIPT)
  set(MUVA_ERLANG_FOUND TRUE)
else()
  set(MUVA_ERLANG_FOUND FALSE)
endif()

function(muva_erlang_available out)
  set(${out} ${MUVA_ERLANG_FOUND} PARENT_SCOPE)
endfunction()

if(NOT TARGET erlang_harness)
  set(_asn1x ${CMAKE_CURRENT_LIST_DIR}/asn1x)
  set(_prebuilt ${CMAKE_BINARY_DIR}/erlang-asn1)
  add_library(erlang_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/ErlangHarness.cpp)
  if(MUVA_ERLANG_FOUND)
    file(GLOB _asn_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/protocol/asn1/*.asn)
    add_custom_command(
      OUTPUT ${_prebuilt}/build.stamp
      COMMAND ${MUVA_ESCRIPT} ${_asn1x} prebuild ${_prebuilt} ${_asn_sources}
      COMMAND ${CMAKE_COMMAND} -E touch ${_prebuilt}/build.stamp
      DEPENDS ${_asn_sources} ${_asn1x}
      COMMENT "Compiling the protocol's ASN.1 modules with Erlang"
      VERBATIM)
    add_custom_target(erlang_protocol_asn1 DEPENDS ${_prebuilt}/build.stamp)
    add_dependencies(erlang_harness erlang_protocol_asn1)
  endif()
  target_include_directories(erlang_harness PUBLIC ${PROJECT_SOURCE_DIR})
  set(_escript "")
  set(_erlc "")
  if(MUVA_ERLANG_FOUND)
    set(_escript ${MUVA_ESCRIPT})
    set(_erlc ${MUVA_ERLC})
  endif()
  # Public, so that a test folder that compiles ErlangHarness.cpp itself
  # (tests/common/erlang globs its sources) builds it the same way.
  target_compile_definitions(erlang_harness PUBLIC
    MUVA_ESCRIPT="${_escript}"
    MUVA_ERLC="${_erlc}"
    MUVA_ASN1X="${_asn1x}"
    MUVA_ERLANG_PREBUILT_DIR="${_prebuilt}"
    MUVA_ASN1_DIR="${PROJECT_SOURCE_DIR}/protocol/asn1")
endif()
