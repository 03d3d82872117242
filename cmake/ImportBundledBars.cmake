# Imports the bundled daily bars into the build's store: cmake -DKLINE=program -DSTORE=folder
# -DFILES=a.csv|b.csv -P ImportBundledBars.cmake. Records the importer refuses are reported and left out
# (exit status 1) without failing the build; a file that cannot be imported at all, or any other failure,
# fails it.
string(REPLACE "|" ";" files "${FILES}")
execute_process(COMMAND "${KLINE}" import --replace --store "${STORE}" ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0 AND NOT status EQUAL 1)
  message(FATAL_ERROR "Importing the bundled daily bars into ${STORE} failed (exit status ${status})")
endif()
