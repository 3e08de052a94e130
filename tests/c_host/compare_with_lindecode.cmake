# cmake -DHOST=... -DPLUGIN=... -DLINSIM=... -DLINDECODE=... -DEXAMPLES=... -DWORK=...
#       -P compare_with_lindecode.cmake
# Simulates the example network with linsim, decodes the capture with the example host and
# with `lindecode decode --format jsonl`, and compares every element of the three layers:
# the same elements, with the same start times, texts and (layer 3) labels.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ldf ${EXAMPLES}/example_network.ldf)
set(capture ${WORK}/example_network.vcd)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE errors
                  OUTPUT_FILE ${WORK}/${what}.jsonl)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (exit status ${status}):\n${errors}")
  endif()
endfunction()
run(linsim ${LINSIM} ${EXAMPLES}/example_network.lin --ldf ${ldf} -o ${capture})
run(lindecode ${LINDECODE} decode ${capture} --ldf ${ldf} --format jsonl --layers 1,2,3 --quiet
    --plugin ${PLUGIN})
run(c_host ${HOST} ${PLUGIN} ${capture} ${ldf})

# Reads a JSON-lines file into variables <prefix>_<layer>_<index> = "start|text|label" and
# <prefix>_count. A ';' would split CMake's lists, so it is read as its JSON escape.
function(read_elements file prefix)
  file(READ ${file} content)
  string(REPLACE ";" "\\u003b" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(JSON layer GET "${line}" layer)
    string(JSON index GET "${line}" index)
    string(JSON start GET "${line}" start)
    string(JSON text GET "${line}" text)
    set(label "")
    if(layer EQUAL 3)
      string(JSON label GET "${line}" label)
    endif()
    set(${prefix}_${layer}_${index} "${start}|${text}|${label}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
  endforeach()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()
read_elements(${WORK}/lindecode.jsonl expected)
read_elements(${WORK}/c_host.jsonl actual)

if(expected_count LESS 100)
  message(FATAL_ERROR "lindecode printed only ${expected_count} elements of the example network")
endif()
if(NOT expected_count EQUAL actual_count)
  message(FATAL_ERROR "lindecode printed ${expected_count} elements, the example host ${actual_count}")
endif()
set(layers)
foreach(layer 1 2 3)
  set(index 0)
  while(DEFINED expected_${layer}_${index})
    if(NOT "${expected_${layer}_${index}}" STREQUAL "${actual_${layer}_${index}}")
      message(FATAL_ERROR "layer ${layer} element ${index} differs (start|text|label):\n"
                          "  lindecode:    ${expected_${layer}_${index}}\n"
                          "  example host: ${actual_${layer}_${index}}")
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  if(index EQUAL 0)
    message(FATAL_ERROR "lindecode printed no element of layer ${layer}")
  endif()
  list(APPEND layers "${index} of layer ${layer}")
endforeach()
list(JOIN layers ", " summary)
message(STATUS "the example host and lindecode agree on all ${expected_count} elements (${summary})")
