# haulserv_version_resource(<target> VERSION a[.b[.c[.d]]]
#                           [PRODUCT_VERSION a[.b[.c[.d]]]]
#                           [LANGUAGE <hex, default 0409>] [CODEPAGE <decimal, default 1200>]
#                           [STRINGS <key> <value> ...])
# Stamps a module, program or shared library with a version resource that
# GetFileVersionInfoW / VerQueryValueW read back: a generated source holds the block in the
# ELF section ".haulserv_version". FileVersion and ProductVersion texts are added from the
# versions unless STRINGS names them.
get_filename_component(_HAULSERV_VERSION_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(_haulserv_version_pack text out)
  if(NOT text MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "haulserv_version_resource: '${text}' is not a dotted version")
  endif()
  string(REPLACE "." ";" fields "${text}")
  list(LENGTH fields n)
  while(n LESS 4)
    list(APPEND fields 0)
    math(EXPR n "${n} + 1")
  endwhile()
  foreach(f IN LISTS fields)
    if(f GREATER 65535)
      message(FATAL_ERROR "haulserv_version_resource: field ${f} of '${text}' is above 65535")
    endif()
  endforeach()
  list(JOIN fields ", " joined)
  set(${out} "compat::PackVersion(${joined})" PARENT_SCOPE)
endfunction()

# A CMake text as the body of a u"..." literal.
function(_haulserv_version_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(haulserv_version_resource target)
  cmake_parse_arguments(V "" "VERSION;PRODUCT_VERSION;LANGUAGE;CODEPAGE" "STRINGS" ${ARGN})
  if(NOT V_VERSION)
    message(FATAL_ERROR "haulserv_version_resource(${target}): VERSION is required")
  endif()
  if(NOT V_PRODUCT_VERSION)
    set(V_PRODUCT_VERSION ${V_VERSION})
  endif()
  if(NOT V_LANGUAGE)
    set(V_LANGUAGE 0409)
  endif()
  if(NOT V_CODEPAGE)
    set(V_CODEPAGE 1200)
  endif()
  if(NOT V_LANGUAGE MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]?[0-9A-Fa-f]?[0-9A-Fa-f]?$")
    message(FATAL_ERROR "haulserv_version_resource(${target}): LANGUAGE is up to 4 hex digits")
  endif()
  if(NOT V_CODEPAGE MATCHES "^[0-9]+$" OR V_CODEPAGE GREATER 65535)
    message(FATAL_ERROR "haulserv_version_resource(${target}): CODEPAGE is a decimal up to 65535")
  endif()
  list(LENGTH V_STRINGS count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "haulserv_version_resource(${target}): STRINGS takes key and value pairs")
  endif()

  _haulserv_version_pack(${V_VERSION} file_version)
  _haulserv_version_pack(${V_PRODUCT_VERSION} product_version)

  set(keys "")
  set(entries "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET V_STRINGS ${i} key)
      list(GET V_STRINGS ${j} value)
      list(APPEND keys "${key}")
      _haulserv_version_literal("${key}" key)
      _haulserv_version_literal("${value}" value)
      string(APPEND entries "    {u\"${key}\", u\"${value}\"},\n")
    endforeach()
  endif()
  if(NOT "FileVersion" IN_LIST keys)
    string(APPEND entries "    {u\"FileVersion\", u\"${V_VERSION}\"},\n")
  endif()
  if(NOT "ProductVersion" IN_LIST keys)
    string(APPEND entries "    {u\"ProductVersion\", u\"${V_PRODUCT_VERSION}\"},\n")
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 1)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type 2)
  else()
    message(FATAL_ERROR "haulserv_version_resource(${target}): only programs and shared libraries carry a version")
  endif()

  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_resource.cpp)
  file(CONFIGURE OUTPUT ${source} @ONLY CONTENT [==[
// Made by haulserv_version_resource() for @target@; changes are lost at the next configure.
#include "compat/version/version_blob.h"

namespace {

constexpr compat::VersionString kStrings[] = {
@entries@};

constexpr compat::VersionResource kResource{
    @file_version@,
    @product_version@,
    0,
    0,
    @file_type@,
    0x@V_LANGUAGE@,
    @V_CODEPAGE@,
    kStrings,
};

[[gnu::section(".haulserv_version"), gnu::used, gnu::retain, gnu::aligned(4)]]
constinit const auto kVersionBlob = compat::BuildVersionBlob<compat::VersionBlobSize(kResource)>(kResource);

}  // namespace
]==])
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} PROPERTIES INCLUDE_DIRECTORIES ${_HAULSERV_VERSION_ROOT})
endfunction()
