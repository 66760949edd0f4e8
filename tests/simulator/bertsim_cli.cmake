# The bertsim program's command line, as a user meets it: the help on standard output with
# every board, arguments it cannot use refused with a message and a non-zero exit, and a
# bind failure explained by the system's error.
# cmake -DBERTSIM=<program> -P bertsim_cli.cmake
function(run expect_rc)
  execute_process(COMMAND ${BERTSIM} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
  if(expect_rc STREQUAL "nonzero")
    if(rc EQUAL 0)
      message(FATAL_ERROR "bertsim ${ARGN}: exited 0\n${out}${err}")
    endif()
  elseif(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "bertsim ${ARGN}: exited ${rc}, not ${expect_rc}\n${out}${err}")
  endif()
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for '${pattern}' in:\n${text}")
  endif()
endfunction()

run(0 --help)
if(NOT err STREQUAL "")
  message(FATAL_ERROR "bertsim --help wrote to standard error:\n${err}")
endif()
foreach(board IN ITEMS "6313  QX7120B " "6301  QX7140B " "6305  QX7120D " "7160  QX7160D "
                       "6303  QX7120E " "6307  QX7160E " "6309  QX7120EN" "6311  QX7160EN")
  expect("${out}" "${board}" "bertsim --help")
endforeach()
expect("${out}" "--fec-engine" "bertsim --help")
expect("${out}" "--replies" "bertsim --help")

foreach(board IN ITEMS abc 1234 6307x -6307 "")
  run(nonzero --board "${board}")
  expect("${err}" "--board" "bertsim --board '${board}'")
endforeach()
run(nonzero --seconds soon)
run(nonzero --fec-engine fast)
foreach(replies IN ITEMS "" "4,4" "2,4,exact" "4,0,exact" "4,4,short" "4,4,+0" "4,4,+x" "4,4,exact,0" "4,4,exact,1,1"
                         "4,4,exact,1025")
  run(nonzero --replies "${replies}")
  expect("${err}" "--replies" "bertsim --replies '${replies}'")
endforeach()
run(nonzero --unknown)
# Neither port: nothing would be served.
foreach(ports IN ITEMS "--no-packet" "--no-packet;--seconds;1" "--seconds;1;--no-packet")
  run(2 ${ports})
  expect("${err}" "--no-packet without --bridge" "bertsim ${ports}")
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "bertsim ${ports} claimed to serve:\n${out}")
  endif()
endforeach()

# An address of no interface here: nothing is sent, the bind fails.
run(nonzero --address 192.0.2.1 --seconds 1)
expect("${err}" "cannot serve port 6653 on 192\\.0\\.2\\.1: Cannot assign requested address" "bind failure")
run(nonzero --address 127.0.0.300 --seconds 1)
expect("${err}" "not an IPv4 address" "bad address")
