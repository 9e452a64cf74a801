# Runs one fuzz target for the test suite: libFuzzer writes new inputs into the first folder it is
# given, so that is an emptied scratch folder and the committed corpus is only read. A scratch
# folder left from an earlier run would change what is run.
# cmake -DFUZZER=... -DSCRATCH=... -DCORPUS=... -DRUNS=... -P RunFuzzer.cmake
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${FUZZER} -runs=${RUNS} -seed=1 ${SCRATCH} ${CORPUS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${status}")
endif()
