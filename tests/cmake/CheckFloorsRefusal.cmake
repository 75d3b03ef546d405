# Gives tools/check-floors.sh (SCRIPT) a core in FOLDER whose lowest floor includes a header of
# the highest, and fails unless the check refuses it and names the include.
file(REMOVE_RECURSE "${FOLDER}")
file(WRITE "${FOLDER}/core/base/Upward.h" "#include \"install/InstallRun.h\"\n")
file(WRITE "${FOLDER}/core/install/InstallRun.h" "#include \"base/Upward.h\"\n")
execute_process(COMMAND bash "${SCRIPT}" "${FOLDER}/core" RESULT_VARIABLE result OUTPUT_VARIABLE output)

if(result EQUAL 0 OR NOT output MATCHES "base/Upward.h:1: the base floor includes install/InstallRun.h")
    message(FATAL_ERROR "The floors check let an upward include pass (exit ${result}):\n${output}")
endif()
