# Installs the web assets' npm packages when node_modules is missing or older than the lock file.
# Run by the build (cmake -P) so that a plain build works without the test scripts; the lock makes
# concurrent builds in different build folders wait for each other instead of both writing
# node_modules.
cmake_minimum_required(VERSION 3.25)
get_filename_component(dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
file(LOCK "${dir}/.npm-ci.lock" GUARD PROCESS TIMEOUT 600)
set(stamp "${dir}/node_modules/.package-lock.json")
if(NOT EXISTS "${stamp}" OR "${dir}/package-lock.json" IS_NEWER_THAN "${stamp}")
  find_program(NPM npm)
  if(NOT NPM)
    message(FATAL_ERROR "npm is needed to install the web assets (apt-get install npm)")
  endif()
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${dir}")
  endif()
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
