# Cases that expect what the program does not do, for the case runner's canaries: each must be
# rejected with the runner's own words for that difference, REJECTED_WITH. A scan that misses
# the second query stops the program early, at check 1.
include("${CMAKE_CURRENT_LIST_DIR}/../reports.cmake")
set(stops_at_check1 PRELOAD fake_strcmp ENV FAKE_STRCMP_NAME=EVENT_542)

process_case(wrong_stdout ${stops_at_check1} REJECTED_WITH "stdout differs"
  STDOUT "PASS\n" STDERR "${check1_report}" ENDS SIGABRT)
process_case(wrong_stderr ${stops_at_check1} REJECTED_WITH "stderr differs"
  STDOUT "" STDERR "${check2_report}" ENDS SIGABRT)
string(REPLACE "cpp:125:" "cpp:124:" check1_a_line_up "${check1_report}")
# Whatever line the check stands at now: an edit that moves it turns the process cases red, not this.
process_case(check_moved ${stops_at_check1}
  REJECTED_WITH "the check moved from line 124 to line [0-9]+ of test_ro_vek_0001.cpp: the lines of the checks are part of the program's interface"
  STDOUT "" STDERR "${check1_a_line_up}" ENDS SIGABRT)
process_case(wrong_ending ${stops_at_check1}
  REJECTED_WITH "ended with 'Subprocess aborted', expected '0'"
  STDOUT "" STDERR "${check1_report}" ENDS 0)
process_case(stdout_does_not_match ${stops_at_check1} REJECTED_WITH "stdout does not match"
  STDOUT_MATCHES "^PASS" STDERR "${check1_report}" ENDS SIGABRT)
process_case(index_span_too_short PRELOAD fake_clock
  ENV FAKE_CLOCK_NS=1000000000,1000600000,1000700000,1000748000 MAP_US_AT_LEAST 49
  REJECTED_WITH "the index's span is under 49 us"
  STDOUT "PASS  ro-vek-0001  N=544 B=800  linear=600 us  map=48 us  ratio=12.5x\n" STDERR "" ENDS 0)
