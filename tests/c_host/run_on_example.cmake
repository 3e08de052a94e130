# cmake -DPROGRAM=... -DPLUGIN=... -DLINSIM=... -DEXAMPLES=... -DWORK=... -P run_on_example.cmake
# Simulates the example network with linsim and runs `PROGRAM PLUGIN CAPTURE LDF`.
file(MAKE_DIRECTORY ${WORK})
set(ldf ${EXAMPLES}/example_network.ldf)
execute_process(COMMAND ${LINSIM} ${EXAMPLES}/example_network.lin --ldf ${ldf}
                        -o ${WORK}/example_network.vcd
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "linsim failed (exit status ${status}):\n${errors}")
endif()
execute_process(COMMAND ${PROGRAM} ${PLUGIN} ${WORK}/example_network.vcd ${ldf}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (exit status ${status}):\n${output}${errors}")
endif()
message(STATUS "${output}")
