# pelmar_subsystem(<name> <folder> <deps...>): one static library per subsystem
# made from every source under src/<folder>/ except the entry point.
function(pelmar_subsystem name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.h
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/src/shell/main\\.cpp$")
  set(target pelmar_${name})
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARGN})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARGN})
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)
endfunction()

# pelmar_test(<subsystem> <label> <deps...>): one GoogleTest binary made from
# tests/<subsystem>/<label>/*.cpp, registered with CTest under that label.
# Labels: unit (no display), gui (offscreen Qt), x11 (the test X server), e2e.
function(pelmar_test subsystem label)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}/${label}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target test_${subsystem}_${label})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE pelmar_testsupport_${label} ${ARGN})
  target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)
  add_test(NAME ${subsystem}.${label} COMMAND ${target})
  set(env "PELMAR_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output"
          "PELMAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "PELMAR_BINARY=$<TARGET_FILE:pelmar>")
  if(label STREQUAL "gui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  elseif(label STREQUAL "x11" OR label STREQUAL "e2e")
    list(APPEND env "QT_QPA_PLATFORM=xcb")
    set_tests_properties(${subsystem}.${label} PROPERTIES RESOURCE_LOCK xserver)
  endif()
  set_tests_properties(${subsystem}.${label} PROPERTIES LABELS ${label} ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
