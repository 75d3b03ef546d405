# Runs the configure-time check of the build constants on ORIGIN and KEY, as a release build's
# configuration would.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/BuildConstants.cmake")
nv_check_build_constants("${ORIGIN}" "${KEY}")
