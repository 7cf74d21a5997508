# pelmar_purity_check(<target> <sources> <stamp variable>): a build step that
# refuses a Qt Widgets, X11 or D-Bus include in the sources; its stamp file
# goes into the target's sources.
function(pelmar_purity_check target sources out)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.purity)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DSOURCES=${sources}" -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckCorePurity.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckCorePurity.cmake
    COMMENT "Checking that ${target} stays free of widgets, X11 and D-Bus"
    VERBATIM)
  set(${out} ${stamp} PARENT_SCOPE)
endfunction()

# pelmar_core(<name> <folder> <deps...>): the pure half of a subsystem, the
# library pelmar_<name>_core made from src/<folder>/core/. It may use the
# standard library, Qt Core and Gui, FFmpeg, the format libraries and other
# cores; the build refuses a file there that includes a Qt Widgets, X11 or
# D-Bus header, and the library links none of them.
function(pelmar_core name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/core/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/core/*.h
    ${PROJECT_SOURCE_DIR}/src/${folder}/core/*.qrc)
  set(target pelmar_${name}_core)
  pelmar_purity_check(${target} "${sources}" stamp)
  add_library(${target} STATIC ${sources} ${stamp})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARGN})
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)
endfunction()

# pelmar_subsystem(<name> <folder> <deps...>): one static library per subsystem
# made from every source under src/<folder>/ outside core/, except the entry
# point. It links the subsystem's core when there is one.
function(pelmar_subsystem name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.h
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/src/shell/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/src/${folder}/(core|modules)/")
  set(target pelmar_${name})
  set(deps ${ARGN})
  if(TARGET pelmar_${name}_core)
    list(PREPEND deps pelmar_${name}_core)
  endif()
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${deps})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${deps})
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)
endfunction()

# pelmar_module(<name> <folder> <deps...>): code that calls a heavy library,
# built from src/<folder>/modules/<name>/ as the shared module
# pelmar-<name>.so beside the program and opened on first use
# (platform/core/Modules.h). It links its library and Qt, never our static
# libraries, and keeps to what a core may include. The subsystem library
# depends on it, so every program that links the subsystem finds it built.
function(pelmar_module name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/modules/${name}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/modules/${name}/*.h)
  set(target pelmar-${name})
  pelmar_purity_check(${target} "${sources}" stamp)
  add_library(${target} MODULE ${sources} ${stamp})
  set_target_properties(${target} PROPERTIES PREFIX "" AUTOMOC OFF
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE Qt6::Gui ${ARGN})
  # A reference to our own code would be left for the program to supply and
  # fail at load time; refuse it at link time instead. (The sanitizer runtime
  # comes from the program, so that tree cannot check this.)
  if(NOT PELMAR_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(TARGET pelmar_${folder})
    add_dependencies(pelmar_${folder} ${target})
  endif()
  if(TARGET pelmar_${folder}_core)
    add_dependencies(pelmar_${folder}_core ${target})  # a core may call it too
  endif()
endfunction()

# pelmar_test(<subsystem> <label> <deps...>): one GoogleTest binary made from
# tests/<subsystem>/<label>/*.cpp, registered with CTest under that label.
# Labels: unit (no display), gui (offscreen Qt), x11 (an X server of its own), e2e (the
# program driven from outside, also on an X server and session bus of its own).
function(pelmar_test subsystem label)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/${label}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${subsystem}_${label})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE pelmar_testsupport_${label} ${ARGN})
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/TestPch.h)
  if(PELMAR_SANITIZE)
    # Test code is template-heavy and runs little: unoptimised, it compiles
    # in half the time.
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(label STREQUAL "x11" OR label STREQUAL "e2e")
    add_test(NAME ${subsystem}.${label}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/support/own-display $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${subsystem}.${label} COMMAND ${target})
  endif()
  set(env "PELMAR_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output"
          "PELMAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "PELMAR_BINARY=$<TARGET_FILE:pelmar>")
  if(label STREQUAL "gui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  elseif(label STREQUAL "x11" OR label STREQUAL "e2e")
    # Each runs on its own X server; the lock keeps the timing-sensitive
    # ones from competing with each other for the machine.
    list(APPEND env "QT_QPA_PLATFORM=xcb")
    set_tests_properties(${subsystem}.${label} PROPERTIES RESOURCE_LOCK xserver)
  endif()
  set_tests_properties(${subsystem}.${label} PROPERTIES LABELS ${label} ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
