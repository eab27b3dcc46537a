# The installed program is one relocatable application folder:
#
#   <prefix>/lib/ostrel-voice/Ostrel Voice.app/Contents/MacOS/ostrel-voice   the executable
#   <prefix>/lib/ostrel-voice/Ostrel Voice.app/Contents/Frameworks/          the program's library and the
#                                                                            engines' shared libraries
#   <prefix>/lib/ostrel-voice/Ostrel Voice.app/Contents/Resources/           resources
#   <prefix>/bin/ostrel-voice                                                a relative link to the executable
#
# The executable finds its libraries through RPATH $ORIGIN/../Frameworks, and the program's
# library those beside it through $ORIGIN, so the folder works wherever it is moved, and the
# self-update replaces it as a whole.

set(OSTREL_APP_FOLDER "lib/ostrel-voice/Ostrel Voice.app")

# ostrel_install_app(<target> [COMPONENT <name>] [EXCLUDE_FROM_ALL] [RESOURCES <files>...])
function(ostrel_install_app target)
  cmake_parse_arguments(ARG "EXCLUDE_FROM_ALL" "COMPONENT" "RESOURCES" ${ARGN})
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT Runtime)
  endif()
  set(scope COMPONENT ${ARG_COMPONENT})
  if(ARG_EXCLUDE_FROM_ALL)
    list(APPEND scope EXCLUDE_FROM_ALL)
  endif()
  set(contents "${OSTREL_APP_FOLDER}/Contents")
  set(name "$<TARGET_FILE_NAME:${target}>")

  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../Frameworks")
  install(TARGETS ${target} RUNTIME DESTINATION "${contents}/MacOS" ${scope})
  # The engines' link options also put their build-time folders in the RPATH;
  # the installed copy looks in its own folder only.
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${contents}/MacOS/${name}\"
                              NEW_RPATH \"\$ORIGIN/../Frameworks\")" ${scope})
  # The program's library (made by ostrel_add_program).
  if(TARGET ${target}-program)
    set(library "$<TARGET_FILE_NAME:${target}-program>")
    install(TARGETS ${target}-program LIBRARY DESTINATION "${contents}/Frameworks" ${scope})
    install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${contents}/Frameworks/${library}\"
                                NEW_RPATH \"\$ORIGIN\")" ${scope})
  endif()
  install(DIRECTORY "${OSTREL_THIRD_PARTY}/whisper/lib/" "${OSTREL_THIRD_PARTY}/sherpa-onnx/lib/"
          DESTINATION "${contents}/Frameworks" USE_SOURCE_PERMISSIONS ${scope})
  if(ARG_RESOURCES)
    install(FILES ${ARG_RESOURCES} DESTINATION "${contents}/Resources" ${scope})
  endif()
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/${contents}/Resources\" \"\${root}/bin\")
    file(CREATE_LINK \"../${contents}/MacOS/${name}\" \"\${root}/bin/${name}\" SYMBOLIC)
    message(STATUS \"Installing: \${root}/bin/${name} -> ../${contents}/MacOS/${name}\")" ${scope})
endfunction()

if(TARGET ostrel-voice)
  ostrel_install_app(ostrel-voice)
endif()

# A small program installed the same way (component "layout_probe", only on
# request), through which the tests check the installed layout.
if(OSTREL_BUILD_TESTS)
  ostrel_add_program(ostrel_layout_probe tests/install/layout_probe.cpp)
  ostrel_install_app(ostrel_layout_probe COMPONENT layout_probe EXCLUDE_FROM_ALL)
  if(TARGET install_layout_test)
    add_dependencies(install_layout_test ostrel_layout_probe)
    target_compile_definitions(install_layout_test PRIVATE
      OSTREL_BINARY_DIR="${CMAKE_BINARY_DIR}" OSTREL_CMAKE_COMMAND="${CMAKE_COMMAND}")
  endif()
endif()
