# haulserv_install(PRIVATE_DIRS <folders...> DIRS <folders...> PROGRAMS <targets...>)
# What `cmake --install` puts under the prefix: the programs in the binary folder, every shared
# library defined under DIRS (libhaulserv) in the library folder, and those under PRIVATE_DIRS
# (the compat modules, which nothing else should find) in HAULSERV_INSTALL_PRIVATE_LIBDIR, each
# with a versioned soname. Each file finds the others from its own folder ($ORIGIN), so the
# prefix can move.
#
# No RUNPATH may hold an empty entry (the current folder). CMake pads the build's RUNPATH with
# one when it is to be rewritten at install time, so the libraries are built with the RUNPATH
# they keep installed, one that serves both places; the programs, whose build RUNPATH also names
# the build folder, are copied and given theirs by file(RPATH_SET), in the space their build
# RUNPATH reserves for it.
function(_haulserv_shared_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(found "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  foreach(d IN LISTS subdirs)
    _haulserv_shared_libraries(${d} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# "$ORIGIN/<relative>", or "$ORIGIN" for the same folder.
function(_haulserv_origin relative out)
  if(relative STREQUAL "" OR relative STREQUAL ".")
    set(${out} "$ORIGIN" PARENT_SCOPE)
  else()
    set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
  endif()
endfunction()

function(_haulserv_install_libraries targets destination rpath)
  if(NOT targets)
    return()
  endif()
  set_target_properties(${targets} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${rpath}")
  install(TARGETS ${targets}
    LIBRARY DESTINATION ${destination} COMPONENT Runtime NAMELINK_COMPONENT Development)
endfunction()

function(haulserv_install)
  cmake_parse_arguments(I "" "" "PRIVATE_DIRS;DIRS;PROGRAMS" ${ARGN})
  foreach(kind PRIVATE_DIRS DIRS)
    set(${kind} "")
    foreach(d IN LISTS I_${kind})
      _haulserv_shared_libraries(${PROJECT_SOURCE_DIR}/${d} found)
      list(APPEND ${kind} ${found})
    endforeach()
  endforeach()

  # In the build every module sits beside every other, in bin/.
  _haulserv_install_libraries("${PRIVATE_DIRS}" ${HAULSERV_INSTALL_PRIVATE_LIBDIR} "$ORIGIN")
  _haulserv_origin("${HAULSERV_PRIVATE_LIBDIR_FROM_LIBDIR}" private_from_lib)
  set(library_rpath "${private_from_lib}")
  if(NOT private_from_lib STREQUAL "$ORIGIN")
    list(APPEND library_rpath "$ORIGIN")
  endif()
  _haulserv_install_libraries("${DIRS}" ${CMAKE_INSTALL_LIBDIR} "${library_rpath}")

  _haulserv_origin("${HAULSERV_PRIVATE_LIBDIR_FROM_BINDIR}" program_rpath)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(bindir "${CMAKE_INSTALL_BINDIR}")
  else()
    set(bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
  endif()
  foreach(p IN LISTS I_PROGRAMS)
    # A copy of a program elsewhere still finds the modules in the build's own folder. The
    # installed entry, last, keeps the room file(RPATH_SET) needs, whatever the build folder's
    # length; in the build it names a folder that is not there.
    set_target_properties(${p} PROPERTIES BUILD_RPATH "$ORIGIN;${CMAKE_LIBRARY_OUTPUT_DIRECTORY};${program_rpath}")
    install(PROGRAMS $<TARGET_FILE:${p}> DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
    set(installed "\$ENV{DESTDIR}${bindir}/$<TARGET_FILE_NAME:${p}>")
    # As install(TARGETS) would: `cmake --install --strip` strips it.
    install(CODE "file(RPATH_SET FILE \"${installed}\" NEW_RPATH \"${program_rpath}\")
      if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" \"${installed}\")
      endif()"
      COMPONENT Runtime)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
endfunction()
