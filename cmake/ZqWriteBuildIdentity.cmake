# Writes the build-identity header from the source tree's current revision.
# Run at build time (cmake -P) so the revision follows new commits without a reconfigure;
# the header is rewritten only when its text changes, so unchanged builds recompile nothing.
# Inputs: SOURCE_DIR, TEMPLATE, OUTPUT.
set(ZQ_SOURCE_REVISION "0000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=10 HEAD
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rev_result ERROR_QUIET)
  # --short may give more digits when ten are ambiguous; the version carries exactly ten.
  if(_rev_result EQUAL 0 AND _rev MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_rev}" 0 10 ZQ_SOURCE_REVISION)
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
