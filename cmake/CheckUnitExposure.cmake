# cmake -DANALYZE=systemd-analyze -DUNIT=<unit> -DDROPIN=<drop-in> -DWORK=<dir>
#   -P CheckUnitExposure.cmake
# Rates the Memory Server's unit with systemd-analyze security, as packaged
# and with the shipped network drop-in applied, and fails when either is
# exposed above 2.0 (systemd-analyze's threshold counts tenths).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/packaged" "${WORK}/network")
get_filename_component(name "${UNIT}" NAME)
file(READ "${UNIT}" unit)
file(READ "${DROPIN}" dropin)
# A drop-in's lines act as if they followed the unit's own.
file(WRITE "${WORK}/packaged/${name}" "${unit}")
file(WRITE "${WORK}/network/${name}" "${unit}\n${dropin}")
foreach(variant packaged network)
  execute_process(COMMAND "${ANALYZE}" security --offline=true --threshold=20
      "${WORK}/${variant}/${name}"
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  string(REGEX MATCH "Overall exposure level[^\n]*" overall "${report}")
  message(STATUS "${variant}: ${overall}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the ${variant} unit is exposed above 2.0:\n${report}")
  endif()
endforeach()
