# Makes sure the web UI can be built before anything is generated: npm must be on PATH, and
# web/node_modules is installed from the lock file (npm ci) when it is missing or older than
# the lock file. Stops the configure with what to do otherwise, so that no build quietly ships
# without its interface.
#
#   zelvio_prepare_web_build(<web folder>)   sets ZELVIO_NPM (cache)

function(zelvio_prepare_web_build web_dir)
  set(todo "Run scripts/setup (or `npm ci` in web/) and configure again. For work on the C++ \
side only, configure with -DZELVIO_PLACEHOLDER_WEB=ON to pack a placeholder page instead of \
the web UI.")

  # Only PATH: the npm that scripts/setup and a user's shell see is the one that builds the UI.
  find_program(ZELVIO_NPM npm NO_CMAKE_SYSTEM_PATH DOC "npm, which builds the web UI")
  set(stamp ${web_dir}/node_modules/.package-lock.json)
  if(NOT ZELVIO_NPM)
    if(EXISTS ${stamp})
      message(FATAL_ERROR "npm is not on PATH, and it builds the web UI. ${todo}")
    endif()
    message(FATAL_ERROR "The web UI's packages are not installed (web/node_modules is missing) "
      "and npm is not on PATH to install them. ${todo}")
  endif()

  if(NOT EXISTS ${web_dir}/package-lock.json)
    message(FATAL_ERROR "${web_dir}/package-lock.json is missing: the web UI cannot be installed.")
  endif()
  # Configure again when the lock file changes, so the packages follow it.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${web_dir}/package-lock.json)
  if(EXISTS ${stamp} AND NOT ${web_dir}/package-lock.json IS_NEWER_THAN ${stamp})
    return()
  endif()

  message(STATUS "Installing the web UI's packages: npm ci in ${web_dir}")
  execute_process(COMMAND ${ZELVIO_NPM} ci --no-audit --no-fund
    WORKING_DIRECTORY ${web_dir}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${stamp})
    message(FATAL_ERROR "npm ci in ${web_dir} failed (${status}). ${todo}")
  endif()
endfunction()
