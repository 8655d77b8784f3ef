# Configuring a project that needs the web UI, in a scratch folder, with a PATH that holds only
# what the case gives it (a stand-in npm or none), against tools/web_setup.cmake.
#
# cmake -DCASE=<case> -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch> -DMAKE_PROGRAM=<ninja>
#       -P web_setup_test.cmake

foreach(var CASE SOURCE_DIR WORK_DIR MAKE_PROGRAM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(root ${WORK_DIR}/${CASE})
set(web ${root}/web)
set(bin ${root}/bin)
set(calls ${root}/npm-calls.txt)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${web} ${bin})
file(WRITE ${web}/package.json "{}\n")
file(WRITE ${web}/package-lock.json "{}\n")
file(WRITE ${root}/probe/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(probe NONE)
include(${SOURCE_DIR}/tools/web_setup.cmake)
zelvio_prepare_web_build(${web})
message(STATUS \"npm: \${ZELVIO_NPM}\")
")

# An npm that notes where and how it was called; `ci` installs like the real one or fails.
function(stand_in_npm ci_status)
  file(WRITE ${bin}/npm "#!/bin/sh
echo \"$PWD: $*\" >> '${calls}'
if [ \"$1\" = ci ] && [ ${ci_status} -eq 0 ]; then
  /bin/mkdir -p node_modules && : > node_modules/.package-lock.json
fi
exit ${ci_status}
")
  file(CHMOD ${bin}/npm PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

function(installed_modules age)
  file(MAKE_DIRECTORY ${web}/node_modules)
  file(WRITE ${web}/node_modules/.package-lock.json "{}\n")
  execute_process(COMMAND touch -d ${age} ${web}/node_modules/.package-lock.json)
  execute_process(COMMAND touch -d "2020-01-01 12:00" ${web}/package-lock.json)
endfunction()

# want: "fails" or "passes"; each further argument must appear in the output.
function(expect want)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PATH=${bin}
            ${CMAKE_COMMAND} -S ${root}/probe -B ${root}/probe/build -G Ninja
            -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(want STREQUAL "fails" AND status EQUAL 0)
    message(FATAL_ERROR "configure passed, should have failed:\n${out}")
  elseif(want STREQUAL "passes" AND NOT status EQUAL 0)
    message(FATAL_ERROR "configure failed (${status}):\n${out}")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the configure output lacks \"${text}\":\n${out}")
    endif()
  endforeach()
endfunction()

function(expect_npm_calls expected)
  set(got "")
  if(EXISTS ${calls})
    file(READ ${calls} got)
  endif()
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "npm was called as\n[${got}]\nexpected\n[${expected}]")
  endif()
endfunction()

set(todo "Run scripts/setup (or `npm ci` in web/) and configure again.")
if(CASE STREQUAL "no_npm_no_modules")
  expect(fails "web/node_modules is missing" "npm is not on PATH" "${todo}"
         "-DZELVIO_PLACEHOLDER_WEB=ON")
elseif(CASE STREQUAL "no_npm_installed_modules")
  installed_modules("2021-01-01 12:00")
  expect(fails "npm is not on PATH" "${todo}")
elseif(CASE STREQUAL "npm_installs_missing_modules")
  stand_in_npm(0)
  expect(passes "npm ci in ${web}" "npm: ${bin}/npm")
  expect_npm_calls("${web}: ci --no-audit --no-fund\n")
elseif(CASE STREQUAL "npm_reinstalls_modules_older_than_lock")
  stand_in_npm(0)
  installed_modules("2019-01-01 12:00")
  expect(passes)
  expect_npm_calls("${web}: ci --no-audit --no-fund\n")
elseif(CASE STREQUAL "installed_modules_are_kept")
  stand_in_npm(0)
  installed_modules("2021-01-01 12:00")
  expect(passes "npm: ${bin}/npm")
  expect_npm_calls("")
elseif(CASE STREQUAL "failing_npm_ci_stops")
  stand_in_npm(1)
  expect(fails "npm ci in ${web} failed" "${todo}")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
